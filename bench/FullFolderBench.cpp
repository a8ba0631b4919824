// The search a "Capture" makes for the first free name, in a root folder that already holds 0,
// 10,000, 30,000 or 100,000 stills: one file-attribute query per name taken, and one for the free
// name.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/core/DeviceRoot.h"
#include "platform/core/Files.h"
#include "platform/core/FolderListing.h"
#include "platform/framework/String.h"

namespace {

// A root folder of `count` stills, chosen as the device root, its listing read.
class FullFolder {
public:
    explicit FullFolder(int count) {
        char tmpl[] = "/tmp/camglimpse-full-XXXXXX";
        m_root = ::mkdtemp(tmpl);
        for (int i = 0; i < count; ++i) {
            std::FILE* f =
                std::fopen((m_root + "/Camglimpse" + std::to_string(i) + ".jpg").c_str(), "w");
            if (f) std::fclose(f);
        }
        ::setenv("CAMGLIMPSE_ROOT", m_root.c_str(), 1);
        platform::files::ResetDeviceRoot();
        while (!platform::files::RootListingComplete())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FullFolder() {
        platform::files::ResetDeviceRoot();
        std::filesystem::remove_all(m_root);
    }

private:
    std::string m_root;
};

// What the capture command does, as the message loop runs it: one message, one batch.
void BM_SearchForAFreeName(benchmark::State& state) {
    const int count = int(state.range(0));
    FullFolder folder(count);
    for (auto _ : state) {
        platform::files::QueryBatch batch;
        CString name;
        int n = 0;
        for (BOOL taken = TRUE; taken; ++n) {
            name.Format(u"\\Camglimpse%d.jpg", n);
            taken = GetFileAttributes(name) != 0xFFFFFFFF;
        }
        if (n != count + 1) state.SkipWithError("the search stopped early");
    }
    state.SetItemsProcessed(state.iterations() * (count + 1));
}
BENCHMARK(BM_SearchForAFreeName)
    ->Arg(0)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
