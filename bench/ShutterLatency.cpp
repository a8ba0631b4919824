// Shutter latency: from a tap on the "Capture" soft key, injected as display input, to the still
// renamed into place, with the whole program (its framework start-up, dialog and media graph),
// the 30 fps test-pattern camera and the headless display. Also the CPU a still costs against
// encoding alone.
//
// With FILLED, the root folder holds that many stills already (Camglimpse0.jpg ...), as after a
// long time-lapse: each "Capture" then searches past them all for the first free name.
//
//   shutter_latency [WIDTHxHEIGHT] [COUNT] [FILLED]
#include <poll.h>
#include <sys/inotify.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/DeviceRoot.h"
#include "platform/framework/WinApp.h"
#include "platform/media/Classes.h"
#include "platform/media/Testing.h"
#include "platform/media/camera/testpattern/TestPattern.h"
#include "platform/shell/MenuBar.h"
#include "platform/shell/Testing.h"
#include "platform/window/Platform.h"
#include "platform/window/Window.h"
#include "platform/window/display/headless/Headless.h"

namespace {

double NowMs() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double CpuMs() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// A tap on a soft key of the menu bar along the bottom of the screen: 0 "Exit", 1 "Capture".
void TapSoftKey(int index) {
    const int h = platform::shell::MenuBarHeight();
    platform::window::headless::InjectTap(platform::window::ScreenWidth() * (2 * index + 1) / 4,
                                          platform::window::ScreenHeight() - h / 2);
}

// Waits until `name` is renamed into the watched folder; false after 5 s.
bool WaitForFile(int inotifyFd, const std::string& name) {
    const double deadline = NowMs() + 5000;
    alignas(inotify_event) char buf[4096];
    while (NowMs() < deadline) {
        pollfd p{inotifyFd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = read(inotifyFd, buf, sizeof buf);
        for (char* at = buf; n > 0 && at < buf + n;) {
            auto* ev = reinterpret_cast<inotify_event*>(at);
            if (ev->len && name == ev->name) return true;
            at += sizeof(inotify_event) + ev->len;
        }
    }
    return false;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const double at = p * double(v.size() - 1);
    const std::size_t i = std::size_t(at);
    return i + 1 < v.size() ? v[i] + (v[i + 1] - v[i]) * (at - double(i)) : v[i];
}

}  // namespace

int main(int argc, char** argv) {
    const std::string size = argc > 1 ? argv[1] : "640x480";
    const int count = argc > 2 ? std::atoi(argv[2]) : 25;
    const int filled = argc > 3 ? std::atoi(argv[3]) : 0;
    const int fps = 30;
    char rootTemplate[] = "/tmp/camglimpse-shutter-XXXXXX";
    const std::string root = mkdtemp(rootTemplate);
    for (int i = 0; i < filled; ++i) {
        std::FILE* f = std::fopen((root + "/Camglimpse" + std::to_string(i) + ".jpg").c_str(), "w");
        if (f) std::fclose(f);
    }
    // On disk before the run: the first still's fsync would otherwise wait for all of them.
    ::sync();
    setenv("CAMGLIMPSE_DISPLAY", "headless", 1);
    setenv("CAMGLIMPSE_CAMERAS", "testpattern", 1);
    setenv("CAMGLIMPSE_PATTERN_SIZE", size.c_str(), 1);
    setenv("CAMGLIMPSE_PATTERN_FPS", std::to_string(fps).c_str(), 1);
    setenv("CAMGLIMPSE_ROOT", root.c_str(), 1);
    const int watch = inotify_init1(IN_CLOEXEC);
    inotify_add_watch(watch, root.c_str(), IN_MOVED_TO);

    std::vector<double> latency, cpu;
    std::atomic<bool> failed{false};
    // The person at the device: waits for the program to settle, taps "Capture" at different
    // points of the frame interval and watches the folder, then taps "Exit".
    std::thread user([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        if (!platform::window::headless::IsActive()) {
            std::fprintf(stderr, "the headless display did not open\n");
            failed = true;
            std::_Exit(1);
        }
        // A full folder is read before the first tap, as it is in a run that has been up a while.
        while (!platform::files::RootListingComplete())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const double idleStart = NowMs(), idleCpu = CpuMs();
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        const double idleRate = (CpuMs() - idleCpu) / (NowMs() - idleStart);
        for (int i = 0; i < count && !failed; ++i) {
            const std::string file = "Camglimpse" + std::to_string(filled + i) + ".jpg";
            std::this_thread::sleep_for(std::chrono::microseconds(1000 * (37 + 11 * (i % 7))));
            const double cpu0 = CpuMs(), t0 = NowMs();
            TapSoftKey(1);
            if (!WaitForFile(watch, file)) {
                std::fprintf(stderr, "still %d did not appear\n", i);
                failed = true;
                break;
            }
            const double t1 = NowMs(), cpu1 = CpuMs();
            latency.push_back(t1 - t0);
            cpu.push_back((cpu1 - cpu0) - idleRate * (t1 - t0));
        }
        TapSoftKey(0);
    });
    TCHAR noCommandLine[1] = {0};
    platform::media::RegisterClasses();
    const int code = AfxWinMain(GetModuleHandle(nullptr), HINSTANCE(), noCommandLine, SW_SHOW);
    user.join();
    if (failed) return 1;

    // Encoding alone, as the sink does it (quality 90, 4:2:0), on one frame of the pattern.
    const int width = std::atoi(size.c_str());
    const int height = std::atoi(size.c_str() + size.find('x') + 1);
    platform::camera::TestPattern pattern(width, height);
    const std::uint8_t* frame = pattern.Render(1);
    tjhandle enc = tjInitCompress();
    std::vector<unsigned char> out(tjBufSize(width, height, TJSAMP_420));
    const double encCpu0 = CpuMs();
    const int encodes = 50;
    for (int i = 0; i < encodes; ++i) {
        unsigned char* p = out.data();
        unsigned long bytes = out.size();
        tjCompress2(enc, frame, width, width * 4, height, TJPF_BGRA, &p, &bytes, TJSAMP_420, 90,
                    TJFLAG_NOREALLOC);
    }
    const double encodeMs = (CpuMs() - encCpu0) / encodes;
    tjDestroy(enc);

    std::printf(
        "%dx%d at %d fps, %d taps on \"Capture\" (frame interval %.1f ms) with %d stills in the "
        "folder, exit code %d\n",
        width, height, fps, count, 1000.0 / fps, filled, code);
    std::printf(
        "  tap to file in place, ms:  median %.2f  p10 %.2f  p90 %.2f  min %.2f  max %.2f\n",
        Percentile(latency, 0.5), Percentile(latency, 0.1), Percentile(latency, 0.9),
        Percentile(latency, 0), Percentile(latency, 1));
    std::printf("  CPU ms per still: median %.2f  (encode alone %.2f)\n", Percentile(cpu, 0.5),
                encodeMs);
    std::filesystem::remove_all(root);
    return 0;
}
