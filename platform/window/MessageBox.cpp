// The message box: a modal window with an icon, the text and an OK button.
#include <cstdio>
#include <map>

#include "platform/window/Internal.h"

namespace platform::window {
namespace {

// Shows a modal box and waits until it is dismissed. MessageBox measures the text, keeps the
// layout and flags in a MessageBoxState on its own stack and registers it in g_boxes under the
// window's handle. MessageBoxProc finds it there, paints from it and sets done, which the modal
// loop polls. The entry must be gone before MessageBox returns, as the map holds only a pointer.
struct MessageBoxState {
    std::u16string text;
    UINT type = 0;
    bool done = false;
    bool pressed = false;
    RECT button{};  // client coordinates
    RECT icon{};
    RECT textBox{};
};
// Keyed by window handle, so nested boxes each find their own state. The map does not own what it
// points to.
std::map<std::uint32_t, MessageBoxState*> g_boxes;

void DrawBoxIcon(DeviceContext* dc, const RECT& r, UINT type) {
    // The layout is in client coordinates, while the drawing calls below take screen coordinates.
    RECT s = Offset(r, dc->origin.x, dc->origin.y);
    // These defaults also serve any icon type without a case in the switch.
    COLORREF fill = RGB(32, 96, 200);
    const char16_t* mark = u"i";
    COLORREF ink = RGB(255, 255, 255);
    switch (type & MB_ICONMASK) {
        case MB_ICONHAND:
            fill = RGB(200, 32, 32), mark = u"\u00D7";
            break;
        case MB_ICONQUESTION:
            mark = u"?";
            break;
        case MB_ICONEXCLAMATION:
            fill = RGB(250, 200, 0), mark = u"!", ink = RGB(0, 0, 0);
            break;
    }
    FillEllipseScreen(dc->clip, s, ToPixel(fill));
    std::u16string m(mark);
    int tx = s.left + (s.right - s.left - TextWidth(m)) / 2;
    // Centres the line, then goes down to the baseline: icon height 48, line height 26 and ascent
    // 20 give 11 + 20 = 31 below the top.
    int base = s.top + (s.bottom - s.top - FontLineHeight()) / 2 + FontAscent();
    DrawTextScreen(dc->clip, tx, base, m, ToPixel(ink));
}

}  // namespace

LRESULT MessageBoxProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto it = g_boxes.find(h.value);
    MessageBoxState* st = it == g_boxes.end() ? nullptr : it->second;
    // Messages sent during creation or destruction find no entry and get default handling.
    if (!st) return DefWindowProc(h, msg, wp, lp);
    switch (msg) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC hdc = BeginPaint(h, &ps);
            DeviceContext* dc = FindDc(hdc);
            if (dc) {
                if (st->type & MB_ICONMASK) DrawBoxIcon(dc, st->icon, st->type);
                RECT tb = st->textBox;
                SetBkMode(hdc, TRANSPARENT);
                SetTextColor(hdc, RGB(0, 0, 0));
                DrawText(hdc, st->text.c_str(), -1, &tb, DT_LEFT | DT_WORDBREAK);
                RECT b = st->button;
                HBRUSH frame = CreateSolidBrush(RGB(0, 82, 156));
                FillRect(hdc, &b, frame);
                // The face is filled 2 pixels inside the frame colour, which leaves a border of
                // that width.
                RECT inner{b.left + 2, b.top + 2, b.right - 2, b.bottom - 2};
                HBRUSH face = CreateSolidBrush(st->pressed ? RGB(0, 82, 156) : RGB(250, 250, 250));
                FillRect(hdc, &inner, face);
                SetTextColor(hdc, st->pressed ? RGB(255, 255, 255) : RGB(0, 0, 0));
                DrawText(hdc, u"OK", -1, &inner, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
            }
            EndPaint(h, &ps);
            return 0;
        }
        case WM_KEYDOWN:
            if (wp == VK_RETURN || wp == VK_ESCAPE || wp == VK_SPACE) st->done = true;
            return 0;
        case WM_LBUTTONDOWN:
            st->pressed = Contains(st->button, GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
            InvalidateRect(h, &st->button, FALSE);
            return 0;
        case WM_LBUTTONUP:
            // Only a press and a release both on the button count; sliding off before letting go
            // cancels.
            if (st->pressed && Contains(st->button, GET_X_LPARAM(lp), GET_Y_LPARAM(lp)))
                st->done = true;
            st->pressed = false;
            InvalidateRect(h, &st->button, FALSE);
            return 0;
        // Not passed on: the default would destroy the window here, while MessageBox does that
        // itself after the loop.
        case WM_CLOSE:
            st->done = true;
            return 0;
    }
    return DefWindowProc(h, msg, wp, lp);
}

}  // namespace platform::window

using namespace platform::window;

int MessageBox(HWND hwnd, LPCTSTR text, LPCTSTR caption, UINT type) {
    RegisterSystemClasses();
    // Has to precede the measuring, which depends on the screen's size and dpi.
    if (!EnsureDisplay(nullptr)) return 0;
    MessageBoxState st;
    st.text = text ? text : u"";
    st.type = type;
    std::u16string cap = caption ? caption : u"Error";
    if (TraceEnabled()) {
        char flags[16];
        std::snprintf(flags, sizeof flags, "0x%08X", type);
        TraceLine("{\"event\":\"messagebox\",\"caption\":" + JsonString(cap) +
                  ",\"text\":" + JsonString(st.text) + ",\"flags\":\"" + flags +
                  "\",\"owner\":" + std::to_string(hwnd.value) + "}");
    }
    int pad = Scale(8);
    int sw = S().width;
    // On a 480 pixel wide screen at 192 dpi, pad is 16 and the width min(448, 480) = 448. With an
    // icon of 48 the text starts at 80 and gets 448 - 80 - 16 = 352.
    int width = std::min(sw - 2 * pad, Scale(240));
    int icon = (type & MB_ICONMASK) ? Scale(24) : 0;
    int textX = pad + (icon ? icon + pad : 0);
    int textW = width - textX - pad;
    // Wrapped to the same width as textBox, so DrawText later breaks the lines as counted here.
    auto lines = LayoutText(st.text, textW, true);
    int textH = int(lines.size()) * FontLineHeight();
    int bw = Scale(64), bh = Scale(26);
    int bodyTop = pad;
    int contentH = std::max(icon, textH);
    st.icon = RECT{pad, bodyTop, pad + icon, bodyTop + icon};
    // Text shorter than the icon is centred beside it: 26 against 48 starts 11 lower. Taller text
    // starts level with the icon.
    st.textBox = RECT{textX, bodyTop + std::max(0, (icon - textH) / 2), textX + textW,
                      bodyTop + std::max(0, (icon - textH) / 2) + textH};
    int by = bodyTop + contentH + pad;
    st.button = RECT{(width - bw) / 2, by, (width + bw) / 2, by + bh};
    int height = CaptionHeight() + by + bh + pad;
    HWND owner = OwnerRoot(hwnd);
    HWND box = CreateWindowEx(0, kMessageBoxClass, cap.c_str(), WS_POPUP | WS_CAPTION,
                              (sw - width) / 2, std::max(0, (S().height - height) / 2), width,
                              height, owner, nullptr, nullptr, nullptr);
    if (!box) return 0;
    g_boxes[box.value] = &st;
    // An owner that was already disabled is left alone, so it is not enabled by mistake
    // afterwards.
    bool disabled = owner && IsWindowEnabled(owner);
    if (disabled) EnableWindow(owner, FALSE);
    ShowWindow(box, SW_SHOW);
    SetFocus(box);
    // The loop also ends if the box itself is destroyed, for instance along with its owner.
    RunModalLoop(
        box, [&st, box] { return st.done || !IsWindow(box); }, false);
    // The owner is enabled before the box goes, because DestroyWindow skips disabled windows when
    // it picks the next one to activate.
    if (disabled && IsWindow(owner)) EnableWindow(owner, TRUE);
    g_boxes.erase(box.value);
    DestroyWindow(box);
    if (disabled && IsWindowVisible(owner)) SetForegroundWindow(owner);
    // The answer is the same however the box was closed; 0 is returned only when it could not be
    // shown.
    return IDOK;
}
