// The dialog manager: templates, creation, modal loops and default dialog processing.
#include <cstdio>

#include "platform/core/Core.h"
#include "platform/core/Text.h"
#include "platform/window/Internal.h"

namespace platform::window {

// Turns binary dialog templates into windows and runs them, modal or modeless. Creation parses the
// template into plain structs, scales dialog units to pixels, makes the window and its controls,
// then sends WM_INITDIALOG. A modal call disables the owner and pumps messages until EndDialog has
// marked the window as ended or the window is gone. DefDlgProc offers messages to the caller's
// procedure first and applies the defaults when it returns 0. The state they share is the window
// record that Find returns, looked up again after calls into caller code because the window may be
// gone by then.
const char16_t kDialogClass[] = u"#32770";
const char16_t kMessageBoxClass[] = u"#MessageBox";

namespace {

// ---- Templates -------------------------------------------------------------------------------
struct ItemTemplate {
    DWORD style = 0;
    DWORD exStyle = 0;
    // In dialog units, relative to the dialog's client area; they become pixels only when the
    // control is created.
    short x = 0, y = 0, cx = 0, cy = 0;
    DWORD id = 0;
    std::u16string cls;
    std::u16string text;
};

struct DialogTemplate {
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    std::u16string cls;
    std::u16string caption;
    // Stands when the template lacks DS_SETFONT, and so sets the scale of the whole dialog.
    WORD pointSize = 8;
    std::u16string face;
    std::vector<ItemTemplate> items;
};

class Reader {
public:
    explicit Reader(const std::uint8_t* base) : m_base(base) {}
    WORD Word() {
        // Put together from bytes, low byte first, so the position needs no alignment: 0x34 0x12
        // gives 0x1234.
        WORD v = WORD(m_base[m_pos] | (m_base[m_pos + 1] << 8));
        m_pos += 2;
        return v;
    }
    DWORD Dword() {
        // Read in its own statement because the operands of | have no fixed order of evaluation,
        // and the low word must be taken first.
        DWORD lo = Word();
        return lo | (DWORD(Word()) << 16);
    }
    short Short() { return short(Word()); }
    std::u16string NextString() {
        std::u16string s;
        while (WORD c = Word()) s.push_back(char16_t(c));
        return s;
    }
    // A name or an ordinal (0xFFFF + WORD), returned as "#n" for ordinals.
    std::u16string NameOrOrdinal(WORD* ordinal = nullptr) {
        // Only peeks: if this is not the ordinal marker, it is already the first character of the
        // string, or the terminator of an empty one.
        WORD first = WORD(m_base[m_pos] | (m_base[m_pos + 1] << 8));
        if (first == 0xFFFF) {
            Word();
            WORD v = Word();
            if (ordinal) *ordinal = v;
            return u"#" + Utf8ToUtf16(std::to_string(v));
        }
        return NextString();
    }
    // Rounds up to a multiple of 4 counted from the template's start: 22 becomes 24, and 24 stays.
    void AlignDword() { m_pos = (m_pos + 3) & ~std::size_t(3); }
    void Skip(std::size_t n) { m_pos += n; }

private:
    const std::uint8_t* m_base;
    std::size_t m_pos = 0;
};

std::u16string ClassFromOrdinal(WORD atom) {
    switch (atom) {
        case 0x0080:
            return u"BUTTON";
        case 0x0081:
            return u"EDIT";
        case 0x0082:
            return u"STATIC";
        case 0x0083:
            return u"LISTBOX";
        case 0x0084:
            return u"SCROLLBAR";
        case 0x0085:
            return u"COMBOBOX";
    }
    return u"#" + Utf8ToUtf16(std::to_string(atom));
}

bool ParseTemplate(LPCDLGTEMPLATE t, DialogTemplate& out) {
    if (!t) return false;
    Reader r(reinterpret_cast<const std::uint8_t*>(t));
    WORD first = r.Word();
    WORD second = r.Word();
    // An extended template opens with the words 1 and 0xFFFF. In the classic form the same four
    // bytes are the style, which is why both words are read before the choice.
    bool ex = first == 1 && second == 0xFFFF;
    WORD count;
    if (ex) {
        r.Dword();  // help id
        out.exStyle = r.Dword();
        out.style = r.Dword();
    } else {
        out.style = DWORD(first) | (DWORD(second) << 16);
        out.exStyle = r.Dword();
    }
    count = r.Word();
    out.x = r.Short();
    out.y = r.Short();
    out.cx = r.Short();
    out.cy = r.Short();
    r.NameOrOrdinal();  // menu: dialogs here have none
    WORD clsOrdinal = 0;
    out.cls = r.NameOrOrdinal(&clsOrdinal);
    out.caption = r.NextString();
    if (out.style & DS_SETFONT) {
        out.pointSize = r.Word();
        if (ex) {
            r.Word();   // weight
            r.Skip(2);  // italic, charset
        }
        out.face = r.NextString();
    }
    for (WORD i = 0; i < count; ++i) {
        // Each item starts on a DWORD boundary, and the strings or extra data before it can end
        // off one.
        r.AlignDword();
        ItemTemplate item;
        if (ex) {
            r.Dword();  // help id
            item.exStyle = r.Dword();
            item.style = r.Dword();
        } else {
            item.style = r.Dword();
            item.exStyle = r.Dword();
        }
        item.x = r.Short();
        item.y = r.Short();
        item.cx = r.Short();
        item.cy = r.Short();
        // The id is 32 bits wide in the extended form and 16 in the classic one; the wrong width
        // would shift everything read after it.
        item.id = ex ? r.Dword() : r.Word();
        WORD atom = 0;
        item.cls = r.NameOrOrdinal(&atom);
        if (atom) item.cls = ClassFromOrdinal(atom);
        item.text = r.NameOrOrdinal();
        // Byte count of the item's creation data, which is stepped over and not passed to the
        // control.
        WORD extra = r.Word();
        r.Skip(extra);
        out.items.push_back(std::move(item));
    }
    return true;
}

// Pixel size of the base units for a font size: 4 horizontal dialog units span bx and 8 vertical
// ones span by. The divisor 768 is 8 points times 96 dpi, and adding 384 rounds to nearest. For 9
// points at 96 dpi, bx is 5568 / 768 = 7 and by is 11616 / 768 = 15.
void BaseUnits(WORD pointSize, int& bx, int& by) {
    // Classic 8-point base units are 6 x 13 pixels at 96 dpi.
    int dpi = S().dpi;
    int pt = pointSize ? pointSize : 8;
    bx = std::max(1, (6 * pt * dpi + 384) / 768);
    by = std::max(1, (13 * pt * dpi + 384) / 768);
}

HWND CreateFromTemplate(HINSTANCE inst, LPCDLGTEMPLATE tmpl, HWND parent, DLGPROC proc,
                        LPARAM param) {
    RegisterSystemClasses();
    DialogTemplate t;
    if (!ParseTemplate(tmpl, t)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!EnsureDisplay(nullptr)) return nullptr;
    int bx, by;
    BaseUnits(t.pointSize, bx, by);  // the dpi is known once the display is open
    int cw = t.cx * bx / 4, ch = t.cy * by / 8;
    int x = t.x * bx / 4, y = t.y * by / 8;
    // WS_CAPTION is made of two bits, so both must be set; a plain border alone does not count.
    bool caption = (t.style & WS_CAPTION) == WS_CAPTION;
    // The template gives the client height, so the caption is added on top.
    int h = ch + (caption ? CaptionHeight() : 0);
    if ((t.style & DS_CENTER) && !(t.style & WS_CHILD)) {
        x = (S().width - cw) / 2;
        y = (S().height - h) / 2;
    }
    std::u16string cls = t.cls.empty() ? std::u16string(kDialogClass) : t.cls;
    // Created hidden even if the template says visible, so that the controls and WM_INITDIALOG are
    // finished before anything shows.
    HWND dlg = CreateWindowEx(t.exStyle, cls.c_str(), t.caption.c_str(), t.style & ~WS_VISIBLE, x,
                              y, cw, h, parent, nullptr, inst, reinterpret_cast<LPVOID>(param));
    if (!dlg) return nullptr;
    if (Window* w = Find(dlg)) {
        // The dialog procedure takes over from here: its first message is WM_INITDIALOG.
        w->isDialog = true;
        w->dlgProc = proc;
        w->baseX = bx;
        w->baseY = by;
    }
    for (const ItemTemplate& item : t.items) {
        HWND c =
            CreateWindowEx(item.exStyle, item.cls.c_str(), item.text.c_str(), item.style | WS_CHILD,
                           item.x * bx / 4, item.y * by / 8, item.cx * bx / 4, item.cy * by / 8,
                           dlg, HMENU{item.id}, inst, nullptr);
        if (!c) {
            // One control that fails takes the whole dialog with it, before WM_INITDIALOG is sent.
            DestroyWindow(dlg);
            return nullptr;
        }
    }
    // The first child that is a tab stop and not disabled; WM_INITDIALOG gets it as wParam.
    HWND focus{};
    if (Window* w = Find(dlg))
        for (HWND k : w->children)
            if (Window* c = Find(k); c && (c->style & WS_TABSTOP) && !(c->style & WS_DISABLED)) {
                focus = k;
                break;
            }
    LRESULT r = SendMessage(dlg, WM_INITDIALOG, WPARAM(focus.value), param);
    Window* w = Find(dlg);
    if (!w) return nullptr;
    // A nonzero answer asks for the default focus; zero means the procedure has placed the focus
    // itself.
    if (r) SetFocus(focus ? focus : dlg);
    // A procedure that calls EndDialog during WM_INITDIALOG never gets its dialog shown.
    if ((t.style & WS_VISIBLE) && !w->dialogEnded) ShowWindow(dlg, SW_SHOW);
    return dlg;
}

}  // namespace

// Climbs from a child window to the first window without WS_CHILD, since that is the one a modal
// dialog has to disable. Null if the chain breaks.
HWND OwnerRoot(HWND h) {
    Window* w = Find(h);
    while (w && (w->style & WS_CHILD)) w = Find(w->parent);
    return w ? w->hwnd : HWND{};
}

bool RunModalLoop(HWND hwnd, const std::function<bool()>& done, bool dialogMessages) {
    // Tested before each wait, so a dialog ended during its creation pumps no message at all.
    while (!done()) {
        MSG m;
        BOOL r = GetMessage(&m, nullptr, 0, 0);
        if (r == 0) {
            // Posted again so that the loop outside this one also sees the quit and ends.
            PostQuitMessage(int(m.wParam));
            return false;
        }
        if (r < 0) return false;
        if (dialogMessages && IsWindow(hwnd) && IsDialogMessage(hwnd, &m)) continue;
        TranslateMessage(&m);
        DispatchMessage(&m);
    }
    return true;
}

}  // namespace platform::window

using namespace platform::window;

static LPCDLGTEMPLATE TemplateResource(HINSTANCE inst, LPCTSTR name) {
    HRSRC r = FindResource(inst, name, RT_DIALOG);
    if (!r) return nullptr;
    return static_cast<LPCDLGTEMPLATE>(LockResource(LoadResource(inst, r)));
}

HWND CreateDialogParam(HINSTANCE inst, LPCTSTR name, HWND parent, DLGPROC proc, LPARAM param) {
    LPCDLGTEMPLATE t = TemplateResource(inst, name);
    return t ? CreateFromTemplate(inst, t, parent, proc, param) : HWND{};
}

INT_PTR DialogBoxIndirectParam(HINSTANCE inst, LPCDLGTEMPLATE tmpl, HWND parent, DLGPROC proc,
                               LPARAM param) {
    HWND owner = OwnerRoot(parent);
    HWND dlg = CreateFromTemplate(inst, tmpl, parent, proc, param);
    if (!dlg) return -1;
    // Remembers whether this call did the disabling: an owner already disabled, say by an outer
    // modal dialog, must stay so afterwards.
    bool disabled = owner && IsWindowEnabled(owner);
    if (disabled) EnableWindow(owner, FALSE);
    RunModalLoop(
        dlg,
        [dlg] {
            Window* w = Find(dlg);
            return !w || w->dialogEnded;
        },
        true);
    Window* w = Find(dlg);
    // A window destroyed without EndDialog counts as cancelled.
    INT_PTR result = w ? w->dialogResult : IDCANCEL;
    // Comes before DestroyWindow, so that the owner can already take activation when the dialog
    // goes away.
    if (disabled && IsWindow(owner)) EnableWindow(owner, TRUE);
    if (w) DestroyWindow(dlg);
    if (disabled && IsWindowVisible(owner)) SetForegroundWindow(owner);
    return result;
}

INT_PTR DialogBoxParam(HINSTANCE inst, LPCTSTR name, HWND parent, DLGPROC proc, LPARAM param) {
    LPCDLGTEMPLATE t = TemplateResource(inst, name);
    if (!t) return -1;
    return DialogBoxIndirectParam(inst, t, parent, proc, param);
}

BOOL EndDialog(HWND dlg, INT_PTR result) {
    Window* w = Find(dlg);
    if (!w || !w->isDialog) return FALSE;
    // Only marks and hides. The modal loop notices the mark after the current message and its
    // caller destroys the window, so the procedure can go on using the handle until it returns.
    w->dialogEnded = true;
    w->dialogResult = result;
    ShowWindow(dlg, SW_HIDE);
    return TRUE;
}

LRESULT DefDlgProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    Window* w = Find(dlg);
    if (!w) return 0;
    if (DLGPROC proc = w->dlgProc) {
        // Reset for each message, so a procedure that handles one without storing a result answers
        // 0.
        w->msgResult = 0;
        INT_PTR r = proc(dlg, msg, wp, lp);
        // Returned directly, because CreateFromTemplate reads this value to decide about the
        // focus.
        if (msg == WM_INITDIALOG) return r;
        if (r) {
            w = Find(dlg);
            return w ? w->msgResult : 0;
        }
        if (!(w = Find(dlg))) return 0;
    }
    switch (msg) {
        case WM_CLOSE:
            // Closing becomes a cancel command, which leaves it to the dialog procedure whether
            // the dialog ends.
            SendMessage(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            return 0;
        case WM_INITDIALOG:
            return 0;
    }
    return DefWindowProc(dlg, msg, wp, lp);
}

static bool IsSelfOrDescendant(HWND root, HWND h) {
    Window* w = Find(h);
    while (w) {
        if (w->hwnd == root) return true;
        // Stops at the first window that is not a child, so a popup owned by the dialog is not
        // part of it.
        w = (w->style & WS_CHILD) ? Find(w->parent) : nullptr;
    }
    return false;
}

BOOL IsDialogMessage(HWND dlg, LPMSG msg) {
    if (!msg || !IsWindow(dlg) || !IsSelfOrDescendant(dlg, msg->hwnd)) return FALSE;
    if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) {
        // Enter and Escape become the OK and Cancel commands whichever control has the focus.
        int id = msg->wParam == VK_RETURN ? IDOK : IDCANCEL;
        SendMessage(dlg, WM_COMMAND, MAKEWPARAM(WORD(id), BN_CLICKED), 0);
        return TRUE;
    }
    if (msg->message == WM_CHAR && (msg->wParam == u'\r' || msg->wParam == 0x1B)) return TRUE;
    TranslateMessage(msg);
    DispatchMessage(msg);
    // The message has been dispatched here, so the caller must not dispatch it a second time.
    return TRUE;
}

BOOL MapDialogRect(HWND dlg, LPRECT r) {
    Window* w = Find(dlg);
    if (!w || !r) return FALSE;
    int bx = w->baseX, by = w->baseY;
    // Without stored base units the 8-point ones are used. With 6 by 13, a left of 4 becomes 6 and
    // a top of 8 becomes 13.
    if (!bx) BaseUnits(8, bx, by);
    *r = RECT{r->left * bx / 4, r->top * by / 8, r->right * bx / 4, r->bottom * by / 8};
    return TRUE;
}

LONG GetDialogBaseUnits() {
    int bx, by;
    BaseUnits(8, bx, by);
    // Horizontal unit in the low word, vertical in the high word, for 8 points and not for any one
    // dialog's font.
    return LONG(MAKELPARAM(WORD(bx), WORD(by)));
}
