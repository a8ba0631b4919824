// The window tree: the window system's state, window records and their lookup, classes, geometry
// and the queries that change nothing and send nothing.
#include <atomic>

#include "platform/com/Debug.h"
#include "platform/core/Core.h"
#include "platform/window/Internal.h"

namespace platform::window {

// Keeps the records of windows and classes in one process-wide state and answers questions about
// them. Handles are turned into records by a locked map lookup, while z-order lives in separate
// lists of handles, one for the top-level windows and one in each parent, front first. A child's
// rectangle is stored relative to its parent's client area, so screen positions are worked out by
// climbing the parents. A record leaves in two steps: first it is unlinked from its list, then it
// is freed.
static POINT ClientOrigin(const Window* w);

State& S() {
    static State* state = new State();  // lives for the process: windows may outlive statics
    return *state;
}

Window* Find(HWND hwnd) {
    if (!hwnd) return nullptr;
    State& s = S();
    // The lock covers only the lookup. The pointer returned is good until FreeWindow removes the
    // record, so callers look up again after sending messages.
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.windows.find(hwnd.value);
    return it == s.windows.end() ? nullptr : it->second.get();
}

int Scale(int px96) {
    // Adding 48, half of 96, rounds to the nearest pixel: 3 at 120 dpi is 408 / 96, which gives 4
    // where plain division would give 3.
    return (px96 * S().dpi + 48) / 96;
}

int CaptionHeight() {
    return Scale(20);
}

bool HasCaption(const Window* w) {
    // WS_CAPTION consists of two bits, one of which is WS_BORDER, so both must be set; a mere
    // border is no caption.
    return (w->style & WS_CAPTION) == WS_CAPTION;
}

RECT WindowRectScreen(const Window* w) {
    if (w->style & WS_CHILD) {
        if (Window* p = Find(w->parent)) {
            // This recurses through ClientOrigin and ClientRectScreen up to the top-level window.
            // With a captioned parent at (100, 50) and a caption 20 high, a child at (10, 5) lands
            // at (110, 75).
            POINT o = ClientOrigin(p);
            return Offset(w->rect, o.x, o.y);
        }
    }
    return w->rect;
}

RECT ClientRectScreen(const Window* w) {
    RECT r = WindowRectScreen(w);
    // The top stops at the bottom edge, so a window lower than its caption gets an empty client
    // area rather than a negative height.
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
    // At 96 dpi, a window with right edge 320 and top 0 gets a button from (287, 3) to (317, 17).
    return RECT{r.right - pad - bw, r.top + pad, r.right - pad, r.top + h - pad};
}

bool IsVisibleDeep(const Window* w) {
    while (w) {
        if (!(w->style & WS_VISIBLE)) return false;
        // The climb ends at the top-level window; its owner's visibility plays no part. A child
        // whose parent is gone counts as not visible.
        if (!(w->style & WS_CHILD)) return true;
        w = Find(w->parent);
    }
    return false;
}

static bool IsEnabledDeep(const Window* w) {
    while (w) {
        // One disabled ancestor disables everything below it, though the children's own style bits
        // stay as they were.
        if (w->style & WS_DISABLED) return false;
        if (!(w->style & WS_CHILD)) return true;
        w = Find(w->parent);
    }
    return false;
}

}  // namespace platform::window

using namespace platform::window;

DWORD GetCurrentThreadId() {
    static std::atomic<DWORD> next{1};
    // Each thread draws its number at its first call and keeps it. Numbers start at 1, leaving 0
    // free to mean the calling thread in SetWindowsHookEx.
    thread_local DWORD id = next++;
    return id;
}

// ---- Classes -----------------------------------------------------------------------------------
WindowClassRecord* platform::window::FindClass(LPCTSTR name) {
    State& s = S();
    if (IS_INTRESOURCE(name)) {
        std::size_t atom = reinterpret_cast<std::uintptr_t>(name);
        // An atom is 0xC000 plus the index in the class list, so 0xC002 is the third class.
        // Unregistered classes are still found this way, so callers must check the procedure.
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
    // FindClass ignores case, so names that differ only in case clash.
    if (FindClass(wc->lpszClassName)) {
        SetLastError(1410);  // the class already exists
        return 0;
    }
    State& s = S();
    WindowClassRecord rec{std::u16string(wc->lpszClassName), *wc};
    // The caller's string may not outlive this call; the record's own copy of the name is used
    // instead.
    rec.wc.lpszClassName = nullptr;
    s.classes.push_back(std::move(rec));
    return ATOM(0xC000 + s.classes.size() - 1);
}

BOOL UnregisterClass(LPCTSTR name, HINSTANCE) {
    WindowClassRecord* c = FindClass(name);
    if (!c) return FALSE;
    // Atoms are indexes, so the record stays and only loses its name and procedure.
    c->name.clear();
    // The missing procedure is what makes CreateWindowEx and GetClassInfo refuse the class.
    // Existing windows go on working, since each holds its own copy of the procedure pointer.
    c->wc.lpfnWndProc = nullptr;
    return TRUE;
}

int GetClassName(HWND hWnd, LPTSTR buf, int max) {
    Window* w = Find(hWnd);
    if (!w || !buf || max <= 0) return 0;
    // The result leaves out the terminator, also when the name is cut: a name of six characters
    // with max 4 returns 3.
    return StringCchCopy(buf, std::size_t(max), w->className.c_str()) == S_OK
               ? int(w->className.size())
               : max - 1;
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
            // The cast through LONG extends the sign, so a style with the top bit set, such as
            // WS_POPUP, comes back negative.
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

LONG GetWindowLong(HWND hwnd, int index) {
    // Pointers lose their upper half here in a 64-bit process; procedures must be read with
    // GetWindowLongPtr.
    return LONG(GetWindowLongPtr(hwnd, index));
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
    // Siblings are the other top-level windows, or for a child the other children of its parent.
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
            // Both ends of the list give null; there is no wrapping round.
            return (it == list->end() || it + 1 == list->end()) ? HWND{} : *(it + 1);
        case GW_HWNDPREV:
            return (it == list->begin() || it == list->end()) ? HWND{} : *(it - 1);
    }
    return nullptr;
}

HWND GetDlgItem(HWND hDlg, int id) {
    Window* w = Find(hDlg);
    if (!w) return nullptr;
    // Only direct children are searched, front to back, so among equal ids the one highest in the
    // z-order wins.
    for (HWND k : w->children)
        if (Window* c = Find(k); c && c->id == id) return k;
    SetLastError(1421);  // control id not found
    return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
    Window* w = Find(hwnd);
    return (w && (w->style & WS_CHILD)) ? int(w->id) : 0;
}

BOOL IsWindowVisible(HWND hwnd) {
    Window* w = Find(hwnd);
    return w && IsVisibleDeep(w) ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
    Window* w = Find(hwnd);
    return w && IsEnabledDeep(w) ? TRUE : FALSE;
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
    // The first hit from the front is the topmost child, and the search goes on inside it. A child
    // is reached only where its parents contain the point as well, so parts sticking out of a
    // parent are not hit.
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

HWND GetForegroundWindow() {
    return S().foreground;
}

HWND GetFocus() {
    return S().focus;
}

// ---- Records leaving the tree
// --------------------------------------------------------------------
void platform::window::UnlinkWindow(Window* w) {
    // Only the z-order entry goes; the handle can still be looked up until FreeWindow is called.
    State& s = S();
    if (w->style & WS_CHILD) {
        if (Window* p = Find(w->parent)) std::erase(p->children, w->hwnd);
    } else {
        std::erase(s.topLevel, w->hwnd);
    }
}

void platform::window::FreeWindow(HWND hwnd) {
    State& s = S();
    // Declared outside the locked block so that the record is destroyed at the end of the
    // function, after the mutex is released.
    std::unique_ptr<Window> dead;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        auto it = s.windows.find(hwnd.value);
        if (it == s.windows.end()) return;
        dead = std::move(it->second);
        s.windows.erase(it);
    }
    // The shared state must not go on naming a window that no longer exists.
    if (s.capture == hwnd) s.capture = nullptr;
    if (s.okTarget == hwnd) s.okTarget = nullptr;
    if (s.focus == hwnd) s.focus = nullptr;
}
