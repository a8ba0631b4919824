// The message loop: retrieval with the display's input, synthesised WM_PAINT and presentation,
// dispatch, and the routing of taps, keys and the close request.
#include <atomic>
#include <chrono>

#include "platform/com/Debug.h"
#include "platform/core/Core.h"
#include "platform/core/FolderListing.h"
#include "platform/window/Internal.h"
#include "platform/window/Testing.h"

namespace platform::window {

static HWND CloseTarget();

static bool MatchesFilter(const MSG& m, HWND hwnd, UINT lo, UINT hi) {
    if (hwnd && m.hwnd != hwnd) {
        // The filter takes the window's children as well.
        Window* w = Find(m.hwnd);
        while (w && w->hwnd != hwnd) w = (w->style & WS_CHILD) ? Find(w->parent) : nullptr;
        if (!w) return false;
    }
    if (lo == 0 && hi == 0) return true;
    return m.message >= lo && m.message <= hi;
}

static DWORD Now() {
    using namespace std::chrono;
    return DWORD(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

static std::atomic<int> g_blockedWaits{0};

// Counts a thread as blocked for the length of its wait.
struct BlockedWait {
    BlockedWait() { ++g_blockedWaits; }
    ~BlockedWait() { --g_blockedWaits; }
    BlockedWait(const BlockedWait&) = delete;
    BlockedWait& operator=(const BlockedWait&) = delete;
};

// Pulls the display's pending input into messages; true when there was any.
static bool PumpInput() {
    State& s = S();
    if (!s.display || s.displayThread != GetCurrentThreadId()) return false;
    display::InputEvent e;
    bool any = false;
    for (;;) {
        if (!s.display) break;
        const bool got = s.display->PollEvent(e);
        // The driver may have moved the screen (the host window changed size).
        s.screen = s.display->Screen();
        if (!got) break;
        ProcessInput(e);
        any = true;
    }
    // After the input that came before it (taps already made must count). A request that comes
    // before there is a window to close waits for one.
    if (s.closeRequested.load() && CloseTarget() && s.closeRequested.exchange(false)) {
        s.ending = true;
        s.endingTarget = CloseTarget();
        ProcessInput(display::InputEvent{display::InputEvent::Kind::Close});
        any = true;
    } else if (s.ending && !Find(s.endingTarget) && CloseTarget()) {
        // The window the request closed is gone and another has come up in its place (the
        // dialog after a message box it was showing): it is closed as well, so that the program
        // ends as asked, by its own orderly path.
        s.endingTarget = CloseTarget();
        ProcessInput(display::InputEvent{display::InputEvent::Kind::Close});
        any = true;
    }
    return any;
}

// A window of this thread with something to paint: the non-client part is drawn at once; a
// window with an invalid client area yields WM_PAINT.
static bool FindPaint(HWND filter, MSG* out) {
    State& s = S();
    DWORD me = GetCurrentThreadId();
    if (s.displayThread == me) PaintDesktop();
    // The list's storage is kept from one look to the next, so a frame's paint allocates nothing
    // here; a nested look (a modal loop run from a paint) gets a fresh one.
    thread_local std::vector<HWND> spare;
    struct Borrowed {
        std::vector<HWND> list;
        explicit Borrowed(std::vector<HWND>& from) : list(std::move(from)) { list.clear(); }
        ~Borrowed() { spare = std::move(list); }
    } borrowed(spare);
    std::vector<HWND>& all = borrowed.list;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        for (auto& [v, w] : s.windows)
            if (w->threadId == me) all.push_back(w->hwnd);
    }
    for (HWND h : all) {
        Window* w = Find(h);
        if (!w) continue;
        if (!IsVisibleDeep(w)) {
            w->update = RECT{};
            w->ncDirty = false;
            continue;
        }
        if (w->ncDirty) PaintNonClient(w);
        if (IsEmpty(w->update)) continue;
        MSG m{h, WM_PAINT, 0, 0, Now(), {}};
        if (!MatchesFilter(m, filter, 0, 0)) continue;
        *out = m;
        return true;
    }
    return false;
}

static BOOL Retrieve(LPMSG msg, HWND hwnd, UINT lo, UINT hi, UINT remove, bool wait) {
    auto q = CurrentQueue();
    State& s = S();
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(q->mutex);
            q->wake = false;
            for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
                if (!MatchesFilter(*it, hwnd, lo, hi)) continue;
                *msg = *it;
                if (remove & PM_REMOVE) q->posted.erase(it);
                return TRUE;
            }
        }
        if (PumpInput()) continue;
        {
            std::lock_guard<std::mutex> guard(q->mutex);
            if (q->quit) {
                *msg = MSG{nullptr, WM_QUIT, WPARAM(q->quitCode), 0, Now(), {}};
                if (remove & PM_REMOVE) q->quit = false;
                return TRUE;
            }
        }
        if ((lo == 0 && hi == 0) || (WM_PAINT >= lo && WM_PAINT <= hi)) {
            if (FindPaint(hwnd, msg)) return TRUE;
        }
        bool displayThread = s.display && s.displayThread == GetCurrentThreadId();
        if (displayThread) Present();
        if (!wait) return FALSE;
        if (displayThread) {
            // A post that came after the first look must not be slept through: its wake-up may
            // already have been taken with the input events above.
            {
                std::lock_guard<std::mutex> guard(q->mutex);
                if (q->wake || q->quit || !q->posted.empty()) continue;
            }
            // A flash that ends is a repaint to make, at its time.
            const int untilFlashEnds = FlashesDue();
            if (untilFlashEnds == 0) continue;
            BlockedWait blocked;
            s.display->Wait(untilFlashEnds);
        } else {
            std::unique_lock<std::mutex> lock(q->mutex);
            BlockedWait blocked;
            q->cv.wait(lock, [&] { return q->wake || q->quit || !q->posted.empty(); });
        }
    }
}

// ---- Input routing
// -------------------------------------------------------------------------------
static HWND RootOf(HWND h) {
    Window* w = Find(h);
    while (w && (w->style & WS_CHILD)) w = Find(w->parent);
    return w ? w->hwnd : HWND{};
}

static LPARAM ClientPoint(HWND h, int x, int y) {
    POINT p{x, y};
    ScreenToClient(h, &p);
    return MAKELPARAM(WORD(SHORT(p.x)), WORD(SHORT(p.y)));
}

// A registered key goes to its window, enabled or not as a tap would find it; true when taken.
static bool DeliverHotKey(UINT vk, bool up) {
    for (const HotKey& k : S().hotKeys) {
        if (k.vk != vk || (k.modifiers & (MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_WIN)) ||
            !Find(k.hwnd))
            continue;
        if (!IsWindowEnabled(k.hwnd)) return true;
        if (up && !(k.modifiers & MOD_KEYUP)) return true;
        PostMessage(k.hwnd, WM_HOTKEY, WPARAM(k.id),
                    MAKELPARAM(WORD((k.modifiers & ~MOD_KEYUP) | (up ? MOD_KEYUP : 0)), WORD(vk)));
        return true;
    }
    return false;
}

// The window the host's close request goes to: the foreground window, else the first visible
// top-level window; null while there is none.
static HWND CloseTarget() {
    State& s = S();
    if (Find(s.foreground)) return s.foreground;
    for (HWND t : s.topLevel)
        if (Window* w = Find(t); w && (w->style & WS_VISIBLE)) return t;
    return nullptr;
}

void ProcessInput(const display::InputEvent& e) {
    State& s = S();
    using K = display::InputEvent::Kind;
    switch (e.kind) {
        case K::TapDown: {
            HWND target = WindowFromPoint(POINT{e.x, e.y});
            s.capture = nullptr;
            s.okTarget = nullptr;
            if (!target) return;
            HWND root = RootOf(target);
            Window* r = Find(root);
            if (!r || !IsWindowEnabled(target)) return;  // a modal owner ignores taps
            if (root != s.foreground && !(r->exStyle & WS_EX_NOACTIVATE)) ActivateWindow(root);
            if ((r->exStyle & WS_EX_CAPTIONOKBTN) && HasCaption(r) &&
                Contains(CaptionOkButton(r), e.x, e.y)) {
                s.okTarget = root;
                r->okPressed = true;
                r->ncDirty = true;
                return;
            }
            if (Window* w = Find(target); w && !Contains(ClientRectScreen(w), e.x, e.y))
                return;  // caption
            s.capture = target;
            PostMessage(target, WM_LBUTTONDOWN, 1, ClientPoint(target, e.x, e.y));
            return;
        }
        case K::TapMove:
            if (Find(s.capture))
                PostMessage(s.capture, WM_MOUSEMOVE, 1, ClientPoint(s.capture, e.x, e.y));
            return;
        case K::TapUp: {
            if (Window* r = Find(s.okTarget)) {
                r->okPressed = false;
                r->ncDirty = true;
                HWND target = s.okTarget;
                s.okTarget = nullptr;
                if (Contains(CaptionOkButton(r), e.x, e.y) && IsWindowEnabled(target)) {
                    TraceCommand("caption-ok", IDOK, target);
                    PostMessage(target, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
                }
                return;
            }
            HWND target = s.capture;
            s.capture = nullptr;
            if (!Find(target)) return;
            PostMessage(target, WM_LBUTTONUP, 0, ClientPoint(target, e.x, e.y));
            return;
        }
        case K::KeyDown:
        case K::KeyUp:
        case K::Char: {
            if (e.kind != K::Char && DeliverHotKey(e.key, e.kind == K::KeyUp)) return;
            HWND target = Find(s.focus) ? s.focus : s.foreground;
            if (!Find(target) || !IsWindowEnabled(target)) target = s.foreground;
            if (!Find(target)) return;
            UINT msg = e.kind == K::KeyDown ? WM_KEYDOWN : e.kind == K::KeyUp ? WM_KEYUP : WM_CHAR;
            WPARAM wp = e.kind == K::Char ? WPARAM(e.ch) : WPARAM(e.key);
            PostMessage(target, msg, wp, e.kind == K::KeyUp ? LPARAM(0xC0000001) : 1);
            return;
        }
        case K::Close: {
            HWND target = CloseTarget();
            if (Find(target)) PostMessage(target, WM_CLOSE, 0, 0);
            return;
        }
        case K::Resize:
            ScreenResized();
            return;
        case K::None:
            return;
    }
}

}  // namespace platform::window

using namespace platform::window;

BOOL GetMessage(LPMSG msg, HWND hwnd, UINT lo, UINT hi) {
    if (!msg || (hwnd && !IsWindow(hwnd))) return -1;
    Retrieve(msg, hwnd, lo, hi, PM_REMOVE, true);
    return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessage(LPMSG msg, HWND hwnd, UINT lo, UINT hi, UINT remove) {
    if (!msg) return FALSE;
    return Retrieve(msg, hwnd, lo, hi, remove, false);
}

BOOL TranslateMessage(const MSG* msg) {
    if (!msg || msg->message != WM_KEYDOWN) return FALSE;
    UINT vk = UINT(msg->wParam);
    char16_t ch = 0;
    if ((vk >= '0' && vk <= '9') || vk == VK_SPACE || vk == VK_RETURN || vk == VK_ESCAPE ||
        vk == VK_BACK || vk == VK_TAB)
        ch = char16_t(vk);
    else if (vk >= 'A' && vk <= 'Z')
        ch = char16_t(vk - 'A' + 'a');
    if (!ch) return FALSE;
    PostMessage(msg->hwnd, WM_CHAR, WPARAM(ch), msg->lParam);
    return TRUE;
}

LRESULT DispatchMessage(const MSG* msg) {
    if (msg && !msg->hwnd && msg->message == kInvalidateMessage) {
        // The whole screen, invalidated by another thread.
        InvalidateScreen(RECT{0, 0, S().width, S().height});
        return 0;
    }
    if (!msg || !msg->hwnd) return 0;
    Window* w = Find(msg->hwnd);
    if (!w) return 0;
    if (msg->message == kInvalidateMessage) {
        // Packed client rectangle of 4 x 16 bits, or all ones for the whole client area.
        std::uint64_t v = std::uint64_t(msg->lParam);
        if (v == ~std::uint64_t(0)) {
            InvalidateClient(w, nullptr, msg->wParam != 0);
        } else {
            RECT r{SHORT(v & 0xFFFF), SHORT((v >> 16) & 0xFFFF), SHORT((v >> 32) & 0xFFFF),
                   SHORT((v >> 48) & 0xFFFF)};
            InvalidateClient(w, &r, msg->wParam != 0);
        }
        return 0;
    }
    // The handling of one message looks at the root folder once, however many names it asks
    // after (a search for a free name in a folder of thousands).
    platform::files::QueryBatch batch;
    if (msg->message == WM_PAINT) {
        // A window that does not paint must not be asked again and again.
        LRESULT r = SendMessage(msg->hwnd, WM_PAINT, 0, 0);
        if (Window* again = Find(msg->hwnd)) again->update = RECT{};
        return r;
    }
    return SendMessage(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

int platform::window::BlockedMessageWaitsForTesting() {
    return g_blockedWaits.load();
}
