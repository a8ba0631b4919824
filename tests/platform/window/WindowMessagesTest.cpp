// Window messages around creation, sizing, closing and destruction; creation hooks and
// subclassing; queues, cross-thread posting and synthesised painting.
#include <atomic>
#include <future>
#include <thread>

#include "WaitUntil.h"
#include "WindowTestSupport.h"
#include "platform/core/Text.h"
#include "platform/window/Testing.h"

using namespace windowtest;

namespace {

using Sequence = std::vector<std::pair<HWND, UINT>>;
// Picked out of the log by the creation test. The two destruction messages are in the list so that
// one arriving during creation would break the comparison.
constexpr std::initializer_list<UINT> kLifecycle = {WM_NCCREATE,   WM_CREATE,  WM_SIZE,     WM_MOVE,
                                                    WM_SHOWWINDOW, WM_DESTROY, WM_NCDESTROY};

// The id travels in the menu parameter, which for a child window is its control id; the default of
// 0 means no menu for a top-level window.
HWND CreateRecorder(HWND parent, DWORD style, int x, int y, int w, int h, int id = 0) {
    return CreateWindowEx(0, kRecorder, u"rec", style, x, y, w, h, parent, HMENU{std::uint32_t(id)},
                          nullptr, nullptr);
}

// Finds the earliest match since the log was last cleared, or null. The result points into the log
// itself, so it must not be used after the next clear.
const Logged* First(UINT msg, HWND hwnd) {
    for (const Logged& l : Log())
        if (l.msg == msg && l.hwnd == hwnd) return &l;
    return nullptr;
}

}  // namespace

class WindowMessages : public WindowTest {};

TEST_F(WindowMessages, CreationSendsNcCreateCreateSizeMoveBeforeReturning) {
    // WS_VISIBLE is what puts WM_SHOWWINDOW at the end of the expected sequence; WS_CAPTION makes
    // the client area differ from the window.
    HWND w = CreateRecorder(nullptr, WS_POPUP | WS_CAPTION | WS_VISIBLE, 10, 20, 200, 150);
    ASSERT_TRUE(w);
    EXPECT_EQ(
        Filtered(kLifecycle),
        (Sequence{
            {w, WM_NCCREATE}, {w, WM_CREATE}, {w, WM_SIZE}, {w, WM_MOVE}, {w, WM_SHOWWINDOW}}));
    // The size is the client size: the caption bar is not part of it.
    const Logged* size = First(WM_SIZE, w);
    ASSERT_NE(size, nullptr);
    int caption = GetSystemMetrics(SM_CYCAPTION);
    EXPECT_EQ(size->wParam, SIZE_RESTORED);
    EXPECT_EQ(LOWORD(std::uintptr_t(size->lParam)), 200);
    EXPECT_EQ(HIWORD(std::uintptr_t(size->lParam)), 150 - caption);
    // The position is the client area's as well: x stays 10, and y is the window's 20 plus the
    // caption bar above the client area.
    const Logged* move = First(WM_MOVE, w);
    EXPECT_EQ(GET_X_LPARAM(move->lParam), 10);
    EXPECT_EQ(GET_Y_LPARAM(move->lParam), 20 + caption);
    // WM_CREATE carries the creation record; the window is not visible yet while it runs.
    EXPECT_EQ(LastCreate().cx, 200);
    EXPECT_EQ(LastCreate().cy, 150);
    EXPECT_EQ(LastCreate().x, 10);
    EXPECT_EQ(std::u16string(LastCreate().lpszName), u"rec");
    EXPECT_TRUE(IsWindowVisible(w));
    RECT rc;
    GetClientRect(w, &rc);
    EXPECT_EQ(rc.right, 200);
    EXPECT_EQ(rc.bottom, 150 - caption);
}

// WM_DESTROY goes down the tree, each window before its children, and WM_NCDESTROY comes back up,
// children before their parent. The grandchild shows that a whole branch is finished before the
// sibling's turn.
TEST_F(WindowMessages, DestroySendsDestroyParentFirstThenNcDestroyChildrenFirst) {
    HWND parent = CreateRecorder(nullptr, WS_POPUP, 0, 0, 100, 100);
    HWND child = CreateRecorder(parent, WS_CHILD | WS_VISIBLE, 0, 0, 50, 50, 1);
    HWND grandchild = CreateRecorder(child, WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, 2);
    HWND sibling = CreateRecorder(parent, WS_CHILD, 50, 50, 50, 50, 3);
    // Drops the creation messages of all four windows. The sibling was made without WS_VISIBLE and
    // must still get both messages.
    Log().clear();
    EXPECT_TRUE(DestroyWindow(parent));
    EXPECT_EQ(Filtered({WM_DESTROY, WM_NCDESTROY}), (Sequence{{parent, WM_DESTROY},
                                                              {child, WM_DESTROY},
                                                              {grandchild, WM_DESTROY},
                                                              {sibling, WM_DESTROY},
                                                              {grandchild, WM_NCDESTROY},
                                                              {child, WM_NCDESTROY},
                                                              {sibling, WM_NCDESTROY},
                                                              {parent, WM_NCDESTROY}}));
    for (HWND h : {parent, child, grandchild, sibling}) EXPECT_FALSE(IsWindow(h));
    // A handle whose window is gone is refused, not destroyed twice.
    EXPECT_FALSE(DestroyWindow(parent));
}

namespace {
// Records whether the children still existed when the parent got WM_DESTROY.
bool g_childAliveAtParentDestroy = false;
HWND g_child;
// The result stays false if WM_DESTROY never comes, so a missing message fails the test just as a
// missing child does. The child is looked up both by handle and by its id 7, which shows that it
// is still attached to the parent and not merely alive.
LRESULT CheckChildProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_DESTROY && GetParent(h) == nullptr)
        g_childAliveAtParentDestroy = IsWindow(g_child) && GetDlgItem(h, 7) == g_child;
    return DefWindowProc(h, msg, wp, lp);
}
}  // namespace

TEST_F(WindowMessages, ChildrenStillExistWhenTheParentIsToldOfItsDestruction) {
    WNDCLASS wc{};
    wc.lpfnWndProc = CheckChildProc;
    wc.lpszClassName = u"CheckChild";
    RegisterClass(&wc);
    HWND parent = CreateWindowEx(0, u"CheckChild", u"", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr,
                                 nullptr, nullptr);
    g_child = CreateWindowEx(0, u"STATIC", u"x", WS_CHILD, 0, 0, 10, 10, parent, HMENU{7u}, nullptr,
                             nullptr);
    ASSERT_TRUE(g_child);
    DestroyWindow(parent);
    EXPECT_TRUE(g_childAliveAtParentDestroy);
    // Once DestroyWindow has returned the child is gone, so being alive earlier was a matter of
    // order, not of a window left behind.
    EXPECT_FALSE(IsWindow(g_child));
}

TEST_F(WindowMessages, CloseDestroysThroughTheDefaultProcedure) {
    HWND w = CreateRecorder(nullptr, WS_POPUP, 0, 0, 100, 100);
    Log().clear();
    // SendMessage returns only when the message has been handled, so the whole chain from close to
    // destruction is in the log without a pump.
    SendMessage(w, WM_CLOSE, 0, 0);
    EXPECT_EQ(Filtered({WM_CLOSE, WM_DESTROY, WM_NCDESTROY}),
              (Sequence{{w, WM_CLOSE}, {w, WM_DESTROY}, {w, WM_NCDESTROY}}));
    EXPECT_FALSE(IsWindow(w));
}

// The cases run in order on one child, and each starts from where the one before left it. The
// child begins at 5,5 with 50x50; the first case changes both, the second repeats it and must send
// nothing, the third moves it to 30,40, and the fourth only shrinks it. Reordering the cases
// changes what is expected.
TEST_F(WindowMessages, SetWindowPosSendsSizeAndMoveOnlyForWhatChanged) {
    HWND parent = CreateRecorder(nullptr, WS_POPUP | WS_VISIBLE, 0, 0, 300, 300);
    HWND child = CreateRecorder(parent, WS_CHILD | WS_VISIBLE, 5, 5, 50, 50, 1);
    struct Case {
        int x, y, cx, cy;
        UINT flags;
        Sequence expected;
    };
    const Case cases[] = {
        {0, 0, 120, 80, SWP_NOZORDER, {{child, WM_SIZE}, {child, WM_MOVE}}},
        {0, 0, 120, 80, SWP_NOZORDER, {}},
        {30, 40, 0, 0, SWP_NOZORDER | SWP_NOSIZE, {{child, WM_MOVE}}},
        {0, 0, 0, 0, SWP_NOZORDER | SWP_NOMOVE, {{child, WM_SIZE}}},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that after the loop the log still holds the last case's
        // WM_SIZE, which is read below.
        Log().clear();
        SetWindowPos(child, nullptr, c.x, c.y, c.cx, c.cy, c.flags);
        EXPECT_EQ(Filtered({WM_MOVE, WM_SIZE}), c.expected)
            << c.x << "," << c.y << " " << c.cx << "x" << c.cy;
    }
    const Logged* size = First(WM_SIZE, child);
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->lParam, MAKELPARAM(0, 0));  // a size of 0 x 0 is a size too
    RECT r;
    // The parent sits at 0,0 without a caption, so screen positions equal the child's own. The
    // values 30 and 40 show that the zeros passed with SWP_NOMOVE were ignored, and with no width
    // left the right edge equals the left.
    GetWindowRect(child, &r);
    EXPECT_EQ(r.left, 30);
    EXPECT_EQ(r.top, 40);
    EXPECT_EQ(r.right, 30);
}

// ---- Creation hook and subclassing
// ---------------------------------------------------------------
namespace {
// The hook and the subclass procedure write to the same list, so their order relative to each
// other can be checked.
std::vector<std::string> g_events;
// Set by CbtHook when it replaces a window's procedure and called by SubclassProc. There is one
// for all hooked windows, so the hook suits only windows that share a procedure.
WNDPROC g_original = nullptr;
HHOOK g_hook;
// Makes CbtHook turn the window down. It outlives a test, so each test that installs the hook sets
// it first.
bool g_refuse = false;

// Notes the message before deciding on it, so even one that is kept from the original procedure
// appears in g_events.
LRESULT SubclassProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    g_events.push_back("sub " + std::to_string(msg));
    if (msg == WM_USER + 5) return 77;  // handled here, never reaches the original
    return CallWindowProc(g_original, h, msg, wp, lp);
}

// For HCBT_CREATEWND, wp is the new window's handle and lp points to its creation data. The window
// already exists but has had no message, so a procedure put in here sees WM_NCCREATE too. A result
// other than zero refuses the window; that return comes before the subclassing, which leaves
// g_original alone.
LRESULT CbtHook(int code, WPARAM wp, LPARAM lp) {
    if (code == HCBT_CREATEWND) {
        HWND h = HWND{std::uint32_t(wp)};
        auto* cbt = reinterpret_cast<CBT_CREATEWND*>(lp);
        g_events.push_back("hook " + platform::Utf16ToUtf8(cbt->lpcs->lpszName));
        EXPECT_TRUE(IsWindow(h));
        if (g_refuse) return 1;
        g_original = reinterpret_cast<WNDPROC>(
            SetWindowLongPtr(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SubclassProc)));
    }
    return CallNextHookEx(g_hook, code, wp, lp);
}
}  // namespace

TEST_F(WindowMessages, CreationHookSubclassesBeforeTheFirstMessage) {
    g_events.clear();
    g_refuse = false;
    g_hook = SetWindowsHookEx(WH_CBT, CbtHook, nullptr, GetCurrentThreadId());
    ASSERT_TRUE(g_hook);
    HWND w = CreateWindowEx(0, kRecorder, u"hooked", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                            nullptr, nullptr);
    // Taken out at once, before an assertion can end the test and leave the hook to later windows.
    UnhookWindowsHookEx(g_hook);
    ASSERT_TRUE(w);
    // At least three, as further creation messages may follow; only the first three have a fixed
    // place here.
    ASSERT_GE(g_events.size(), 3u);
    EXPECT_EQ(g_events[0], "hook hooked");
    EXPECT_EQ(g_events[1], "sub " + std::to_string(WM_NCCREATE));
    EXPECT_EQ(g_events[2], "sub " + std::to_string(WM_CREATE));
    // The original procedure still sees what the subclass passes on, and nothing it keeps.
    Log().clear();
    // The value 77 can come only from SubclassProc, and the log below shows that the recorder
    // received just the second message.
    EXPECT_EQ(SendMessage(w, WM_USER + 5, 0, 0), 77);
    SendMessage(w, WM_USER + 6, 0, 0);
    EXPECT_EQ(Filtered({WM_USER + 5, WM_USER + 6}), (Sequence{{w, WM_USER + 6}}));
    EXPECT_EQ(GetWindowLongPtr(w, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(SubclassProc));
    // After unhooking, new windows are not seen.
    g_events.clear();
    CreateWindowEx(0, kRecorder, u"plain", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                   nullptr);
    // The first window is still subclassed, so an empty list also means that creating another
    // window sent it nothing.
    EXPECT_TRUE(g_events.empty());
}

TEST_F(WindowMessages, CreationHookCanRefuseAWindow) {
    g_events.clear();
    g_refuse = true;
    g_hook = SetWindowsHookEx(WH_CBT, CbtHook, nullptr, 0);
    HWND w = CreateWindowEx(0, kRecorder, u"refused", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                            nullptr, nullptr);
    UnhookWindowsHookEx(g_hook);
    // Reset before the expectations, so that a refusal does not carry over to other tests.
    g_refuse = false;
    EXPECT_FALSE(w);
    // The hook ran once and nothing came after it: neither the subclass nor the recorder got a
    // message, not even a destruction message for the refused window.
    EXPECT_EQ(g_events, std::vector<std::string>{"hook refused"});
    EXPECT_TRUE(Log().empty());
}

TEST_F(WindowMessages, WindowDataSlots) {
    HWND parent = CreateRecorder(nullptr, WS_POPUP, 0, 0, 100, 100);
    HWND child = CreateRecorder(parent, WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, 1000);
    EXPECT_EQ(GetDlgCtrlID(child), 1000);
    EXPECT_EQ(GetDlgItem(parent, 1000), child);
    EXPECT_EQ(GetParent(child), parent);
    EXPECT_EQ(GetWindow(parent, GW_CHILD), child);
    EXPECT_EQ(GetWindowLong(child, GWL_STYLE), LONG(WS_CHILD | WS_VISIBLE));
    // The return value is the slot's previous content, which is zero for a window whose slot was
    // never set.
    EXPECT_EQ(SetWindowLongPtr(child, GWLP_USERDATA, 1234), 0);
    EXPECT_EQ(GetWindowLongPtr(child, GWLP_USERDATA), 1234);
    EXPECT_TRUE(SetWindowText(child, u"Preview"));
    char16_t buf[4];
    // The buffer's size counts the terminator, so four characters hold "Pre" and a zero. The
    // length asked for below is that of the full text, not of what was copied.
    EXPECT_EQ(GetWindowText(child, buf, 4), 3);
    EXPECT_EQ(std::u16string(buf), u"Pre");
    EXPECT_EQ(GetWindowTextLength(child), 7);
    // The child lies at the parent's client origin, so going out to the screen and back into the
    // parent must give the same point.
    POINT p{1, 2};
    ClientToScreen(child, &p);
    ScreenToClient(parent, &p);
    EXPECT_EQ(p.x, 1);
    EXPECT_EQ(p.y, 2);
}

// ---- Queues ------------------------------------------------------------------------------------
TEST_F(WindowMessages, PostMessageFromAnotherThreadWakesABlockedGetMessage) {
    HWND w = CreateRecorder(nullptr, WS_POPUP, 0, 0, 10, 10);  // hidden: nothing to paint
    std::promise<void> received;
    std::atomic<bool> rescued{false};
    std::thread poster([&] {
        // Post only once the UI thread is known to sleep with an empty queue.
        EXPECT_TRUE(testing_support::WaitUntil([] {
            return platform::window::BlockedMessageWaitsForTesting() == 1;
        })) << "GetMessage never blocked";
        // Posted from the helper thread while the other one sleeps in GetMessage, so only a
        // working wake-up can deliver it in time.
        PostMessage(w, WM_APP + 1, 42, 7);
        // A broken wake-up would leave the UI thread blocked; free it and let the test fail.
        if (received.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Set before the rescue messages go out, so that the main thread, which reads it after
            // the join, cannot miss it. A posted message and a key are both sent, since posting
            // may be the very thing that does not wake the thread.
            rescued = true;
            PostMessage(w, WM_APP + 2, 0, 0);
            platform::window::headless::InjectKey(VK_SPACE);
        }
    });
    MSG m{};
    ASSERT_TRUE(GetMessage(&m, nullptr, 0, 0));
    // Ends the helper's wait. It has to come before the join, which would otherwise last the full
    // ten seconds and count as a rescue.
    received.set_value();
    poster.join();
    EXPECT_FALSE(rescued);
    EXPECT_EQ(m.hwnd, w);
    EXPECT_EQ(m.message, WM_APP + 1);
    EXPECT_EQ(m.wParam, 42u);
    EXPECT_EQ(m.lParam, 7);
}

TEST_F(WindowMessages, ThreadWithoutDisplayWaitsForItsPostedMessages) {
    std::promise<DWORD> id;
    std::promise<std::vector<UINT>> got;
    std::thread worker([&] {
        MSG m;
        // PostThreadMessage fails for a thread that has no queue yet, so the queue is made before
        // the id is handed over.
        PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
        id.set_value(GetCurrentThreadId());
        std::vector<UINT> seen;
        while (GetMessage(&m, nullptr, 0, 0)) seen.push_back(m.message);
        // GetMessage returns zero for WM_QUIT and ends the loop, so the message itself is not in
        // the list; its wParam of 5 is added as the last entry.
        seen.push_back(UINT(m.wParam));  // the quit code
        got.set_value(seen);
    });
    // Blocks until the worker has its queue, so none of the three posts below can come too early.
    DWORD tid = id.get_future().get();
    EXPECT_TRUE(PostThreadMessage(tid, WM_APP + 3, 0, 0));
    EXPECT_TRUE(PostThreadMessage(tid, WM_APP + 4, 0, 0));
    EXPECT_TRUE(PostThreadMessage(tid, WM_QUIT, 5, 0));
    auto seen = got.get_future().get();
    worker.join();
    EXPECT_EQ(seen, (std::vector<UINT>{WM_APP + 3, WM_APP + 4, 5}));
}

TEST_F(WindowMessages, PaintIsSynthesisedAfterPostedMessagesAndStopsOnceValidated) {
    HWND w = CreateRecorder(nullptr, WS_POPUP | WS_VISIBLE, 0, 0, 50, 50);
    // The new visible window already needs painting at this point, yet the message posted later
    // must be delivered first.
    PostMessage(w, WM_APP, 0, 0);
    MSG m;
    // PM_NOREMOVE leaves the message in place, which is why the next call has to return the same
    // one.
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.message, WM_APP);
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_APP);
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_PAINT);
    EXPECT_EQ(m.hwnd, w);
    DispatchMessage(&m);  // the default procedure validates
    // Were the window not validated by the dispatch, WM_PAINT would be made again on each call and
    // this would not come back empty.
    EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    InvalidateRect(w, nullptr, FALSE);
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_PAINT);
}

TEST_F(WindowMessages, InvalidateFromAnotherThreadReachesTheOwner) {
    HWND w = CreateRecorder(nullptr, WS_POPUP | WS_VISIBLE, 0, 0, 50, 50);
    // Uses up the paint from creation; left pending, it would hide whether the other thread's call
    // had any effect.
    Pump();
    Log().clear();
    // Joined at once, so the invalidation is complete before the owner pumps its messages.
    std::thread([&] { InvalidateRect(w, nullptr, FALSE); }).join();
    Pump();
    EXPECT_EQ(Filtered({WM_PAINT}), (Sequence{{w, WM_PAINT}}));
}

TEST_F(WindowMessages, InvalidatingFromAnotherThreadWhileTheWindowGoesIsSafe) {
    // Run under the address or thread sanitizer, this catches a window read after it was freed:
    // the other thread keeps invalidating until the window is gone.
    HWND w = CreateRecorder(nullptr, WS_POPUP | WS_VISIBLE, 0, 0, 50, 50);
    // The main thread waits for a hundred successful calls, so the window is destroyed while the
    // other thread is in full swing and not before it has started.
    std::atomic<int> posted{0};
    std::thread streamer([&] {
        while (InvalidateRect(w, nullptr, FALSE)) ++posted;
    });
    while (posted < 100) std::this_thread::yield();
    DestroyWindow(w);
    // The streamer stops only when InvalidateRect returns FALSE, so this join also depends on the
    // call failing for a destroyed window.
    streamer.join();
    Pump();  // the invalidations posted for the dead window are dropped
    EXPECT_FALSE(IsWindow(w));
    EXPECT_FALSE(InvalidateRect(w, nullptr, FALSE));
}

TEST_F(WindowMessages, QuitEndsGetMessageWithTheExitCode) {
    PostQuitMessage(3);
    MSG m;
    // FALSE is the signal to leave a message loop, but the message is filled in all the same, so
    // the exit code can be read from wParam.
    EXPECT_FALSE(GetMessage(&m, nullptr, 0, 0));
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 3u);
}

TEST_F(WindowMessages, HostCloseRequestPostsCloseToTheForegroundWindow) {
    HWND w = CreateRecorder(nullptr, WS_POPUP | WS_VISIBLE, 0, 0, 50, 50);
    EXPECT_EQ(GetForegroundWindow(), w);
    // The request names no window; it must find the one in front, checked just above. It is only
    // posted, so the window goes during Pump, when the default procedure answers WM_CLOSE by
    // destroying it.
    platform::window::headless::InjectClose();
    Pump();
    EXPECT_FALSE(IsWindow(w));
    EXPECT_EQ(Filtered({WM_CLOSE}), (Sequence{{w, WM_CLOSE}}));
}
