// Sending a message, and what the default window procedure does with one: painting, activation,
// focus and destruction, which send messages in turn. These call each other, so they live
// together; everything below them (the window tree, the queues, painting) calls none of them.
#include "platform/com/Debug.h"
#include "platform/core/Core.h"
#include "platform/window/Internal.h"

using namespace platform::window;

// Delivers a message by calling the window's procedure directly on the owning thread, and carries
// out what follows from it: destruction, activation, focus, default replies and painting. A
// procedure may destroy any window, its own included, so a Window pointer held across SendMessage
// may be dead; the code keeps the HWND and calls Find again. Shared state such as the foreground
// and focus handles is updated before the messages that announce it. Painting runs from
// UpdateWindow through WM_PAINT to BeginPaint, which may send WM_ERASEBKGND, and EndPaint.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Window* w = Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // Windows belong to their thread; other threads post.
    ASSERT(w->threadId == GetCurrentThreadId());
    if (w->threadId != GetCurrentThreadId()) return 0;
    WNDPROC proc = w->proc;
    return proc ? proc(hwnd, msg, wParam, lParam) : DefWindowProc(hwnd, msg, wParam, lParam);
}

// WM_DESTROY goes to the parent before its children, while the records still exist, so a handler
// can still reach its child windows.
static void SendDestroyTree(HWND h) {
    Window* w = Find(h);
    if (!w) return;
    SendMessage(h, WM_DESTROY, 0, 0);
    if (!(w = Find(h))) return;
    // A copy, because a handler may change the child list during the walk.
    std::vector<HWND> kids = w->children;
    for (HWND k : kids) SendDestroyTree(k);
}

// The second pass runs the other way, children first, and frees each record after its
// WM_NCDESTROY. The child list is copied since unlinking a child edits it.
static void NcDestroyTree(HWND h) {
    Window* w = Find(h);
    if (!w) return;
    std::vector<HWND> kids = w->children;
    for (HWND k : kids) NcDestroyTree(k);
    if (!(w = Find(h))) return;
    TraceWindow("destroy", w);
    SendMessage(h, WM_NCDESTROY, 0, 0);
    if (!(w = Find(h))) return;
    UnlinkWindow(w);
    FreeWindow(h);
}

// Marks the whole tree before any message goes out, so a DestroyWindow call from a handler on one
// of these windows returns FALSE instead of starting a second pass.
static void MarkDestroying(Window* w) {
    w->destroying = true;
    for (HWND k : w->children)
        if (Window* c = Find(k)) MarkDestroying(c);
}

BOOL DestroyWindow(HWND hwnd) {
    State& s = S();
    Window* w = Find(hwnd);
    if (!w || w->destroying) return FALSE;
    if (w->threadId != GetCurrentThreadId()) {
        SetLastError(5);
        return FALSE;
    }
    // Owned windows (the menu bar of a dialog, a message box) go first.
    std::vector<HWND> owned;
    // Gathered first, since each DestroyWindow below removes entries from topLevel.
    for (HWND t : s.topLevel)
        if (Window* o = Find(t); o && o->owner == hwnd) owned.push_back(t);
    for (HWND t : owned) DestroyWindow(t);
    // A handler of an owned window may have destroyed this one already, which counts as success.
    if (!(w = Find(hwnd))) return TRUE;
    MarkDestroying(w);
    // The area must be taken while the window is still visible and has its record; it is
    // invalidated after the tree is gone, so that what lay beneath is painted.
    RECT area = IsVisibleDeep(w) ? WindowRectScreen(w) : RECT{};
    w->style &= ~WS_VISIBLE;
    bool wasForeground = s.foreground == hwnd;
    SendDestroyTree(hwnd);
    NcDestroyTree(hwnd);
    if (!IsEmpty(area)) InvalidateScreen(area);
    if (wasForeground || !Find(s.foreground)) {
        // Cleared so that ActivateWindow sees no previous window and sends no deactivation to the
        // old one.
        s.foreground = nullptr;
        // The next visible, enabled top-level window takes over.
        for (HWND t : s.topLevel)
            if (Window* n = Find(t); n && (n->style & WS_VISIBLE) && !(n->style & WS_DISABLED)) {
                if (n->exStyle & WS_EX_NOACTIVATE) continue;
                // Activation may reorder topLevel, which invalidates this loop's iterators, so the
                // break must follow at once.
                ActivateWindow(t);
                break;
            }
        UpdateHost();
    }
    // Covers a focused window that died without the foreground changing. The handle is only
    // replaced; no WM_SETFOCUS is sent.
    if (s.focus && !Find(s.focus)) s.focus = s.foreground;
    return TRUE;
}

// ---- Activation and focus ----------------------------------------------------------------------
void platform::window::ActivateWindow(HWND hwnd) {
    State& s = S();
    Window* w = Find(hwnd);
    while (w && (w->style & WS_CHILD)) w = Find(w->parent);
    if (!w) return;
    HWND top = w->hwnd;
    // Restacking is separate from activation: a foreground window that is not in front is raised
    // here, then the function returns below without messages.
    if (!s.topLevel.empty() && s.topLevel.front() != top) {
        std::erase(s.topLevel, top);
        s.topLevel.insert(s.topLevel.begin(), top);
        // Owned windows stay above their owner.
        std::vector<HWND> owned;
        // Collected first, because the next loop edits the list being read.
        for (HWND t : s.topLevel)
            if (Window* o = Find(t); o && o->owner == top) owned.push_back(t);
        for (HWND t : owned) {
            std::erase(s.topLevel, t);
            s.topLevel.insert(s.topLevel.begin(), t);
        }
        if (IsVisibleDeep(w)) InvalidateScreen(WindowRectScreen(w));
    }
    HWND old = s.foreground;
    if (old == top) return;
    // Set before the messages, so handlers see the new foreground and a nested call for the same
    // window returns early.
    s.foreground = top;
    if (IsWindow(old)) SendMessage(old, WM_ACTIVATE, WA_INACTIVE, LPARAM(top.value));
    if (IsWindow(top)) SendMessage(top, WM_ACTIVATE, WA_ACTIVE, LPARAM(old.value));
    // Focus that is already on the window or one of its descendants stays there; otherwise it
    // moves to the top-level window itself.
    Window* f = Find(s.focus);
    while (f && (f->style & WS_CHILD)) f = Find(f->parent);
    if (!f || f->hwnd != top) SetFocus(top);
    // Looked up again, as the activation and focus handlers may have destroyed it.
    if (Window* t = Find(top)) t->ncDirty = true;
    UpdateHost();
}

HWND SetFocus(HWND hwnd) {
    State& s = S();
    HWND old = s.focus;
    // A null handle is allowed and clears the focus; a dead one leaves the focus as it was.
    if (hwnd && !IsWindow(hwnd)) return nullptr;
    if (old == hwnd) return old;
    s.focus = hwnd;
    if (IsWindow(old)) SendMessage(old, WM_KILLFOCUS, WPARAM(hwnd.value), 0);
    // Checked again, since the WM_KILLFOCUS handler may have destroyed the new window.
    if (IsWindow(hwnd)) SendMessage(hwnd, WM_SETFOCUS, WPARAM(old.value), 0);
    return old;
}

// ---- The default window procedure --------------------------------------------------------------
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Window* w = Find(hwnd);
    if (!w) return 0;
    switch (msg) {
        case WM_NCCREATE:
            return TRUE;
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        case WM_SETTEXT: {
            auto text = reinterpret_cast<LPCTSTR>(lParam);
            w->text = text ? std::u16string(text) : std::u16string();
            if (HasCaption(w)) {
                w->ncDirty = true;
                if (S().foreground == hwnd) UpdateHost();
            }
            return TRUE;
        }
        case WM_GETTEXT: {
            auto buf = reinterpret_cast<LPTSTR>(lParam);
            if (!buf || wParam == 0) return 0;
            // wParam counts the terminator too: with room for 4, "Hello" is copied as "Hel" plus
            // the zero, and 3 is returned.
            std::size_t n = std::min<std::size_t>(w->text.size(), wParam - 1);
            std::copy_n(w->text.data(), n, buf);
            buf[n] = 0;
            return LRESULT(n);
        }
        case WM_GETTEXTLENGTH:
            return LRESULT(w->text.size());
        // An empty paint still matters: BeginPaint clears the update rectangle and has the
        // background erased if that was asked for.
        case WM_PAINT: {
            PAINTSTRUCT ps;
            BeginPaint(hwnd, &ps);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_ERASEBKGND: {
            // Returning 0 tells BeginPaint that nothing was erased, which it passes on as fErase
            // TRUE.
            if (!w->background) return 0;
            RECT c{};
            GetClientRect(hwnd, &c);
            FillRect(HDC{std::uint32_t(wParam)}, &c, w->background);
            return 1;
        }
        case WM_GETICON:
            return LRESULT((wParam == ICON_BIG ? w->iconBig : w->iconSmall).value);
        case WM_SETICON: {
            HICON icon{std::uint32_t(lParam)};
            HICON old;
            if (wParam == ICON_BIG)
                old = w->iconBig, w->iconBig = icon;
            else
                old = w->iconSmall, w->iconSmall = icon;
            w->ncDirty = true;
            if (S().foreground == hwnd) UpdateHost();
            return LRESULT(old.value);
        }
        case kInvalidateMessage:
            return 0;
    }
    return 0;
}

LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!proc) return 0;
    return proc(hwnd, msg, wParam, lParam);
}

// ---- Painting
// ------------------------------------------------------------------------------------
BOOL UpdateWindow(HWND hwnd) {
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    if (w->ncDirty && IsVisibleDeep(w)) PaintNonClient(w);
    if (!IsEmpty(w->update) && IsVisibleDeep(w)) {
        SendMessage(hwnd, WM_PAINT, 0, 0);
        // Ends the request even if the procedure handled WM_PAINT without calling BeginPaint.
        if ((w = Find(hwnd))) w->update = RECT{};
    }
    return TRUE;
}

HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT ps) {
    Window* w = Find(hwnd);
    if (!w || !ps) return nullptr;
    if (w->ncDirty && IsVisibleDeep(w)) PaintNonClient(w);
    RECT client = ClientRectScreen(w);
    // Saved before the fields are reset, because the clip, rcPaint and the erase step below still
    // need them.
    RECT update = w->update;
    bool erase = w->erase;
    w->update = RECT{};
    w->erase = false;
    // A hidden window gets an empty clip, so its device context exists but lets nothing be drawn.
    Region clip = IsVisibleDeep(w) ? VisibleRegion(w, true) : Region();
    clip.IntersectWith(Offset(update, client.left, client.top));
    *ps = PAINTSTRUCT{};
    ps->hdc = CreateDc(hwnd, POINT{client.left, client.top}, std::move(clip));
    ps->rcPaint = update;
    ps->fErase = FALSE;
    if (erase)
        ps->fErase = SendMessage(hwnd, WM_ERASEBKGND, WPARAM(ps->hdc.value), 0) ? FALSE : TRUE;
    return ps->hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
    if (!ps) return FALSE;
    // The flash is drawn through the paint's own device context, so it has to come before FreeDc.
    DrawFlash(hwnd, ps->hdc);
    FreeDc(ps->hdc);
    return TRUE;
}
