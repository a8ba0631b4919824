// Core services: UTF-16 strings, the bounded copy, device paths and file attributes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "ScopedEnv.h"
#include "platform/com/Alloc.h"
#include "platform/core/Core.h"
#include "platform/core/DeviceRoot.h"
#include "platform/core/Files.h"
#include "platform/core/Settings.h"
#include "platform/core/Testing.h"
#include "platform/core/Text.h"
#include "platform/core/Trace.h"

namespace {

TEST(StringsTest, CompareIsExactAndCaseSensitive) {
    EXPECT_EQ(wcscmp(u"VCapName", u"VCapName"), 0);
    EXPECT_NE(wcscmp(u"VCapName", u"vcapname"), 0);
    EXPECT_LT(wcscmp(u"CAM1:", u"CAM2:"), 0);
    // The shorter string is a prefix of the longer, so its terminator decides the order.
    EXPECT_GT(wcscmp(u"CAM10", u"CAM1"), 0);
    EXPECT_EQ(_wcsicmp(u"VCapName", u"vcapname"), 0);
    EXPECT_EQ(wcslen(u"CAM1:"), 5u);
}

TEST(StringsTest, BoundedCopyNeverWritesPastItsCapacity) {
    WCHAR buf[8];
    // Filled with a visible mark, so a write past the capacity shows up as a changed element.
    for (auto& c : buf) c = u'#';
    // The capacity counts the terminator: five characters and a zero exactly fill elements 0 to 5.
    EXPECT_EQ(StringCchCopy(buf, 6, u"CAM1:"), S_OK);
    EXPECT_EQ(std::u16string(buf), u"CAM1:");
    EXPECT_EQ(buf[6], u'#');
    // Room for three characters and the terminator. The copy is cut to "CAM" and still terminated,
    // but the result reports that it did not fit.
    EXPECT_EQ(StringCchCopy(buf, 4, u"CAM1:"), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(buf), u"CAM");
    EXPECT_EQ(buf[4], u':');  // left from before: nothing written past the capacity
    // With no room even for a terminator the call is refused as a bad parameter, not reported as a
    // cut copy.
    EXPECT_EQ(StringCchCopy(buf, 0, u"x"), STRSAFE_E_INVALID_PARAMETER);
}

TEST(StringsTest, Utf8RoundTrip) {
    // Covers a character of two UTF-8 bytes and one outside the basic plane, which is a surrogate
    // pair in UTF-16 and four bytes in UTF-8.
    std::u16string s = u"Caf\u00e9 \U0001F4F7";
    EXPECT_EQ(platform::Utf8ToUtf16(platform::Utf16ToUtf8(s)), s);
    EXPECT_EQ(platform::Utf16ToUtf8(u"\\Camglimpse0.jpg"), "\\Camglimpse0.jpg");
}

// Gives each test an empty root folder of its own and points the root setting at it.
class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp puts the chosen name over the X's in place.
        char tmpl[] = "/tmp/camglimpse-core-XXXXXX";
        root = mkdtemp(tmpl);
        rootSetting = std::make_unique<testing_support::ScopedEnv>("CAMGLIMPSE_ROOT", root.c_str());
        // Needed after the setting changes, or a root taken earlier would stay in use.
        platform::files::ResetDeviceRoot();
    }
    void TearDown() override {
        std::system(("rm -rf " + root).c_str());
        // The setting goes back before the reset, so the root chosen next comes from the old value
        // and not from the deleted folder.
        rootSetting.reset();
        platform::files::ResetDeviceRoot();
    }
    std::string root;
    std::unique_ptr<testing_support::ScopedEnv> rootSetting;
};

TEST_F(FilesTest, DevicePathsStayInsideTheRoot) {
    // Refused are "." and ".." parts, even where the path would end inside the root, names without
    // a leading separator, a doubled leading separator and control characters. A lone separator is
    // the root itself.
    struct Case {
        const char16_t* device;
        const char* host;  // relative to the root; null when refused
    } cases[] = {
        {u"\\Camglimpse0.jpg", "/Camglimpse0.jpg"},
        {u"\\sub\\a.jpg", "/sub/a.jpg"},
        {u"/a.jpg", "/a.jpg"},
        {u"\\", ""},
        {u"\\..\\etc\\passwd", nullptr},
        {u"\\a\\..\\..\\b", nullptr},
        {u"\\.", nullptr},
        {u"Camglimpse0.jpg", nullptr},
        {u"\\\\server\\x", nullptr},
        {u"\\a\x0001", nullptr},
    };
    for (const auto& c : cases) {
        std::string host;
        bool ok = platform::files::DevicePathToHost(c.device, host);
        SCOPED_TRACE(platform::Utf16ToUtf8(c.device));
        EXPECT_EQ(ok, c.host != nullptr);
        // Both are tested so that a wrongly accepted path fails the check above instead of adding
        // a null pointer to the string.
        if (ok && c.host) {
            EXPECT_EQ(host, root + c.host);
        }
    }
}

TEST_F(FilesTest, AttributesOfFilesFoldersLinksAndMissingNames) {
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is queried.
    std::ofstream(root + "/plain.jpg") << "x";
    std::ofstream(root + "/ro.jpg") << "x";
    chmod((root + "/ro.jpg").c_str(), 0444);
    std::ofstream(root + "/.hidden.jpg") << "x";
    mkdir((root + "/folder.jpg").c_str(), 0755);
    symlink("/nonexistent/target", (root + "/dangling.jpg").c_str());

    EXPECT_EQ(GetFileAttributes(u"\\plain.jpg"), FILE_ATTRIBUTE_ARCHIVE);
    // Tested by bit from here on, since other attributes may be set beside the one of interest;
    // the plain file above must match exactly.
    EXPECT_TRUE(GetFileAttributes(u"\\ro.jpg") & FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(GetFileAttributes(u"\\.hidden.jpg") & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_TRUE(GetFileAttributes(u"\\folder.jpg") & FILE_ATTRIBUTE_DIRECTORY);
    // The link's target does not exist, yet the name is taken in the folder, so the query must
    // find it.
    EXPECT_NE(GetFileAttributes(u"\\dangling.jpg"), INVALID_FILE_ATTRIBUTES);
    // Cleared so that the code read below can only come from the query that follows.
    SetLastError(0);
    EXPECT_EQ(GetFileAttributes(u"\\missing.jpg"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetFileAttributes(u"\\..\\x"), INVALID_FILE_ATTRIBUTES);
    // A refused path and a missing file both return the invalid value; the last error tells them
    // apart.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

TEST(HeapTest, ZeroFilledBlocksAndAllocationFailure) {
    long live = platform::LiveHeapBlocks();
    auto* p = static_cast<unsigned char*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 64));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(p[i], 0);
    EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, p));
    {
        // With these arguments the first allocation passes and the second is refused, which
        // Refused() confirms.
        platform::ScopedAllocFailure fail(1, 1);
        void* first = HeapAlloc(GetProcessHeap(), 0, 8);
        EXPECT_NE(first, nullptr);
        EXPECT_EQ(HeapAlloc(GetProcessHeap(), 0, 8), nullptr);
        EXPECT_EQ(fail.Refused(), 1);
        HeapFree(GetProcessHeap(), 0, first);
    }
    EXPECT_EQ(platform::LiveHeapBlocks(), live);
}

}  // namespace

namespace {

using testing_support::ScopedEnv;

// A root folder that cannot be used is said once, naming the folder (cut to a readable length)
// and the reason; asking again says nothing more.
TEST(RootFolderTest, AnUnusableRootIsSaidOnceWithTheFolderAndTheReason) {
    // The process id keeps test runs at the same time from sharing a file.
    const std::string file =
        ::testing::TempDir() + "camglimpse-root-file-" + std::to_string(::getpid());
    std::ofstream(file) << "x";
    struct Case {
        std::string root;
        const char* reason;
    } cases[] = {
        {"/proc/camglimpse-nope", "No such file or directory"},
        {file, "not a folder"},
        {"/tmp/" + std::string(5000, 'a'), "File name too long"},
    };
    for (const Case& c : cases) {
        // Cut because one of the roots is over 5000 characters long.
        SCOPED_TRACE(c.root.substr(0, 40));
        ScopedEnv root("CAMGLIMPSE_ROOT", c.root.c_str());
        platform::files::ResetDeviceRoot();
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(platform::files::CheckDeviceRoot());
        // The second call must still answer false, while the single newline counted below shows
        // that it added no message.
        EXPECT_FALSE(platform::files::CheckDeviceRoot());
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        // Searching backwards from position 0 can match only at the start, so this checks how the
        // message begins. Just 20 characters of the folder are compared because a long one is cut.
        EXPECT_EQ(err.rfind("camglimpse: the root folder \"" + c.root.substr(0, 20), 0), 0u) << err;
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
        EXPECT_LT(err.size(), 200u) << "the folder is cut to a readable length";
    }
    std::remove(file.c_str());
    platform::files::ResetDeviceRoot();
}

TEST(RootFolderTest, AUsableRootSaysNothing) {
    // The test does not make this folder: a root that does not exist yet must also prove usable,
    // silently.
    const std::string dir =
        ::testing::TempDir() + "camglimpse-root-ok-" + std::to_string(::getpid());
    ScopedEnv root("CAMGLIMPSE_ROOT", dir.c_str());
    platform::files::ResetDeviceRoot();
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(platform::files::CheckDeviceRoot());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ::rmdir(dir.c_str());
    platform::files::ResetDeviceRoot();
}

// Numbers and sizes are plain digits: no sign, no spaces. A bad value is never used, and each
// is said once, at start-up, however often it is read and whether or not it is read at all.
TEST(SettingsTest, NumbersAndSizesAreParsedStrictlyAndEachBadValueSaidOnce) {
    // Far beyond any integer type, so it tests overflow as well as the length of the message.
    const std::string huge(100000, '7');
    // The name goes without its CAMGLIMPSE_ prefix; then come the default, the lowest and the
    // highest value.
    const platform::settings::Number number{"TEST_INT", 50, 1, 100};
    const platform::settings::Dimensions size{"TEST_SIZE", {640, 480}, 1, 4096};
    struct Case {
        const char* value;
        int expectedInt;                        // CAMGLIMPSE_TEST_INT in [1, 100], default 50
        platform::settings::Size expectedSize;  // CAMGLIMPSE_TEST_SIZE, default 640x480
        // Both settings receive the same text, and no text suits both, so the count is 1 when one
        // accepts it and 2 when neither does: "30" is a good number but a bad size.
        int complaints;
    } cases[] = {
        {"30", 30, {640, 480}, 1},         {"+30", 50, {640, 480}, 2},
        {" 30", 50, {640, 480}, 2},        {"30 ", 50, {640, 480}, 2},
        {"-3", 50, {640, 480}, 2},         {"0x1E", 50, {640, 480}, 2},
        {"320x240", 50, {320, 240}, 1},    {" 320x240", 50, {640, 480}, 2},
        {"320x+240", 50, {640, 480}, 2},   {"320X240", 50, {640, 480}, 2},
        {"0x240", 50, {640, 480}, 2},      {"101", 50, {640, 480}, 2},
        {huge.c_str(), 50, {640, 480}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value).substr(0, 20));
        ScopedEnv i("CAMGLIMPSE_TEST_INT", c.value);
        ScopedEnv s("CAMGLIMPSE_TEST_SIZE", c.value);
        // What was said for the previous case is forgotten, so that each case counts its own
        // messages.
        platform::trace::ForgetSaidForTesting();
        ::testing::internal::CaptureStderr();
        // The second round repeats the report and both reads, and must add no line to the count.
        for (int round = 0; round < 2; ++round) {
            platform::trace::SayBadSettings();
            EXPECT_EQ(number.Get(), c.expectedInt);
            EXPECT_EQ(size.Get(), c.expectedSize);
        }
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.complaints) << err;
        // Walks the captured text line by line, so each message is measured alone and not their
        // sum.
        for (std::size_t start = 0, end; (end = err.find('\n', start)) != std::string::npos;
             start = end + 1)
            EXPECT_LT(end - start, 200u) << "a value quoted at a readable length";
    }
}

// A choice and a text setting with a test of its own: the default for anything else, and what
// is expected said in words.
TEST(SettingsTest, ChoicesAndTestedTextsTakeOnlyWhatTheyAccept) {
    const platform::settings::Choice choice{"TEST_CHOICE", "sdl", {"sdl", "headless"}};
    const platform::settings::Text path{"TEST_PATH", "/default", "an absolute path",
                                        [](std::string_view v) { return v.front() == '/'; }};
    const struct {
        const char* value;
        const char* choice;
        const char* path;
    } cases[] = {
        {"headless", "headless", "/default"},
        {"/x", "sdl", "/x"},
        {"Headless", "sdl", "/default"},
        {"", "sdl", "/default"},
    };
    // Each value goes to both settings, and one accepting it must not sway the other: "/x" is a
    // good path but leaves the choice at "sdl".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ScopedEnv a("CAMGLIMPSE_TEST_CHOICE", c.value);
        ScopedEnv b("CAMGLIMPSE_TEST_PATH", c.value);
        EXPECT_EQ(choice.Get(), c.choice);
        EXPECT_EQ(path.Get(), c.path);
    }
    // The variables set in the loop have ended with it, so this is the one bad value left for the
    // exact comparison below.
    ScopedEnv a("CAMGLIMPSE_TEST_CHOICE", "x11");
    platform::trace::ForgetSaidForTesting();
    ::testing::internal::CaptureStderr();
    platform::trace::SayBadSettings();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "camglimpse: ignoring CAMGLIMPSE_TEST_CHOICE=\"x11\": expected sdl or headless\n");
}

}  // namespace
