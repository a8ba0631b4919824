// Cost of drawing a camera frame into the preview area: DrawImage alone and a whole repaint cycle
// (invalidate, WM_PAINT, present) on the headless screen.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "platform/window/Platform.h"

namespace {

std::vector<std::uint32_t> g_frame;
int g_w, g_h;

void DrawFrame(HDC dc, const RECT& rc) {
    platform::window::DrawImage(dc, rc, g_frame.data(), g_w, g_h, g_w * 4);
}

HWND Setup(int w, int h) {
    setenv("CAMGLIMPSE_DISPLAY", "headless", 1);
    platform::window::OpenDisplay();
    g_w = w;
    g_h = h;
    g_frame.assign(std::size_t(w) * h, 0);
    for (std::size_t i = 0; i < g_frame.size(); ++i) g_frame[i] = std::uint32_t(i * 2654435761u);
    static bool registered = false;
    if (!registered) {
        WNDCLASS wc{};
        wc.lpfnWndProc = platform::window::PaintingWindowProc<DrawFrame>;
        wc.lpszClassName = u"Frame";
        RegisterClass(&wc);
        registered = true;
    }
    // The preview area of the main dialog: 426 x 373 pixels at 192 dpi.
    return CreateWindowEx(0, u"Frame", u"", WS_POPUP | WS_VISIBLE, 21, 62, 426, 373, nullptr,
                          nullptr, nullptr, nullptr);
}

void BM_DrawImage(benchmark::State& state) {
    HWND w = Setup(int(state.range(0)), int(state.range(1)));
    HDC dc = GetDC(w);
    RECT rc{0, 0, 426, 373};
    for (auto _ : state) platform::window::DrawImage(dc, rc, g_frame.data(), g_w, g_h, g_w * 4);
    ReleaseDC(w, dc);
    platform::window::CloseDisplay();
}
BENCHMARK(BM_DrawImage)->Args({640, 480})->Args({1280, 720});

void BM_RepaintCycle(benchmark::State& state) {
    HWND w = Setup(int(state.range(0)), int(state.range(1)));
    MSG m;
    for (auto _ : state) {
        InvalidateRect(w, nullptr, FALSE);
        while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
    }
    platform::window::CloseDisplay();
}
BENCHMARK(BM_RepaintCycle)->Args({640, 480})->Args({1280, 720});

}  // namespace

BENCHMARK_MAIN();
