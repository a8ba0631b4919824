// A screen that changes size while windows are on it: what a rotation or a new screen is to the
// device, a host window resized or maximised here.
#include "platform/window/Internal.h"

namespace platform::window {

void TraceScreen() {
    State& s = S();
    if (!TraceEnabled()) return;
    TraceLine("{\"event\":\"screen\",\"width\":" + std::to_string(s.width) + ",\"height\":" +
              std::to_string(s.height) + ",\"dpi\":" + std::to_string(s.dpi) + "}");
}

void ScreenResized() {
    State& s = S();
    if (!s.display) return;
    // The driver holds the new screen already; what was drawn before is gone with the old one.
    const display::Framebuffer screen = s.display->Screen();
    {
        // Under the lock: InvalidateRect(nullptr) reads the size from any thread.
        std::lock_guard<std::mutex> guard(s.lock);
        s.width = screen.width;
        s.height = screen.height;
    }
    s.screen = screen;
    s.dirty.clear();
    s.imagePut = false;
    const RECT all{0, 0, s.width, s.height};
    s.desktopDirty = Region(all);
    InvalidateScreen(all);
    AddDirty(all);
    TraceScreen();
    // Each top-level window that is there now hears of it, in Z order; those that keep to the
    // screen (the shell's menu bar and the window it serves) move and size themselves.
    const std::vector<HWND> tops = s.topLevel;
    const LPARAM size = MAKELPARAM(WORD(s.width), WORD(s.height));
    for (HWND t : tops)
        if (Find(t)) SendMessage(t, WM_DISPLAYCHANGE, 32, size);
}

}  // namespace platform::window
