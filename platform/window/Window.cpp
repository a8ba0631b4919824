// Changing windows: creation hooks, creation, visibility and placement, window data, text and
// the foreground window. Destruction, activation and focus are with sending, in Message.cpp.
#include <atomic>

#include "platform/com/Debug.h"
#include "platform/core/Core.h"
#include "platform/window/Internal.h"

using namespace platform::window;

// ---- Threads and hooks -----------------------------------------------------------------------

HHOOK SetWindowsHookEx(int idHook, HOOKPROC lpfn, HINSTANCE, DWORD dwThreadId) {
    // Only a WH_CBT hook for the calling thread is taken. A thread id of 0 passes too, and the
    // record still goes into the caller's own queue.
    if (idHook != WH_CBT || !lpfn || (dwThreadId != 0 && dwThreadId != GetCurrentThreadId())) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Counting starts at 1, so the first handles differ from the null one that reports failure.
    static std::atomic<std::uint32_t> next{1};
    HHOOK h{next++};
    auto q = CurrentQueue();
    // The newest hook goes to the front: CreateWindowEx calls only the front one, and
    // CallNextHookEx steps from there to older ones.
    q->hooks.insert(q->hooks.begin(), HookRecord{h, lpfn});
    return h;
}

BOOL UnhookWindowsHookEx(HHOOK hhk) {
    auto q = CurrentQueue();
    // The search covers the calling thread's queue alone, so a handle set on another thread gives
    // FALSE.
    auto it = std::find_if(q->hooks.begin(), q->hooks.end(),
                           [&](const HookRecord& r) { return r.handle == hhk; });
    if (it == q->hooks.end()) return FALSE;
    q->hooks.erase(it);
    return TRUE;
}

LRESULT CallNextHookEx(HHOOK hhk, int nCode, WPARAM wParam, LPARAM lParam) {
    auto q = CurrentQueue();
    auto it = std::find_if(q->hooks.begin(), q->hooks.end(),
                           [&](const HookRecord& r) { return r.handle == hhk; });
    // The step happens inside the test: an unknown handle and the oldest hook both end here with
    // 0, which CreateWindowEx reads as leave to go on.
    if (it == q->hooks.end() || ++it == q->hooks.end()) return 0;
    return it->proc(nCode, wParam, lParam);
}

BOOL GetClassInfo(HINSTANCE, LPCTSTR name, WNDCLASS* out) {
    RegisterSystemClasses();
    WindowClassRecord* c = FindClass(name);
    // An unregistered class can still be found by its atom, but it has no procedure and counts as
    // missing.
    if (!c || !c->wc.lpfnWndProc || !out) return FALSE;
    *out = c->wc;
    // RegisterClass nulls this pointer in the stored record, so it is filled from the record's own
    // string. The caller gets a pointer into the record, not a copy.
    out->lpszClassName = c->name.c_str();
    return TRUE;
}

HWND CreateWindowEx(DWORD exStyle, LPCTSTR lpClassName, LPCTSTR lpWindowName, DWORD style, int x,
                    int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                    LPVOID param) {
    // The record is entered in the map and the z-order before any hook or message runs, so
    // handlers can use the handle. Each of them may also destroy the window, which is why it is
    // looked up again between the steps below.
    RegisterSystemClasses();
    State& s = S();
    WindowClassRecord* cls = FindClass(lpClassName);
    if (!cls || !cls->wc.lpfnWndProc) {
        SetLastError(1407);  // no such class
        return nullptr;
    }
    Window* parentWindow = Find(parent);
    // A non-null parent that is no window fails for top-level windows too, since it would have
    // become the owner.
    if ((parent && !parentWindow) || ((style & WS_CHILD) && !parentWindow)) {
        SetLastError(1406);  // a child needs a parent
        return nullptr;
    }
    if (!EnsureDisplay(nullptr)) {
        SetLastError(ERROR_NOT_READY);
        return nullptr;
    }
    // The default mark in x settles y as well, and the one in width settles height; a mark in y or
    // height alone is not looked at.
    if (x == CW_USEDEFAULT) x = 0, y = 0;
    if (width == CW_USEDEFAULT) width = s.width, height = s.height;

    auto owned = std::make_unique<Window>();
    Window* w = owned.get();
    w->threadId = GetCurrentThreadId();
    w->queue = CurrentQueue();
    w->className = cls->name;
    w->proc = cls->wc.lpfnWndProc;
    w->background = cls->wc.hbrBackground;
    w->instance = instance;
    // The visible bit is held back until the end, so that ShowWindow finds a real change and sends
    // WM_SHOWWINDOW.
    w->style = style & ~WS_VISIBLE;
    w->exStyle = exStyle;
    // Negative sizes become empty: x 10 with width -5 gives left 10 and right 10. For a child
    // these are coordinates in the parent's client area.
    w->rect = RECT{x, y, x + std::max(0, width), y + std::max(0, height)};
    w->text = lpWindowName ? std::u16string(lpWindowName) : std::u16string();
    w->isDialog = _wcsicmp(cls->name.c_str(), kDialogClass) == 0;
    if (style & WS_CHILD) {
        w->parent = parent;
        // For a child the menu argument carries the control id that GetDlgItem looks for.
        w->id = LONG_PTR(menu.value);
    } else if (parentWindow) {
        // The owner of a top-level window is the parent's top-level ancestor.
        Window* root = parentWindow;
        while ((root->style & WS_CHILD) && Find(root->parent)) root = Find(root->parent);
        w->owner = root->hwnd;
    }
    {
        // Find takes this same non-recursive mutex, so the block must end before anything below
        // looks up a window. Moving the owner into the map leaves w valid, as the record itself
        // does not move.
        std::lock_guard<std::mutex> guard(s.lock);
        w->hwnd = HWND{s.nextHandle++};
        s.windows[w->hwnd.value] = std::move(owned);
    }
    HWND hwnd = w->hwnd;
    // A new child goes behind its siblings, while a new top-level window goes in front of the
    // others; the front of a list is the top of the z-order.
    if (style & WS_CHILD)
        parentWindow->children.push_back(hwnd);
    else
        s.topLevel.insert(s.topLevel.begin(), hwnd);

    // The structure carries the caller's style, in which WS_VISIBLE may still be set although the
    // record lacks it.
    CREATESTRUCT cs{param, instance, menu,        parent,       height,      width,
                    y,     x,        LONG(style), lpWindowName, lpClassName, exStyle};
    auto q = CurrentQueue();
    if (!q->hooks.empty()) {
        CBT_CREATEWND cbt{&cs, HWND_TOP};
        if (q->hooks.front().proc(HCBT_CREATEWND, WPARAM(hwnd.value), LPARAM(&cbt)) != 0) {
            // A non-zero answer from the hook cancels creation before any message was sent, so the
            // record is removed directly rather than through DestroyWindow. Unlinking comes first
            // because it reads the record that FreeWindow deletes.
            UnlinkWindow(w);
            FreeWindow(hwnd);
            return nullptr;
        }
    }
    if (!SendMessage(hwnd, WM_NCCREATE, 0, LPARAM(&cs))) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    if (!IsWindow(hwnd)) return nullptr;
    // The two messages refuse differently: WM_NCCREATE by returning 0, WM_CREATE by returning -1.
    if (SendMessage(hwnd, WM_CREATE, 0, LPARAM(&cs)) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    // The handlers may have freed the record, so the old pointer must not be used before this
    // lookup.
    if (!(w = Find(hwnd))) return nullptr;
    TraceWindow("create", w);
    RECT client{};
    GetClientRect(hwnd, &client);
    SendMessage(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(WORD(client.right), WORD(client.bottom)));
    if (!(w = Find(hwnd))) return nullptr;
    POINT origin{0, 0};
    ClientToScreen(hwnd, &origin);
    // WM_MOVE reports the client origin, relative to the parent's client area for a child. A
    // captioned child at (10, 20) with a caption 20 high reports (10, 40).
    if (w->style & WS_CHILD) ScreenToClient(w->parent, &origin);
    SendMessage(hwnd, WM_MOVE, 0, MAKELPARAM(WORD(origin.x), WORD(origin.y)));
    if (!IsWindow(hwnd)) return nullptr;
    // This tests the caller's style, because the bit was removed from the record above.
    if (style & WS_VISIBLE) ShowWindow(hwnd, SW_SHOW);
    return hwnd;
}

LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value) {
    Window* w = Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // The old value is read before the switch changes it; every successful case returns it.
    LONG_PTR old = GetWindowLongPtr(hwnd, index);
    switch (index) {
        case GWL_WNDPROC:
            // A null procedure is refused and the present one stays, since messages need something
            // to call.
            if (!value) return 0;
            w->proc = reinterpret_cast<WNDPROC>(value);
            return old;
        case GWL_HINSTANCE:
            w->instance = HINSTANCE{std::uint32_t(value)};
            return old;
        case GWL_ID:
            w->id = value;
            return old;
        case GWL_USERDATA:
            w->userData = value;
            return old;
        case GWL_STYLE: {
            // These two bits keep their present values whatever the caller passes. Visibility
            // changes through ShowWindow, and WS_CHILD decides which z-order list holds the
            // window, so flipping it here would leave the window in the wrong list.
            DWORD keep = w->style & (WS_VISIBLE | WS_CHILD);
            w->style = (DWORD(value) & ~(WS_VISIBLE | WS_CHILD)) | keep;
            if (IsVisibleDeep(w)) InvalidateScreen(WindowRectScreen(w));
            return old;
        }
        case GWL_EXSTYLE:
            w->exStyle = DWORD(value);
            w->ncDirty = true;
            return old;
    }
    if (w->isDialog) {
        switch (index) {
            case DWL_MSGRESULT:
                w->msgResult = value;
                return old;
            case DWL_DLGPROC:
                w->dlgProc = reinterpret_cast<DLGPROC>(value);
                return old;
            case DWL_USER:
                w->dlgUser = value;
                return old;
        }
    }
    SetLastError(1413);
    return 0;
}

LONG SetWindowLong(HWND hwnd, int index, LONG value) {
    return LONG(SetWindowLongPtr(hwnd, index, value));
}

BOOL ShowWindow(HWND hwnd, int cmd) {
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    bool was = (w->style & WS_VISIBLE) != 0;
    bool show = cmd != SW_HIDE;
    if (show != was) {
        // The message goes out while the style still holds the old state, and its handler may
        // destroy the window, hence the new lookup.
        SendMessage(hwnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
        if (!(w = Find(hwnd))) return was;
        if (show) w->style |= WS_VISIBLE;
        RECT area = WindowRectScreen(w);
        // Under a hidden parent only the bit changes; nothing on the screen does, so nothing is
        // invalidated.
        bool parentsVisible = (w->style & WS_CHILD) ? IsVisibleDeep(Find(w->parent)) : true;
        if (!show) w->style &= ~WS_VISIBLE;
        if (parentsVisible) InvalidateScreen(area);
    }
    // This stands outside the change test: showing a window that is already visible still
    // activates it.
    if (show && !(w->style & WS_CHILD) && cmd != SW_SHOWNA && cmd != SW_SHOWNOACTIVATE &&
        !(w->exStyle & WS_EX_NOACTIVATE))
        ActivateWindow(hwnd);
    // Hiding the foreground window hands activation to its owner, if there is a visible one;
    // otherwise no window is left in the foreground here.
    if (!show && S().foreground == hwnd) {
        S().foreground = nullptr;
        if (w->owner && IsWindowVisible(w->owner)) ActivateWindow(w->owner);
        UpdateHost();
    }
    return was ? TRUE : FALSE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    bool wasDisabled = (w->style & WS_DISABLED) != 0;
    if (enable)
        w->style &= ~WS_DISABLED;
    else
        w->style |= WS_DISABLED;
    // The window is already in the state asked for, so no WM_ENABLE is sent. Enabling an enabled
    // window, for example, compares false with false and returns FALSE.
    if (wasDisabled == !enable) return wasDisabled;
    SendMessage(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
    return wasDisabled ? TRUE : FALSE;
}

BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags) {
    State& s = S();
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    RECT old = w->rect;
    RECT r = old;
    // The move keeps the size, and the size below is then measured from the moved corner, so the
    // two flags work independently.
    if (!(flags & SWP_NOMOVE)) r = Offset(r, x - r.left, y - r.top);
    if (!(flags & SWP_NOSIZE)) {
        r.right = r.left + std::max(0, cx);
        r.bottom = r.top + std::max(0, cy);
    }
    bool moved = r.left != old.left || r.top != old.top;
    bool sized = (r.right - r.left) != (old.right - old.left) ||
                 (r.bottom - r.top) != (old.bottom - old.top);
    bool visible = IsVisibleDeep(w);
    // Taken before the new rectangle is stored, so that the area the window leaves is redrawn too.
    RECT oldScreen = WindowRectScreen(w);
    if (!(flags & SWP_NOZORDER)) {
        std::vector<HWND>* list = &s.topLevel;
        if (w->style & WS_CHILD) list = &Find(w->parent)->children;
        // The window leaves the list before the place is searched, so no handle appears twice and
        // the position found stays valid for the insertion.
        std::erase(*list, hwnd);
        if (after == HWND_BOTTOM)
            list->push_back(hwnd);
        else if (after == HWND_TOP)
            list->insert(list->begin(), hwnd);
        else {
            // The window goes directly behind `after`: in A, B, C, placing C after A gives A, C,
            // B. If `after` is not in this list, the window goes to the front.
            auto it = std::find(list->begin(), list->end(), after);
            list->insert(it == list->end() ? list->begin() : it + 1, hwnd);
        }
    }
    w->rect = r;
    // A change of z-order alone also repaints, since it can change what covers what.
    if (visible && !(flags & SWP_NOREDRAW) && (moved || sized || !(flags & SWP_NOZORDER))) {
        InvalidateScreen(oldScreen);
        InvalidateScreen(WindowRectScreen(w));
    }
    if (sized) {
        RECT c{};
        GetClientRect(hwnd, &c);
        SendMessage(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(WORD(c.right), WORD(c.bottom)));
    }
    // The WM_SIZE handler may have destroyed the window, so it is looked up before WM_MOVE.
    if (moved && (w = Find(hwnd))) {
        POINT o{0, 0};
        ClientToScreen(hwnd, &o);
        if (w->style & WS_CHILD) ScreenToClient(w->parent, &o);
        SendMessage(hwnd, WM_MOVE, 0, MAKELPARAM(WORD(o.x), WORD(o.y)));
    }
    // A window destroyed by its own handlers still counts as success, but must not be shown or
    // hidden.
    if (!IsWindow(hwnd)) return TRUE;
    if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
    if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int w, int h, BOOL repaint) {
    // The null `after` is never looked at, because SWP_NOZORDER is set.
    return SetWindowPos(hwnd, nullptr, x, y, w, h,
                        SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

// ---- Text
// ----------------------------------------------------------------------------------------
BOOL SetWindowText(HWND hwnd, LPCTSTR text) {
    if (!IsWindow(hwnd)) return FALSE;
    // The text travels as a message, so the window's procedure decides what to do with it; null is
    // sent as an empty string.
    return SendMessage(hwnd, WM_SETTEXT, 0, LPARAM(text ? text : u"")) ? TRUE : FALSE;
}

int GetWindowText(HWND hwnd, LPTSTR buf, int max) {
    // A negative max must stop here, because as an unsigned WPARAM it would turn into a huge
    // buffer size.
    if (!IsWindow(hwnd) || !buf || max <= 0) return 0;
    return int(SendMessage(hwnd, WM_GETTEXT, WPARAM(max), LPARAM(buf)));
}

int GetWindowTextLength(HWND hwnd) {
    if (!IsWindow(hwnd)) return 0;
    return int(SendMessage(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

BOOL SetDlgItemText(HWND hDlg, int id, LPCTSTR text) {
    HWND item = GetDlgItem(hDlg, id);
    // Only direct children of hDlg are found; for a missing id GetDlgItem has set the last error.
    return item ? SetWindowText(item, text) : FALSE;
}

// ---- Activation and focus
// ------------------------------------------------------------------------
BOOL SetForegroundWindow(HWND hwnd) {
    if (!IsWindow(hwnd)) return FALSE;
    ActivateWindow(hwnd);
    // TRUE says only that the window existed, not that it became the foreground window.
    return TRUE;
}
