// Shutter latency: from a still request to the file renamed into place, with the real media
// graph, the test-pattern camera and the headless display; also the frames between the request
// and the frame the still holds, and the CPU a still costs against encoding alone.
//
//   shutter_latency [WIDTHxHEIGHT] [COUNT]
#include <sys/inotify.h>
#include <poll.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "capture/CaptureGraph.h"
#include "platform/core/Core.h"
#include "platform/core/Files.h"
#include "platform/media/Media.h"
#include "platform/media/camera/testpattern/FrameCode.h"
#include "platform/media/camera/testpattern/TestPattern.h"
#include "platform/window/Window.h"

namespace {

double NowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double CpuMs() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

void Pump() {
    MSG msg;
    while (PeekMessage(&msg, HWND(), 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
}

// Runs the message loop until `name` is renamed into the watched folder; false after 5 s.
bool WaitForFile(int inotifyFd, const std::string& name) {
    double deadline = NowMs() + 5000;
    alignas(inotify_event) char buf[4096];
    while (NowMs() < deadline) {
        Pump();
        pollfd p{inotifyFd, POLLIN, 0};
        if (poll(&p, 1, 1) <= 0) continue;
        ssize_t n = read(inotifyFd, buf, sizeof buf);
        for (char* at = buf; n > 0 && at < buf + n;) {
            auto* ev = reinterpret_cast<inotify_event*>(at);
            if (ev->len && name == ev->name) return true;
            at += sizeof(inotify_event) + ev->len;
        }
    }
    return false;
}

bool ReadStillCode(const std::string& path, int& width, int& height, std::uint32_t& code) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    tjhandle h = tjInitDecompress();
    int subsamp = 0, colorspace = 0;
    bool ok = tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &width, &height, &subsamp, &colorspace) == 0;
    std::vector<unsigned char> rgb(std::size_t(width) * height * 3);
    ok = ok && tjDecompress2(h, jpeg.data(), jpeg.size(), rgb.data(), width, 0, height, TJPF_RGB, 0) == 0;
    tjDestroy(h);
    return ok && platform::camera::ReadFrameCode(rgb.data(), width, height, width * 3, 3, code);
}

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    double at = p * (v.size() - 1);
    std::size_t i = std::size_t(at);
    return i + 1 < v.size() ? v[i] + (v[i + 1] - v[i]) * (at - i) : v[i];
}

}  // namespace

int main(int argc, char** argv) {
    std::string size = argc > 1 ? argv[1] : "640x480";
    int count = argc > 2 ? std::atoi(argv[2]) : 25;
    const int fps = 30;
    char rootTemplate[] = "/tmp/camglimpse-shutter-XXXXXX";
    std::string root = mkdtemp(rootTemplate);
    setenv("CAMGLIMPSE_DISPLAY", "headless", 1);
    setenv("CAMGLIMPSE_CAMERAS", "testpattern", 1);
    setenv("CAMGLIMPSE_PATTERN_SIZE", size.c_str(), 1);
    setenv("CAMGLIMPSE_PATTERN_FPS", std::to_string(fps).c_str(), 1);
    setenv("CAMGLIMPSE_ROOT", root.c_str(), 1);

    std::string error;
    if (FAILED(platform::window::OpenDisplay(&error))) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    platform::media::RegisterClasses();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    HWND preview = CreateWindowEx(0, u"STATIC", u"", WS_POPUP | WS_VISIBLE, 21, 62, 426, 373, HWND(), HMENU(),
                                  GetModuleHandle(nullptr), nullptr);
    int watch = inotify_init1(IN_CLOEXEC);
    inotify_add_watch(watch, root.c_str(), IN_MOVED_TO);

    std::vector<double> latency, cpu, lagFrames;
    int width = 0, height = 0;
    {
        CCaptureGraph graph;
        if (FAILED(graph.Init(preview)) || FAILED(graph.BuildGraph(preview))) {
            std::fprintf(stderr, "the graph did not start\n");
            return 1;
        }
        const double runAt = NowMs();  // the camera starts streaming inside Run, the build's last step
        // Settle, and measure what streaming and painting cost without stills.
        double idleStart = NowMs(), idleCpu = CpuMs();
        while (NowMs() - idleStart < 1000) {
            Pump();
            usleep(1000);
        }
        const double idleRate = (CpuMs() - idleCpu) / (NowMs() - idleStart);

        for (int i = 0; i < count; ++i) {
            char16_t name[64];
            std::string file = "Camglimpse" + std::to_string(i) + ".jpg";
            std::u16string device = u"\\" + platform::Utf8ToUtf16(file);
            std::copy(device.c_str(), device.c_str() + device.size() + 1, name);
            // Requests land at different points of the frame interval.
            usleep(static_cast<useconds_t>(1000 * (37 + 11 * (i % 7))));
            Pump();
            double cpu0 = CpuMs(), t0 = NowMs();
            graph.CaptureStill(name, 0, 0);
            if (!WaitForFile(watch, file)) {
                std::fprintf(stderr, "still %d did not appear\n", i);
                return 1;
            }
            double t1 = NowMs(), cpu1 = CpuMs();
            latency.push_back(t1 - t0);
            cpu.push_back((cpu1 - cpu0) - idleRate * (t1 - t0));
            std::uint32_t code = 0;
            if (!ReadStillCode(root + "/" + file, width, height, code)) {
                std::fprintf(stderr, "still %d has no readable frame code\n", i);
                return 1;
            }
            double frameAtRequest = std::floor((t0 - runAt) * fps / 1000.0);
            lagFrames.push_back(double(code) - frameAtRequest);
        }
        graph.Shutdown();
    }
    DestroyWindow(preview);
    CoUninitialize();

    // Encoding alone, as the sink does it (quality 90, 4:2:0), on one frame of the pattern.
    platform::camera::TestPattern pattern(width, height);
    const std::uint8_t* frame = pattern.Render(1);
    tjhandle enc = tjInitCompress();
    std::vector<unsigned char> out(tjBufSize(width, height, TJSAMP_420));
    double encCpu0 = CpuMs();
    const int encodes = 50;
    for (int i = 0; i < encodes; ++i) {
        unsigned char* p = out.data();
        unsigned long bytes = out.size();
        tjCompress2(enc, frame, width, width * 4, height, TJPF_BGRA, &p, &bytes, TJSAMP_420, 90, TJFLAG_NOREALLOC);
    }
    double encodeMs = (CpuMs() - encCpu0) / encodes;
    tjDestroy(enc);

    std::printf("%dx%d at %d fps, %d stills (frame interval %.1f ms)\n", width, height, fps, count, 1000.0 / fps);
    std::printf("  latency ms:  median %.2f  p10 %.2f  p90 %.2f  min %.2f  max %.2f\n", Percentile(latency, 0.5),
                Percentile(latency, 0.1), Percentile(latency, 0.9), Percentile(latency, 0), Percentile(latency, 1));
    std::printf("  frames from request to the still's frame: median %.0f  min %.0f  max %.0f\n",
                Percentile(lagFrames, 0.5), Percentile(lagFrames, 0), Percentile(lagFrames, 1));
    std::printf("  CPU ms per still: median %.2f  (encode alone %.2f)\n", Percentile(cpu, 0.5), encodeMs);
    std::system(("rm -rf " + root).c_str());
    return 0;
}
