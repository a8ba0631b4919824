// The shell's menu bar: the creation record's layout, refusals, placement along the bottom of the
// screen, and the commands its soft keys send.
#include <cstddef>

#include "WindowTestResources.h"
#include "WindowTestSupport.h"
#include "platform/shell/MenuBar.h"

using namespace windowtest;
namespace headless = platform::window::headless;

// The nine fields follow each other in steps of 4 bytes, 9 * 4 = 36, so the handles in the record
// must stay 4 bytes wide even where pointers are 8. A wider handle or any padding would move the
// fields after it.
TEST(MenuBarRecord, HasTheDocumentedLayout) {
    EXPECT_EQ(sizeof(SHMENUBARINFO), 36u);
    EXPECT_EQ(offsetof(SHMENUBARINFO, cbSize), 0u);
    EXPECT_EQ(offsetof(SHMENUBARINFO, hwndParent), 4u);
    EXPECT_EQ(offsetof(SHMENUBARINFO, dwFlags), 8u);
    EXPECT_EQ(offsetof(SHMENUBARINFO, nToolBarId), 12u);
    EXPECT_EQ(offsetof(SHMENUBARINFO, hInstRes), 16u);
    EXPECT_EQ(offsetof(SHMENUBARINFO, nBmpId), 20u);
    EXPECT_EQ(offsetof(SHMENUBARINFO, cBmpImages), 24u);
    EXPECT_EQ(offsetof(SHMENUBARINFO, hwndMB), 28u);
    EXPECT_EQ(offsetof(SHMENUBARINFO, clrBk), 32u);
    EXPECT_EQ(SHCMBF_HMENU | SHCMBF_HIDESIPBUTTON, 0x14u);
}

class MenuBar : public WindowTest {
protected:
    // A record that SHCreateMenuBar accepts; tests change single fields of it. The braces zero the
    // rest, so hwndMB starts null and a refused call can be seen to have left it so.
    SHMENUBARINFO Record(HWND parent) {
        SHMENUBARINFO mbi{};
        mbi.cbSize = sizeof mbi;
        mbi.hwndParent = parent;
        mbi.dwFlags = SHCMBF_HMENU | SHCMBF_HIDESIPBUTTON;
        mbi.nToolBarId = IDR_TEST_MENUBAR;
        mbi.hInstRes = GetModuleHandle(nullptr);
        return mbi;
    }
    // The window is of the recording class, so what the bar sends it can be read back from Log().
    HWND Parent() {
        return CreateWindowEx(0, kRecorder, u"Camera Preview", WS_POPUP | WS_CAPTION | WS_VISIBLE,
                              0, 0, 468, 459, nullptr, nullptr, nullptr, nullptr);
    }
    // The commands that reached this parent since the log was last cleared, in order of arrival.
    // An lParam of 0 marks a command as coming from a menu; a control would put its own handle
    // there.
    std::vector<WPARAM> Commands(HWND parent) {
        std::vector<WPARAM> out;
        for (const Logged& l : Log())
            if (l.hwnd == parent && l.msg == WM_COMMAND) {
                out.push_back(l.wParam);
                EXPECT_EQ(l.lParam, 0);
            }
        return out;
    }
};

TEST_F(MenuBar, RefusesABadRecordOrAMissingMenu) {
    HWND parent = Parent();
    struct Case {
        const char* name;
        // A plain function pointer is enough, as the lambdas below capture nothing.
        void (*spoil)(SHMENUBARINFO&);
    };
    const Case cases[] = {
        {"size too small", [](SHMENUBARINFO& m) { m.cbSize = 35; }},
        {"size too large", [](SHMENUBARINFO& m) { m.cbSize = 40; }},
        {"no parent", [](SHMENUBARINFO& m) { m.hwndParent = nullptr; }},
        {"missing menu", [](SHMENUBARINFO& m) { m.nToolBarId = 999; }},
        {"a dialog is no menu", [](SHMENUBARINFO& m) { m.nToolBarId = IDD_TEST_DIALOG; }},
    };
    for (const Case& c : cases) {
        // A fresh record for each case, so that one spoilt field cannot hide behind another.
        SHMENUBARINFO mbi = Record(parent);
        c.spoil(mbi);
        EXPECT_FALSE(SHCreateMenuBar(&mbi)) << c.name;
        EXPECT_FALSE(mbi.hwndMB) << c.name;
    }
    EXPECT_FALSE(SHCreateMenuBar(nullptr));
    // A bar left above the parent would be the first window here instead.
    EXPECT_EQ(GetWindow(parent, GW_HWNDFIRST), parent);  // no bar window was left over
}

TEST_F(MenuBar, SitsAlongTheBottomAndGoesWithItsParent) {
    HWND parent = Parent();
    SHMENUBARINFO mbi = Record(parent);
    ASSERT_TRUE(SHCreateMenuBar(&mbi));
    ASSERT_TRUE(IsWindow(mbi.hwndMB));
    EXPECT_TRUE(IsWindowVisible(mbi.hwndMB));
    RECT r;
    GetWindowRect(mbi.hwndMB, &r);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, GetSystemMetrics(SM_CXSCREEN));
    // The right and bottom edges of a window rectangle are exclusive, so equality with the
    // screen's size means that the bar touches the edge without a gap.
    EXPECT_EQ(r.bottom, GetSystemMetrics(SM_CYSCREEN));
    EXPECT_GT(r.bottom - r.top, 0);
    EXPECT_EQ(GetForegroundWindow(), parent);  // the bar does not take the foreground
    DestroyWindow(parent);
    EXPECT_FALSE(IsWindow(mbi.hwndMB));
}

// The two keys share the bar's width in halves, right up to its outer edges. With a width of 480
// the taps fall at 120, 360, 479 and 0. The bar starts at screen x 0, so offsets within it serve
// directly as tap positions.
TEST_F(MenuBar, TapOnASoftKeySendsItsCommandToTheParent) {
    HWND parent = Parent();
    SHMENUBARINFO mbi = Record(parent);
    ASSERT_TRUE(SHCreateMenuBar(&mbi));
    Pump();
    RECT r;
    GetWindowRect(mbi.hwndMB, &r);
    int y = (r.top + r.bottom) / 2;
    int w = r.right - r.left;
    struct Tap {
        int x;
        std::vector<WPARAM> expected;
    };
    const Tap taps[] = {
        {w / 4, {MAKEWPARAM(ID_TEST_EXIT, 0)}},
        {w * 3 / 4, {MAKEWPARAM(ID_TEST_CAPTURE, 0)}},
        {w - 1, {MAKEWPARAM(ID_TEST_CAPTURE, 0)}},
        {0, {MAKEWPARAM(ID_TEST_EXIT, 0)}},
    };
    for (const Tap& t : taps) {
        // Without this the commands of the earlier taps would be counted again.
        Log().clear();
        headless::InjectTap(t.x, y);
        Pump();
        EXPECT_EQ(Commands(parent), t.expected) << "x=" << t.x;
    }
    // Pressed on one key and released on the other: no command.
    Log().clear();
    headless::InjectTapDown(w / 4, y);
    headless::InjectTapUp(w * 3 / 4, y);
    Pump();
    EXPECT_TRUE(Commands(parent).empty());
    // The labels are drawn: light pixels on each half of the bar.
    for (int half = 0; half < 2; ++half) {
        int light = 0;
        // With a width of 480 the halves run from 0 to 239 and from 240 to 479. Only pure white
        // counts, so blended edge pixels of the letters add nothing.
        for (int yy = r.top; yy < r.bottom; ++yy)
            for (int x = half * w / 2; x < (half + 1) * w / 2; ++x)
                light += ScreenPixel(x, yy) == RGB(255, 255, 255);
        EXPECT_GT(light, 10) << half;
    }
}

TEST_F(MenuBar, EmptyBarHasNoKeys) {
    HWND parent = Parent();
    SHMENUBARINFO mbi = Record(parent);
    // With this flag no menu is looked up, so a menu id of 0 is accepted, where an unknown id is
    // refused for an ordinary bar.
    mbi.dwFlags = SHCMBF_EMPTYBAR;
    mbi.nToolBarId = 0;
    ASSERT_TRUE(SHCreateMenuBar(&mbi));
    RECT r;
    GetWindowRect(mbi.hwndMB, &r);
    // On a bar with keys this position would press the left one.
    headless::InjectTap(10, (r.top + r.bottom) / 2);
    Pump();
    EXPECT_TRUE(Commands(parent).empty());
}

TEST_F(MenuBar, F1AndF2PressTheLeftAndRightSoftKeyWhereverTheFocusIs) {
    HWND parent = Parent();
    // The child records too, so a key that reaches it instead of the parent also shows in the log.
    HWND child = CreateWindowEx(0, kRecorder, u"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, parent,
                                nullptr, nullptr, nullptr);
    SHMENUBARINFO mbi = Record(parent);
    ASSERT_TRUE(SHCreateMenuBar(&mbi));
    Pump();
    struct Case {
        const char* name;
        HWND focus;
        std::vector<UINT> keys;  // each pressed and released
        std::vector<WPARAM> expected;
    };
    const Case cases[] = {
        {"F1", parent, {VK_F1}, {MAKEWPARAM(ID_TEST_EXIT, 0)}},
        {"F2", parent, {VK_F2}, {MAKEWPARAM(ID_TEST_CAPTURE, 0)}},
        {"F2 with a child focused", child, {VK_F2}, {MAKEWPARAM(ID_TEST_CAPTURE, 0)}},
        {"F2 F2 F1",
         child,
         {VK_F2, VK_F2, VK_F1},
         {MAKEWPARAM(ID_TEST_CAPTURE, 0), MAKEWPARAM(ID_TEST_CAPTURE, 0),
          MAKEWPARAM(ID_TEST_EXIT, 0)}},
        {"other keys", parent, {VK_RETURN, VK_SPACE, 'A'}, {}},
    };
    for (const Case& c : cases) {
        // The messages of the focus change are pumped out before the log is cleared, so that only
        // the key presses are judged.
        SetFocus(c.focus);
        Pump();
        Log().clear();
        for (UINT k : c.keys) headless::InjectKey(k);
        Pump();
        EXPECT_EQ(Commands(parent), c.expected) << c.name;
        // The soft keys never reach the focus as keys; other keys still do.
        for (const Logged& l : Log()) {
            // Looks at the messages of every recording window, whichever has the focus.
            if (l.msg == WM_KEYDOWN) {
                EXPECT_TRUE(l.wParam != VK_F1 && l.wParam != VK_F2) << c.name;
            }
        }
        // Only the "other keys" case expects no command. It must show a key message, or a bar that
        // swallowed every key would pass.
        if (c.expected.empty()) {
            EXPECT_FALSE(Filtered({WM_KEYDOWN}).empty()) << c.name;
        }
    }
}

// A modal box disables its owner; the bar is a window of its own and stays enabled, but its soft
// keys, by key or by tap, do nothing for a disabled parent.
TEST_F(MenuBar, SoftKeysDoNothingWhileTheirParentIsDisabled) {
    HWND parent = Parent();
    SHMENUBARINFO mbi = Record(parent);
    ASSERT_TRUE(SHCreateMenuBar(&mbi));
    Pump();
    RECT r;
    GetWindowRect(mbi.hwndMB, &r);
    const int w = r.right - r.left, y = (r.top + r.bottom) / 2;
    // The order matters to the comparison below: left and right by key, then left and right by
    // tap.
    auto pressEverything = [&] {
        headless::InjectKey(VK_F1);
        headless::InjectKey(VK_F2);
        headless::InjectTap(w / 4, y);
        headless::InjectTap(w * 3 / 4, y);
        Pump();
    };
    EnableWindow(parent, FALSE);
    Log().clear();
    pressEverything();
    EXPECT_TRUE(Commands(parent).empty());
    // The same presses now work, so it was the disabled parent that silenced them. Exactly four
    // commands also show that the presses made meanwhile were dropped, not kept for later.
    EnableWindow(parent, TRUE);
    Log().clear();
    pressEverything();
    EXPECT_EQ(Commands(parent),
              (std::vector<WPARAM>{MAKEWPARAM(ID_TEST_EXIT, 0), MAKEWPARAM(ID_TEST_CAPTURE, 0),
                                   MAKEWPARAM(ID_TEST_EXIT, 0), MAKEWPARAM(ID_TEST_CAPTURE, 0)}));
}

TEST_F(MenuBar, ASoftKeyActsOnReleaseOnceHoweverLongItIsHeld) {
    HWND parent = Parent();
    SHMENUBARINFO mbi = Record(parent);
    ASSERT_TRUE(SHCreateMenuBar(&mbi));
    Pump();
    RECT r;
    GetWindowRect(mbi.hwndMB, &r);
    const int w = r.right - r.left, y = (r.top + r.bottom) / 2;
    // A point on the right key, well to the left of its middle: with a width of 480 it is 360 - 96
    // = 264, while the key begins at 240. Its colour at rest is the reference for the pressed
    // look.
    COLORREF idle = ScreenPixel(w * 3 / 4 - w / 5, y);

    // Several presses without a release, as a held key repeats.
    for (int repeat = 0; repeat < 3; ++repeat) headless::InjectKeyDown(VK_F2);
    Pump();
    EXPECT_TRUE(Commands(parent).empty()) << "held, not yet released";
    EXPECT_NE(ScreenPixel(w * 3 / 4 - w / 5, y), idle) << "the key shows pressed";
    headless::InjectKeyUp(VK_F2);
    Pump();
    // One command for three presses and one release: the release is what counts.
    EXPECT_EQ(Commands(parent), (std::vector<WPARAM>{MAKEWPARAM(ID_TEST_CAPTURE, 0)}));
    EXPECT_EQ(ScreenPixel(w * 3 / 4 - w / 5, y), idle);
}

TEST_F(MenuBar, TheKeysBelongToOneBarAndAreFreedWithIt) {
    HWND first = Parent();
    SHMENUBARINFO a = Record(first);
    ASSERT_TRUE(SHCreateMenuBar(&a));
    // The bar holds F2 as a hot key, so another window cannot claim the same key, even under an id
    // of its own.
    EXPECT_FALSE(RegisterHotKey(first, 7, 0, VK_F2));
    EXPECT_EQ(GetLastError(), ERROR_HOTKEY_ALREADY_REGISTERED);
    // The bar goes with its parent and gives up its keys; otherwise the second bar could not
    // answer F2 below.
    DestroyWindow(first);

    HWND second = Parent();
    SHMENUBARINFO b = Record(second);
    ASSERT_TRUE(SHCreateMenuBar(&b));
    Pump();
    Log().clear();
    headless::InjectKey(VK_F2);
    Pump();
    EXPECT_EQ(Commands(second), (std::vector<WPARAM>{MAKEWPARAM(ID_TEST_CAPTURE, 0)}));
    // A hot key is known by its window and id together, and the bar registers F2 under id 2.
    // Changing that id breaks this call. The second attempt finds nothing left to remove.
    EXPECT_TRUE(UnregisterHotKey(b.hwndMB, 2));
    EXPECT_FALSE(UnregisterHotKey(b.hwndMB, 2));
    EXPECT_EQ(GetLastError(), ERROR_HOTKEY_NOT_REGISTERED);
    Log().clear();
    // The bar still stands, but without its hot key F2 no longer turns into a command.
    headless::InjectKey(VK_F2);
    Pump();
    EXPECT_TRUE(Commands(second).empty());
}
