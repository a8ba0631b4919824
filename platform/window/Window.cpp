// Windows and their handles, classes, creation hooks, creation and destruction, placement, text,
// activation and the default window procedure.
#include <atomic>
#include <cstdio>

#include "platform/com/Debug.h"
#include "platform/core/Core.h"
#include "platform/window/Internal.h"

namespace platform::window {

State& S() {
    static State* state = new State();  // lives for the process: windows may outlive statics
    return *state;
}

Window* Find(HWND hwnd) {
    if (!hwnd) return nullptr;
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.windows.find(hwnd.value);
    return it == s.windows.end() ? nullptr : it->second.get();
}

int Scale(int px96) {
    return (px96 * S().dpi + 48) / 96;
}
int CaptionHeight() {
    return Scale(20);
}
bool HasCaption(const Window* w) {
    return (w->style & WS_CAPTION) == WS_CAPTION;
}

static POINT ClientOrigin(const Window* w);

RECT WindowRectScreen(const Window* w) {
    if (w->style & WS_CHILD) {
        if (Window* p = Find(w->parent)) {
            POINT o = ClientOrigin(p);
            return Offset(w->rect, o.x, o.y);
        }
    }
    return w->rect;
}

RECT ClientRectScreen(const Window* w) {
    RECT r = WindowRectScreen(w);
    if (HasCaption(w)) r.top = std::min<LONG>(r.bottom, r.top + CaptionHeight());
    return r;
}

static POINT ClientOrigin(const Window* w) {
    RECT r = ClientRectScreen(w);
    return POINT{r.left, r.top};
}

RECT CaptionOkButton(const Window* w) {
    RECT r = WindowRectScreen(w);
    int h = CaptionHeight();
    int pad = Scale(3);
    int bw = Scale(30);
    return RECT{r.right - pad - bw, r.top + pad, r.right - pad, r.top + h - pad};
}

bool IsVisibleDeep(const Window* w) {
    while (w) {
        if (!(w->style & WS_VISIBLE)) return false;
        if (!(w->style & WS_CHILD)) return true;
        w = Find(w->parent);
    }
    return false;
}

static bool IsEnabledDeep(const Window* w) {
    while (w) {
        if (w->style & WS_DISABLED) return false;
        if (!(w->style & WS_CHILD)) return true;
        w = Find(w->parent);
    }
    return false;
}

// ---- Threads and hooks -----------------------------------------------------------------------
}  // namespace platform::window

using namespace platform::window;

DWORD GetCurrentThreadId() {
    static std::atomic<DWORD> next{1};
    thread_local DWORD id = next++;
    return id;
}

HHOOK SetWindowsHookEx(int idHook, HOOKPROC lpfn, HINSTANCE, DWORD dwThreadId) {
    if (idHook != WH_CBT || !lpfn || (dwThreadId != 0 && dwThreadId != GetCurrentThreadId())) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    static std::atomic<std::uint32_t> next{1};
    HHOOK h{next++};
    auto q = CurrentQueue();
    q->hooks.insert(q->hooks.begin(), HookRecord{h, lpfn});
    return h;
}

BOOL UnhookWindowsHookEx(HHOOK hhk) {
    auto q = CurrentQueue();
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
    if (it == q->hooks.end() || ++it == q->hooks.end()) return 0;
    return it->proc(nCode, wParam, lParam);
}

// ---- Classes -----------------------------------------------------------------------------------
static WindowClassRecord* FindClass(LPCTSTR name) {
    State& s = S();
    if (IS_INTRESOURCE(name)) {
        std::size_t atom = reinterpret_cast<std::uintptr_t>(name);
        if (atom >= 0xC000 && atom - 0xC000 < s.classes.size()) return &s.classes[atom - 0xC000];
        return nullptr;
    }
    for (auto& c : s.classes)
        if (_wcsicmp(c.name.c_str(), name) == 0) return &c;
    return nullptr;
}

ATOM RegisterClass(const WNDCLASS* wc) {
    if (!wc || !wc->lpszClassName || IS_INTRESOURCE(wc->lpszClassName) || !wc->lpfnWndProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (FindClass(wc->lpszClassName)) {
        SetLastError(1410);  // the class already exists
        return 0;
    }
    State& s = S();
    WindowClassRecord rec{std::u16string(wc->lpszClassName), *wc};
    rec.wc.lpszClassName = nullptr;
    s.classes.push_back(std::move(rec));
    return ATOM(0xC000 + s.classes.size() - 1);
}

BOOL UnregisterClass(LPCTSTR name, HINSTANCE) {
    WindowClassRecord* c = FindClass(name);
    if (!c) return FALSE;
    // Atoms are indexes, so the record stays and only loses its name and procedure.
    c->name.clear();
    c->wc.lpfnWndProc = nullptr;
    return TRUE;
}

BOOL GetClassInfo(HINSTANCE, LPCTSTR name, WNDCLASS* out) {
    RegisterSystemClasses();
    WindowClassRecord* c = FindClass(name);
    if (!c || !c->wc.lpfnWndProc || !out) return FALSE;
    *out = c->wc;
    out->lpszClassName = c->name.c_str();
    return TRUE;
}

int GetClassName(HWND hWnd, LPTSTR buf, int max) {
    Window* w = Find(hWnd);
    if (!w || !buf || max <= 0) return 0;
    return StringCchCopy(buf, std::size_t(max), w->className.c_str()) == S_OK
               ? int(w->className.size())
               : max - 1;
}

// ---- Creation and destruction ----------------------------------------------------------------
static void Unlink(Window* w) {
    State& s = S();
    if (w->style & WS_CHILD) {
        if (Window* p = Find(w->parent)) std::erase(p->children, w->hwnd);
    } else {
        std::erase(s.topLevel, w->hwnd);
    }
}

static void Free(HWND hwnd) {
    State& s = S();
    std::unique_ptr<Window> dead;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        auto it = s.windows.find(hwnd.value);
        if (it == s.windows.end()) return;
        dead = std::move(it->second);
        s.windows.erase(it);
    }
    if (s.capture == hwnd) s.capture = nullptr;
    if (s.okTarget == hwnd) s.okTarget = nullptr;
    if (s.focus == hwnd) s.focus = nullptr;
}

HWND CreateWindowEx(DWORD exStyle, LPCTSTR lpClassName, LPCTSTR lpWindowName, DWORD style, int x,
                    int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                    LPVOID param) {
    RegisterSystemClasses();
    State& s = S();
    WindowClassRecord* cls = FindClass(lpClassName);
    if (!cls || !cls->wc.lpfnWndProc) {
        SetLastError(1407);  // no such class
        return nullptr;
    }
    Window* parentWindow = Find(parent);
    if ((parent && !parentWindow) || ((style & WS_CHILD) && !parentWindow)) {
        SetLastError(1406);  // a child needs a parent
        return nullptr;
    }
    if (!EnsureDisplay(nullptr)) {
        SetLastError(ERROR_NOT_READY);
        return nullptr;
    }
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
    w->style = style & ~WS_VISIBLE;
    w->exStyle = exStyle;
    w->rect = RECT{x, y, x + std::max(0, width), y + std::max(0, height)};
    w->text = lpWindowName ? std::u16string(lpWindowName) : std::u16string();
    w->isDialog = _wcsicmp(cls->name.c_str(), kDialogClass) == 0;
    if (style & WS_CHILD) {
        w->parent = parent;
        w->id = LONG_PTR(menu.value);
    } else if (parentWindow) {
        // The owner of a top-level window is the parent's top-level ancestor.
        Window* root = parentWindow;
        while ((root->style & WS_CHILD) && Find(root->parent)) root = Find(root->parent);
        w->owner = root->hwnd;
    }
    {
        std::lock_guard<std::mutex> guard(s.lock);
        w->hwnd = HWND{s.nextHandle++};
        s.windows[w->hwnd.value] = std::move(owned);
    }
    HWND hwnd = w->hwnd;
    if (style & WS_CHILD)
        parentWindow->children.push_back(hwnd);
    else
        s.topLevel.insert(s.topLevel.begin(), hwnd);

    CREATESTRUCT cs{param, instance, menu,        parent,       height,      width,
                    y,     x,        LONG(style), lpWindowName, lpClassName, exStyle};
    auto q = CurrentQueue();
    if (!q->hooks.empty()) {
        CBT_CREATEWND cbt{&cs, HWND_TOP};
        if (q->hooks.front().proc(HCBT_CREATEWND, WPARAM(hwnd.value), LPARAM(&cbt)) != 0) {
            Unlink(w);
            Free(hwnd);
            return nullptr;
        }
    }
    if (!SendMessage(hwnd, WM_NCCREATE, 0, LPARAM(&cs))) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    if (!IsWindow(hwnd)) return nullptr;
    if (SendMessage(hwnd, WM_CREATE, 0, LPARAM(&cs)) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    if (!(w = Find(hwnd))) return nullptr;
    TraceWindow("create", w);
    RECT client{};
    GetClientRect(hwnd, &client);
    SendMessage(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(WORD(client.right), WORD(client.bottom)));
    if (!(w = Find(hwnd))) return nullptr;
    POINT origin{0, 0};
    ClientToScreen(hwnd, &origin);
    if (w->style & WS_CHILD) ScreenToClient(w->parent, &origin);
    SendMessage(hwnd, WM_MOVE, 0, MAKELPARAM(WORD(origin.x), WORD(origin.y)));
    if (!IsWindow(hwnd)) return nullptr;
    if (style & WS_VISIBLE) ShowWindow(hwnd, SW_SHOW);
    return hwnd;
}

static void SendDestroyTree(HWND h) {
    Window* w = Find(h);
    if (!w) return;
    SendMessage(h, WM_DESTROY, 0, 0);
    if (!(w = Find(h))) return;
    std::vector<HWND> kids = w->children;
    for (HWND k : kids) SendDestroyTree(k);
}

static void NcDestroyTree(HWND h) {
    Window* w = Find(h);
    if (!w) return;
    std::vector<HWND> kids = w->children;
    for (HWND k : kids) NcDestroyTree(k);
    if (!(w = Find(h))) return;
    TraceWindow("destroy", w);
    SendMessage(h, WM_NCDESTROY, 0, 0);
    if (!(w = Find(h))) return;
    Unlink(w);
    Free(h);
}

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
    for (HWND t : s.topLevel)
        if (Window* o = Find(t); o && o->owner == hwnd) owned.push_back(t);
    for (HWND t : owned) DestroyWindow(t);
    if (!(w = Find(hwnd))) return TRUE;
    MarkDestroying(w);
    RECT area = IsVisibleDeep(w) ? WindowRectScreen(w) : RECT{};
    w->style &= ~WS_VISIBLE;
    bool wasForeground = s.foreground == hwnd;
    SendDestroyTree(hwnd);
    NcDestroyTree(hwnd);
    if (!IsEmpty(area)) InvalidateScreen(area);
    if (wasForeground || !Find(s.foreground)) {
        s.foreground = nullptr;
        // The next visible, enabled top-level window takes over.
        for (HWND t : s.topLevel)
            if (Window* n = Find(t); n && (n->style & WS_VISIBLE) && !(n->style & WS_DISABLED)) {
                if (n->exStyle & WS_EX_NOACTIVATE) continue;
                ActivateWindow(t);
                break;
            }
        UpdateHost();
    }
    if (s.focus && !Find(s.focus)) s.focus = s.foreground;
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    return Find(hwnd) != nullptr;
}

// ---- Window data -------------------------------------------------------------------------------
LONG_PTR GetWindowLongPtr(HWND hwnd, int index) {
    Window* w = Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    switch (index) {
        case GWL_WNDPROC:
            return reinterpret_cast<LONG_PTR>(w->proc);
        case GWL_HINSTANCE:
            return LONG_PTR(w->instance.value);
        case GWL_HWNDPARENT:
            return LONG_PTR((w->style & WS_CHILD) ? w->parent.value : w->owner.value);
        case GWL_ID:
            return w->id;
        case GWL_STYLE:
            return LONG_PTR(LONG(w->style));
        case GWL_EXSTYLE:
            return LONG_PTR(LONG(w->exStyle));
        case GWL_USERDATA:
            return w->userData;
    }
    if (w->isDialog) {
        switch (index) {
            case DWL_MSGRESULT:
                return w->msgResult;
            case DWL_DLGPROC:
                return reinterpret_cast<LONG_PTR>(w->dlgProc);
            case DWL_USER:
                return w->dlgUser;
        }
    }
    SetLastError(1413);  // invalid index
    return 0;
}

LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value) {
    Window* w = Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    LONG_PTR old = GetWindowLongPtr(hwnd, index);
    switch (index) {
        case GWL_WNDPROC:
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

LONG GetWindowLong(HWND hwnd, int index) {
    return LONG(GetWindowLongPtr(hwnd, index));
}
LONG SetWindowLong(HWND hwnd, int index, LONG value) {
    return LONG(SetWindowLongPtr(hwnd, index, value));
}

HWND GetParent(HWND hwnd) {
    Window* w = Find(hwnd);
    if (!w) return nullptr;
    return (w->style & WS_CHILD) ? w->parent : w->owner;
}

HWND GetWindow(HWND hwnd, UINT cmd) {
    Window* w = Find(hwnd);
    if (!w) return nullptr;
    if (cmd == GW_CHILD) return w->children.empty() ? HWND{} : w->children.front();
    if (cmd == GW_OWNER) return w->owner;
    const std::vector<HWND>* list = &S().topLevel;
    if (w->style & WS_CHILD) {
        Window* p = Find(w->parent);
        if (!p) return nullptr;
        list = &p->children;
    }
    auto it = std::find(list->begin(), list->end(), hwnd);
    switch (cmd) {
        case GW_HWNDFIRST:
            return list->front();
        case GW_HWNDLAST:
            return list->back();
        case GW_HWNDNEXT:
            return (it == list->end() || it + 1 == list->end()) ? HWND{} : *(it + 1);
        case GW_HWNDPREV:
            return (it == list->begin() || it == list->end()) ? HWND{} : *(it - 1);
    }
    return nullptr;
}

HWND GetDlgItem(HWND hDlg, int id) {
    Window* w = Find(hDlg);
    if (!w) return nullptr;
    for (HWND k : w->children)
        if (Window* c = Find(k); c && c->id == id) return k;
    SetLastError(1421);  // control id not found
    return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
    Window* w = Find(hwnd);
    return (w && (w->style & WS_CHILD)) ? int(w->id) : 0;
}

// ---- Visibility and placement ------------------------------------------------------------------
void platform::window::ActivateWindow(HWND hwnd) {
    State& s = S();
    Window* w = Find(hwnd);
    while (w && (w->style & WS_CHILD)) w = Find(w->parent);
    if (!w) return;
    HWND top = w->hwnd;
    if (!s.topLevel.empty() && s.topLevel.front() != top) {
        std::erase(s.topLevel, top);
        s.topLevel.insert(s.topLevel.begin(), top);
        // Owned windows stay above their owner.
        std::vector<HWND> owned;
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
    s.foreground = top;
    if (IsWindow(old)) SendMessage(old, WM_ACTIVATE, WA_INACTIVE, LPARAM(top.value));
    if (IsWindow(top)) SendMessage(top, WM_ACTIVATE, WA_ACTIVE, LPARAM(old.value));
    Window* f = Find(s.focus);
    while (f && (f->style & WS_CHILD)) f = Find(f->parent);
    if (!f || f->hwnd != top) SetFocus(top);
    if (Window* t = Find(top)) t->ncDirty = true;
    UpdateHost();
}

BOOL ShowWindow(HWND hwnd, int cmd) {
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    bool was = (w->style & WS_VISIBLE) != 0;
    bool show = cmd != SW_HIDE;
    if (show != was) {
        SendMessage(hwnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
        if (!(w = Find(hwnd))) return was;
        if (show) w->style |= WS_VISIBLE;
        RECT area = WindowRectScreen(w);
        bool parentsVisible = (w->style & WS_CHILD) ? IsVisibleDeep(Find(w->parent)) : true;
        if (!show) w->style &= ~WS_VISIBLE;
        if (parentsVisible) InvalidateScreen(area);
    }
    if (show && !(w->style & WS_CHILD) && cmd != SW_SHOWNA && cmd != SW_SHOWNOACTIVATE &&
        !(w->exStyle & WS_EX_NOACTIVATE))
        ActivateWindow(hwnd);
    if (!show && S().foreground == hwnd) {
        S().foreground = nullptr;
        if (w->owner && IsWindowVisible(w->owner)) ActivateWindow(w->owner);
        UpdateHost();
    }
    return was ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
    Window* w = Find(hwnd);
    return w && IsVisibleDeep(w) ? TRUE : FALSE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    bool wasDisabled = (w->style & WS_DISABLED) != 0;
    if (enable)
        w->style &= ~WS_DISABLED;
    else
        w->style |= WS_DISABLED;
    if (wasDisabled == !enable) return wasDisabled;
    SendMessage(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
    return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
    Window* w = Find(hwnd);
    return w && IsEnabledDeep(w) ? TRUE : FALSE;
}

BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags) {
    State& s = S();
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    RECT old = w->rect;
    RECT r = old;
    if (!(flags & SWP_NOMOVE)) r = Offset(r, x - r.left, y - r.top);
    if (!(flags & SWP_NOSIZE)) {
        r.right = r.left + std::max(0, cx);
        r.bottom = r.top + std::max(0, cy);
    }
    bool moved = r.left != old.left || r.top != old.top;
    bool sized = (r.right - r.left) != (old.right - old.left) ||
                 (r.bottom - r.top) != (old.bottom - old.top);
    bool visible = IsVisibleDeep(w);
    RECT oldScreen = WindowRectScreen(w);
    if (!(flags & SWP_NOZORDER)) {
        std::vector<HWND>* list = &s.topLevel;
        if (w->style & WS_CHILD) list = &Find(w->parent)->children;
        std::erase(*list, hwnd);
        if (after == HWND_BOTTOM)
            list->push_back(hwnd);
        else if (after == HWND_TOP)
            list->insert(list->begin(), hwnd);
        else {
            auto it = std::find(list->begin(), list->end(), after);
            list->insert(it == list->end() ? list->begin() : it + 1, hwnd);
        }
    }
    w->rect = r;
    if (visible && !(flags & SWP_NOREDRAW) && (moved || sized || !(flags & SWP_NOZORDER))) {
        InvalidateScreen(oldScreen);
        InvalidateScreen(WindowRectScreen(w));
    }
    if (sized) {
        RECT c{};
        GetClientRect(hwnd, &c);
        SendMessage(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(WORD(c.right), WORD(c.bottom)));
    }
    if (moved && (w = Find(hwnd))) {
        POINT o{0, 0};
        ClientToScreen(hwnd, &o);
        if (w->style & WS_CHILD) ScreenToClient(w->parent, &o);
        SendMessage(hwnd, WM_MOVE, 0, MAKELPARAM(WORD(o.x), WORD(o.y)));
    }
    if (!IsWindow(hwnd)) return TRUE;
    if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
    if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int w, int h, BOOL repaint) {
    return SetWindowPos(hwnd, nullptr, x, y, w, h,
                        SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL GetClientRect(HWND hwnd, LPRECT r) {
    Window* w = Find(hwnd);
    if (!w || !r) return FALSE;
    RECT c = ClientRectScreen(w);
    *r = RECT{0, 0, c.right - c.left, c.bottom - c.top};
    return TRUE;
}

BOOL GetWindowRect(HWND hwnd, LPRECT r) {
    Window* w = Find(hwnd);
    if (!w || !r) return FALSE;
    *r = WindowRectScreen(w);
    return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* p) {
    Window* w = Find(hwnd);
    if (!w || !p) return FALSE;
    RECT c = ClientRectScreen(w);
    p->x += c.left;
    p->y += c.top;
    return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* p) {
    Window* w = Find(hwnd);
    if (!w || !p) return FALSE;
    RECT c = ClientRectScreen(w);
    p->x -= c.left;
    p->y -= c.top;
    return TRUE;
}

static HWND ChildAt(HWND hwnd, int x, int y) {
    Window* w = Find(hwnd);
    for (HWND k : w->children) {
        Window* c = Find(k);
        if (c && (c->style & WS_VISIBLE) && Contains(WindowRectScreen(c), x, y))
            return ChildAt(k, x, y);
    }
    return hwnd;
}

HWND WindowFromPoint(POINT pt) {
    for (HWND t : S().topLevel) {
        Window* w = Find(t);
        if (w && (w->style & WS_VISIBLE) && Contains(WindowRectScreen(w), pt.x, pt.y))
            return ChildAt(t, pt.x, pt.y);
    }
    return nullptr;
}

// ---- Text
// ----------------------------------------------------------------------------------------
BOOL SetWindowText(HWND hwnd, LPCTSTR text) {
    if (!IsWindow(hwnd)) return FALSE;
    return SendMessage(hwnd, WM_SETTEXT, 0, LPARAM(text ? text : u"")) ? TRUE : FALSE;
}

int GetWindowText(HWND hwnd, LPTSTR buf, int max) {
    if (!IsWindow(hwnd) || !buf || max <= 0) return 0;
    return int(SendMessage(hwnd, WM_GETTEXT, WPARAM(max), LPARAM(buf)));
}

int GetWindowTextLength(HWND hwnd) {
    if (!IsWindow(hwnd)) return 0;
    return int(SendMessage(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

BOOL SetDlgItemText(HWND hDlg, int id, LPCTSTR text) {
    HWND item = GetDlgItem(hDlg, id);
    return item ? SetWindowText(item, text) : FALSE;
}

// ---- Activation and focus
// ------------------------------------------------------------------------
BOOL SetForegroundWindow(HWND hwnd) {
    if (!IsWindow(hwnd)) return FALSE;
    ActivateWindow(hwnd);
    return TRUE;
}

HWND GetForegroundWindow() {
    return S().foreground;
}

HWND SetFocus(HWND hwnd) {
    State& s = S();
    HWND old = s.focus;
    if (hwnd && !IsWindow(hwnd)) return nullptr;
    if (old == hwnd) return old;
    s.focus = hwnd;
    if (IsWindow(old)) SendMessage(old, WM_KILLFOCUS, WPARAM(hwnd.value), 0);
    if (IsWindow(hwnd)) SendMessage(hwnd, WM_SETFOCUS, WPARAM(old.value), 0);
    return old;
}

HWND GetFocus() {
    return S().focus;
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
            std::size_t n = std::min<std::size_t>(w->text.size(), wParam - 1);
            std::copy_n(w->text.data(), n, buf);
            buf[n] = 0;
            return LRESULT(n);
        }
        case WM_GETTEXTLENGTH:
            return LRESULT(w->text.size());
        case WM_PAINT: {
            PAINTSTRUCT ps;
            BeginPaint(hwnd, &ps);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_ERASEBKGND: {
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
