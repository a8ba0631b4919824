// The window system's own services for the rest of the platform (framework, shell, media's
// renderer) and for tests and tools: opening the display, drawing an image, the screen, signals.
// The application does not include this; it sees only Window.h.
#pragma once

#include <memory>
#include <string>

#include "platform/core/Trace.h"
#include "platform/window/Window.h"
#include "platform/window/display/Image.h"

namespace platform::window {

// Opens the display chosen by CAMGLIMPSE_DISPLAY (sdl by default, or headless) with the screen of
// CAMGLIMPSE_SCREEN (480x640) and CAMGLIMPSE_DPI (192). Called implicitly by the first window
// creation; an entry point calls it first so that a missing display ends the program cleanly:
//   if (FAILED(OpenDisplay(&why))) { fprintf(stderr, "%s\n", why.c_str()); return 1; }
// The message reads "camglimpse: cannot open a display: ...; set CAMGLIMPSE_DISPLAY=headless to
// run without one". Opening again returns S_FALSE.
HRESULT OpenDisplay(std::string* error = nullptr);
// Destroys every remaining window and closes the display (tests use it to start afresh).
void CloseDisplay();
// From now on SIGTERM, SIGINT and SIGHUP (the terminal closed) close the program as the host
// window's close request does: the UI thread posts WM_CLOSE to the foreground window, so
// everything is stopped in order and every still is kept. Each signal is one more close request,
// and it holds until the program ends: a window that comes up after the one it closed (the
// dialog after a message box that was in front) is closed too.
void CloseOnSignals();
// Any thread.
// The close request of the host (the signal handling's way in).
void RequestClose();

// Inside WM_PAINT (between BeginPaint and EndPaint) or with a GetDC: draws a BGRA image (bytes
// B, G, R, A; alpha ignored) scaled to fill dst (client coordinates) by nearest neighbour,
// clipped to the paint area. Keep the aspect ratio by choosing dst.
// A video window is a child created on the UI thread (CreateWindowEx with WS_CHILD | WS_VISIBLE
// and its own class, the preview control as parent); a streaming thread keeps the newest frame in
// a locked slot and calls InvalidateRect(hwnd, nullptr, FALSE), which posts to the UI thread; the
// window's WM_PAINT draws the slot's frame with DrawImage.
void DrawImage(HDC hdc, const RECT& dst, const void* bgra, int width, int height, int strideBytes);

// A picture that the display may show straight from its memory (shared with the X server, where
// there is one), so that drawing it at its own size costs no copy into the screen. Any thread may
// make one and write its pixels (BGRA; alpha ignored).
using Image = display::Image;
std::shared_ptr<Image> CreateImage(int width, int height);
// As DrawImage above. An image drawn at its own size with nothing over it is shown from its own
// memory until something else is drawn there or another image is drawn in its place; it must
// not be written until then (a renderer keeps it as its shown picture and writes others).
void DrawImage(HDC hdc, const RECT& dst, const std::shared_ptr<const Image>& image);

// The window procedure of a window that only shows a picture (in demos, tests and benchmarks):
// each WM_PAINT calls draw with the paint's device context and the whole client area.
template <void (*draw)(HDC, const RECT&)>
LRESULT PaintingWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg != WM_PAINT) return DefWindowProc(hwnd, msg, wParam, lParam);
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    RECT client{};
    GetClientRect(hwnd, &client);
    draw(hdc, client);
    EndPaint(hwnd, &ps);
    return 0;
}

// Any thread.
// A flash over the window for `durationMs`: what is painted there meanwhile is shown much
// lightened, then the window is painted as it is again. Independent of what the window draws.
void Flash(HWND hwnd, int durationMs);

// The screen size in pixels and its dots per inch.
int ScreenWidth();
int ScreenHeight();
int ScreenDpi();

// One JSON line per event to CAMGLIMPSE_TRACE (a path, or "-"/"stderr"); off when unset. The
// shell and tests add their own events through this; the trace itself lives in core.
using trace::JsonString;
using trace::SetTraceDestination;
using trace::TraceEnabled;
using trace::TraceLine;
// The video renderer's first frame has been drawn: the next presentation puts it on the host's
// screen and traces "firstframe" with the time since the process started.
void TraceFirstFrameShown();

}  // namespace platform::window
