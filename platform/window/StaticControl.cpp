// The static control: text in the system font, and STN_CLICKED for a tap when it notifies.
#include "platform/window/Internal.h"

namespace platform::window {

// Draws the window's text, aligned by its style, and reports a tap to the parent as WM_COMMAND
// when SS_NOTIFY is set. Other messages go to DefWindowProc, and a handle with no window behind it
// gives 0.
LRESULT StaticProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    Window* w = Find(h);
    if (!w) return 0;
    switch (msg) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            RECT rc{};
            GetClientRect(h, &rc);
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
            UINT align = (w->style & 3) == SS_CENTER  ? DT_CENTER
                         : (w->style & 3) == SS_RIGHT ? DT_RIGHT
                                                      : DT_LEFT;
            DrawText(dc, w->text.c_str(), -1, &rc, align | DT_WORDBREAK);
            EndPaint(h, &ps);
            return 0;
        }
        case WM_SETTEXT: {
            // The default handling comes first, so that the repaint is asked for after the text
            // change.
            LRESULT r = DefWindowProc(h, msg, wp, lp);
            InvalidateRect(h, nullptr, TRUE);
            return r;
        }
        case WM_LBUTTONUP: {
            if (!(w->style & SS_NOTIFY)) return 0;
            RECT rc{};
            GetClientRect(h, &rc);
            // A release outside the control is not a click.
            if (!Contains(rc, GET_X_LPARAM(lp), GET_Y_LPARAM(lp))) return 0;
            // Parent and id are copied first, and w is not used after SendMessage, whose handler
            // may destroy this window.
            HWND parent = w->parent;
            int id = int(w->id);
            TraceCommand("static", id, parent);
            SendMessage(parent, WM_COMMAND, MAKEWPARAM(WORD(id), STN_CLICKED), LPARAM(h.value));
            return 0;
        }
    }
    return DefWindowProc(h, msg, wp, lp);
}

}  // namespace platform::window
