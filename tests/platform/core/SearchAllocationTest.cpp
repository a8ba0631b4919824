// The search a "Capture" makes for a free name allocates nothing once under way: each name is
// formatted into a string that has room already, and asked of the root's listing through storage
// the query keeps. Counted by the counting allocator linked into this test binary.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "CountingAllocator.h"
#include "ScopedEnv.h"
#include "platform/core/DeviceRoot.h"
#include "platform/core/Files.h"
#include "platform/core/FolderListing.h"
#include "platform/framework/String.h"

using testing_support::g_allocations;
using testing_support::g_counting;

namespace {

namespace fs = std::filesystem;

TEST(SearchAllocations, FormattingAndAskingEachNameAllocatesNothing) {
    char tmpl[] = "/tmp/camglimpse-search-XXXXXX";
    const fs::path root = ::mkdtemp(tmpl);
    constexpr int kStills = 2000;
    for (int i = 0; i < kStills; ++i)
        std::fclose(std::fopen((root / ("Camglimpse" + std::to_string(i) + ".jpg")).c_str(), "w"));
    testing_support::ScopedEnv setting("CAMGLIMPSE_ROOT", root.c_str());
    platform::files::ResetDeviceRoot();
    ASSERT_TRUE(platform::files::CheckDeviceRoot());
    for (int tries = 0; !platform::files::RootListingComplete() && tries < 10000; ++tries)
        ::usleep(1000);
    ASSERT_TRUE(platform::files::RootListingComplete());

    const CString pattern(u"\\Camglimpse%d.jpg");
    CString name;
    // The first use makes what is kept: the string's room, the query's storage for a long name.
    name.Format(pattern, 1000000);
    GetFileAttributes(name);

    platform::files::QueryBatch batch;  // as the message loop runs the command
    g_counting = true;
    const long before = g_allocations.load();
    int n = 0;
    for (BOOL taken = TRUE; taken; ++n) {
        name.Format(pattern, n);
        taken = GetFileAttributes(name) != 0xFFFFFFFF;
    }
    const long allocations = g_allocations.load() - before;
    g_counting = false;
    EXPECT_EQ(n, kStills + 1);
    EXPECT_EQ(allocations, 0);

    platform::files::ResetDeviceRoot();
    fs::remove_all(root);
}

TEST(SearchAllocationCounter, SeesAllocations) {
    g_counting = true;
    const long before = g_allocations.load();
    std::u16string grown(100, u'x');
    g_counting = false;
    EXPECT_GE(g_allocations.load() - before, 1);
}

}  // namespace
