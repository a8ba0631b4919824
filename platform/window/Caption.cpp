// Caption bars: the small icon, the text and the OK button of each captioned window.
#include "platform/core/Core.h"
#include "platform/window/Internal.h"

namespace platform::window {

// Paints a window's caption directly on the screen, within the part of the window that is visible.
// The bar is filled first; the icon and the OK button then go over it and narrow the space left
// for the text, which is drawn last.
static constexpr COLORREF kActiveCaption = RGB(0, 82, 156);
static constexpr COLORREF kInactiveCaption = RGB(104, 118, 136);

void PaintNonClient(Window* w) {
    // Cleared before the early returns, so a window with no caption or no visible part does not
    // stay marked for painting.
    w->ncDirty = false;
    if (!HasCaption(w)) return;
    Region clip = VisibleRegion(w, false);
    if (clip.Empty()) return;
    RECT bar = WindowRectScreen(w);
    bar.bottom = std::min<LONG>(bar.bottom, bar.top + CaptionHeight());
    bool active = S().foreground == w->hwnd;
    FillScreen(clip, bar, ToPixel(active ? kActiveCaption : kInactiveCaption));
    int pad = Scale(4);
    int x = bar.left + pad;
    HICON icon = w->iconSmall ? w->iconSmall : w->iconBig;
    if (icon) {
        int is = GetSystemMetrics(SM_CXSMICON);
        int top = bar.top + (bar.bottom - bar.top - is) / 2;
        DrawIconScreen(clip, icon, RECT{x, top, x + is, top + is});
        x += is + pad;
    }
    RECT textClip = bar;
    if (w->exStyle & WS_EX_CAPTIONOKBTN) {
        RECT ok = CaptionOkButton(w);
        textClip.right = ok.left - pad;
        FillScreen(clip, ok, ToPixel(w->okPressed ? RGB(0, 48, 96) : RGB(255, 255, 255)));
        // The 2-pixel inset leaves a white frame around the button. While pressed, both fills have
        // the same colour and the frame disappears.
        RECT inner{ok.left + 2, ok.top + 2, ok.right - 2, ok.bottom - 2};
        FillScreen(
            clip, inner,
            ToPixel(w->okPressed ? RGB(0, 48, 96) : (active ? kActiveCaption : kInactiveCaption)));
        std::u16string okText = u"ok";
        int tx = ok.left + (ok.right - ok.left - TextWidth(okText)) / 2;
        int base = ok.top + (ok.bottom - ok.top - FontLineHeight()) / 2 + FontAscent();
        Region okClip = clip;
        okClip.IntersectWith(inner);
        DrawTextScreen(okClip, tx, base, okText, ToPixel(RGB(255, 255, 255)));
    }
    // Clipping a copy cuts long text off before the OK button.
    Region tclip = clip;
    tclip.IntersectWith(textClip);
    int base = bar.top + (bar.bottom - bar.top - FontLineHeight()) / 2 + FontAscent();
    DrawTextScreen(tclip, x, base, w->text, ToPixel(RGB(255, 255, 255)));
}

}  // namespace platform::window
