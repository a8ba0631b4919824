// Window objects, message maps, dialogs, data exchange, command routing, the message box and the
// handling of exceptions from handlers, through the real window system on the headless display.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "FreshScreen.h"
#include "TestResources.h"
#include "TestUi.h"
#include "platform/core/Core.h"
#include "platform/core/Text.h"
#include "platform/framework/AppName.h"
#include "platform/framework/Framework.h"
#include "platform/framework/Testing.h"
#include "platform/window/display/headless/Headless.h"

namespace {

// Runs CWnd, CDialog and CWinApp through real window messages and records what their handlers see.
// Plain-window tests subclass a window whose own procedure, OriginalProc, logs what gets past the
// message map; dialog tests run CTestDlg modally and steer it from its onInit hook, usually by
// posting the command that will close it. Handlers write strings or counts, and the tests compare
// them once the messages have been handled. The application object, the window class and
// OriginalProc's log live as long as the process, so SetUp and MakePlainWindow clear what earlier
// tests left behind.
constexpr UINT ID_TEST_APPCMD = 40001;
constexpr UINT ID_TEST_THROW = 40002;
// Mapped both by the application and by the dialog, to show which of the two gets a command first.
constexpr UINT ID_TEST_BOTH = 40003;
constexpr UINT ID_TEST_RANGE_FIRST = 40010;
constexpr UINT ID_TEST_RANGE_LAST = 40019;

// The process's application object, with commands of its own.
class CTestApp : public CWinApp {
public:
    int appCommands = 0;
    int bothCommands = 0;
    int rangeCommands = 0;

protected:
    afx_msg void OnAppCommand() { ++appCommands; }
    afx_msg void OnBoth() { ++bothCommands; }
    afx_msg void OnRange() { ++rangeCommands; }
    DECLARE_MESSAGE_MAP()
};

// clang-format off
BEGIN_MESSAGE_MAP(CTestApp, CWinApp)
    ON_COMMAND(ID_TEST_APPCMD, OnAppCommand)
    ON_COMMAND(ID_TEST_BOTH, OnBoth)
    ON_COMMAND_RANGE(ID_TEST_RANGE_FIRST, ID_TEST_RANGE_LAST, OnRange)
END_MESSAGE_MAP()
// clang-format on

CTestApp theTestApp;

HMODULE TestModule() {
    static HMODULE module = testing_ui::LoadResourceFile(FRAMEWORK_TEST_RES);
    return module;
}

// A null string turns into the text (null), so a missing name shows up as a failed comparison and
// not as a crash.
std::string Utf8(LPCTSTR s) {
    return s ? platform::Utf16ToUtf8(s) : "(null)";
}

class FrameworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A function-local static runs its initialiser once, so AfxWinInit is called for the first
        // test of this fixture and later ones reuse its result.
        static bool initialised = [] {
            TCHAR none[1] = {0};
            return AfxWinInit(TestModule(), HINSTANCE(), none, SW_SHOW) != FALSE;
        }();
        ASSERT_TRUE(initialised);
        ASSERT_TRUE(m_screen.Open());
        theTestApp.m_pMainWnd = nullptr;
        theTestApp.appCommands = theTestApp.bothCommands = theTestApp.rangeCommands = 0;
    }
    void TearDown() override {
        // Tests point it at one of their own locals, which is gone by now, so the pointer must not
        // carry over.
        theTestApp.m_pMainWnd = nullptr;
        m_screen.Close();
    }
    testing_support::FreshScreen m_screen;
};

// ---- A plain window whose own procedure records what reaches it --------------------------------

struct Seen {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
// Messages that reached OriginalProc since the log was last cleared; an empty log after a send
// means that the message map kept the message.
std::vector<Seen> g_original;

LRESULT OriginalProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    g_original.push_back({m, w, l});
    // A result DefWindowProc would not give, so a test can tell that this procedure's return value
    // came back through the subclassing object.
    if (m == WM_APP + 2) return 1234;
    return DefWindowProc(h, m, w, l);
}

HWND MakePlainWindow() {
    static bool registered = [] {
        WNDCLASS wc{};
        wc.lpfnWndProc = OriginalProc;
        wc.lpszClassName = u"FrameworkPlain";
        return RegisterClass(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    HWND h = CreateWindowEx(0, u"FrameworkPlain", u"plain", WS_POPUP, 0, 0, 50, 50, HWND(), HMENU(),
                            HINSTANCE(), nullptr);
    // Creation itself sends messages through OriginalProc; dropping them lets tests count from an
    // empty log.
    g_original.clear();
    return h;
}

// Writes each handled message with its cracked arguments as a string. It serves as the subclassing
// object for plain windows and as the control object in CTestDlg, and its handlers swallow the
// message unless they call Default.
class CProbeWnd : public CWnd {
public:
    std::vector<std::string> calls;

protected:
    afx_msg void OnSize(UINT nType, int cx, int cy) {
        calls.push_back("size " + std::to_string(nType) + " " + std::to_string(cx) + " " +
                        std::to_string(cy));
    }
    afx_msg void OnLButtonUp(UINT nFlags, CPoint point) {
        calls.push_back("up " + std::to_string(nFlags) + " " + std::to_string(point.x) + " " +
                        std::to_string(point.y));
    }
    afx_msg void OnLButtonDown(UINT, CPoint) {
        calls.push_back("down");
        Default();
    }
    afx_msg LRESULT OnApp1(WPARAM, LPARAM) {
        calls.push_back("base app1");
        // Differs from the derived handler's 77, so the result alone shows which map entry ran.
        return 11;
    }
    afx_msg void OnCmd100() { calls.push_back("cmd100"); }
    DECLARE_MESSAGE_MAP()
};

// clang-format off
BEGIN_MESSAGE_MAP(CProbeWnd, CWnd)
    ON_WM_SIZE()
    ON_WM_LBUTTONUP()
    ON_WM_LBUTTONDOWN()
    ON_MESSAGE(WM_APP + 1, OnApp1)
    ON_COMMAND(100, OnCmd100)
END_MESSAGE_MAP()
// clang-format on

class CDerivedProbe : public CProbeWnd {
protected:
    afx_msg LRESULT OnApp1Derived(WPARAM w, LPARAM l) {
        calls.push_back("derived app1 " + std::to_string(w) + " " + std::to_string(l));
        return 77;
    }
    afx_msg void OnDestroy() {
        // Looks the handle up while WM_DESTROY is being handled: the object must still be in the
        // permanent map then, and leave it only later.
        calls.push_back(std::string("destroy attached=") +
                        (CWnd::FromHandlePermanent(m_hWnd) == this ? "1" : "0"));
        CWnd::OnDestroy();
    }
    DECLARE_MESSAGE_MAP()
};

// clang-format off
BEGIN_MESSAGE_MAP(CDerivedProbe, CProbeWnd)
    ON_MESSAGE(WM_APP + 1, OnApp1Derived)
    ON_WM_DESTROY()
END_MESSAGE_MAP()
// clang-format on

TEST_F(FrameworkTest, MessageMapsCrackArgumentsAndChainToTheirBases) {
    HWND h = MakePlainWindow();
    ASSERT_TRUE(h);
    CDerivedProbe w;
    ASSERT_TRUE(w.SubclassWindow(h));
    EXPECT_EQ(CWnd::FromHandlePermanent(h), &w);
    EXPECT_EQ(w.m_hWnd, h);

    // Entries of the base map serve the derived class, with wParam/lParam cracked per signature.
    const struct {
        WPARAM type;
        WORD cx, cy;
        const char* expected;
    } sizes[] = {{SIZE_RESTORED, 0, 0, "size 0 0 0"},
                 {SIZE_MAXIMIZED, 640, 480, "size 2 640 480"},
                 {SIZE_RESTORED, 0, 1, "size 0 0 1"},
                 {SIZE_RESTORED, 65535, 7, "size 0 65535 7"}};
    // Sizes are unsigned 16-bit halves of lParam, so 65535 must arrive as 65535 and not as -1.
    for (const auto& s : sizes) {
        SendMessage(h, WM_SIZE, s.type, MAKELPARAM(s.cx, s.cy));
        ASSERT_FALSE(w.calls.empty());
        EXPECT_EQ(w.calls.back(), s.expected);
    }
    // WORD(-5) is 65531 in the low half of lParam; the mouse handler must get it widened as a
    // signed value to see -5 again, where WM_SIZE keeps such values positive.
    SendMessage(h, WM_LBUTTONUP, 0x0001, MAKELPARAM(WORD(-5), 20));
    EXPECT_EQ(w.calls.back(), "up 1 -5 20") << "coordinates are signed";
    EXPECT_TRUE(g_original.empty()) << "a handled message does not reach the original procedure";

    // The derived map's entry wins over the base's for the same message.
    EXPECT_EQ(SendMessage(h, WM_APP + 1, 3, 4), 77);
    EXPECT_EQ(w.calls.back(), "derived app1 3 4");
    for (const auto& c : w.calls) EXPECT_NE(c, "base app1");

    // An unmapped message goes to the original procedure with its result.
    EXPECT_EQ(SendMessage(h, WM_APP + 2, 5, 6), 1234);
    ASSERT_EQ(g_original.size(), 1u);
    EXPECT_EQ(g_original[0].message, WM_APP + 2);
    EXPECT_EQ(g_original[0].wParam, 5u);
    EXPECT_EQ(g_original[0].lParam, 6);

    // Default() hands the message being handled to the original procedure, unchanged.
    g_original.clear();
    SendMessage(h, WM_LBUTTONDOWN, 2, MAKELPARAM(9, 8));
    EXPECT_EQ(w.calls.back(), "down");
    ASSERT_EQ(g_original.size(), 1u);
    EXPECT_EQ(g_original[0].message, WM_LBUTTONDOWN);
    EXPECT_EQ(g_original[0].wParam, 2u);
    EXPECT_EQ(g_original[0].lParam, MAKELPARAM(9, 8));

    // Commands: a mapped id runs its handler; others reach the original procedure. A plain
    // window does not hand commands on to the application.
    g_original.clear();
    SendMessage(h, WM_COMMAND, MAKEWPARAM(100, 0), 0);
    EXPECT_EQ(w.calls.back(), "cmd100");
    EXPECT_TRUE(g_original.empty());
    SendMessage(h, WM_COMMAND, MAKEWPARAM(ID_TEST_APPCMD, 0), 0);
    // The application does map this id, so a zero count shows that the plain window did not route
    // the command to it.
    EXPECT_EQ(theTestApp.appCommands, 0);
    ASSERT_EQ(g_original.size(), 1u);
    EXPECT_EQ(g_original[0].message, WM_COMMAND);

    // Unsubclassing gives the window back to its own procedure.
    std::size_t handled = w.calls.size();
    EXPECT_EQ(w.UnsubclassWindow(), h);
    EXPECT_FALSE(w.m_hWnd);
    EXPECT_EQ(CWnd::FromHandlePermanent(h), nullptr);
    g_original.clear();
    SendMessage(h, WM_SIZE, 0, MAKELPARAM(1, 1));
    EXPECT_EQ(w.calls.size(), handled);
    EXPECT_EQ(g_original.size(), 1u);
    DestroyWindow(h);
}

TEST_F(FrameworkTest, DestroyingASubclassedWindowDetachesItsObject) {
    HWND h = MakePlainWindow();
    CDerivedProbe w;
    ASSERT_TRUE(w.SubclassWindow(h));
    CWnd second;
    EXPECT_FALSE(second.SubclassWindow(h)) << "one object per window";
    EXPECT_FALSE(w.SubclassWindow(MakePlainWindow())) << "one window per object";
    // DestroyWindow sends WM_DESTROY before it returns, so the handler has run and the object has
    // let go by the next line.
    EXPECT_TRUE(DestroyWindow(h));
    ASSERT_FALSE(w.calls.empty());
    EXPECT_EQ(w.calls.back(), "destroy attached=1");
    EXPECT_FALSE(w.m_hWnd);
    EXPECT_EQ(CWnd::FromHandlePermanent(h), nullptr);
}

// ---- Dialogs ---------------------------------------------------------------------------------

class CTestDlg : public CDialog {
public:
    explicit CTestDlg(UINT nIDTemplate = IDD_TEST) : CDialog(nIDTemplate) {}

    std::vector<std::string> events;
    std::vector<BOOL> directions;
    CProbeWnd m_static;
    std::function<void(CTestDlg&)> onInit;  // runs inside OnInitDialog, after the framework's part

    // Logs whether the static control is bound before and after the base class runs; the base call
    // performs the data exchange that binds it, so onInit finds m_static ready to use.
    BOOL OnInitDialog() override {
        events.push_back(std::string("init bound=") + (m_static.m_hWnd ? "1" : "0"));
        CDialog::OnInitDialog();
        events.push_back(std::string("init done bound=") + (m_static.m_hWnd ? "1" : "0"));
        if (onInit) onInit(*this);
        return TRUE;
    }

protected:
    void DoDataExchange(CDataExchange* pDX) override {
        CDialog::DoDataExchange(pDX);
        // FALSE means data goes from the object to the controls, TRUE that it is read back; the
        // sequence shows which exchanges took place.
        directions.push_back(pDX->m_bSaveAndValidate);
        // Runs on every exchange, in both directions, yet must subclass the control only the first
        // time.
        DDX_Control(pDX, IDC_TEST_STATIC, m_static);
    }
    afx_msg LRESULT OnNcCreate(WPARAM, LPARAM) {
        events.push_back(std::string("nccreate attached=") + (m_hWnd ? "1" : "0"));
        // The default result has to be passed back, since a zero result from WM_NCCREATE stops the
        // window from being created.
        return Default();
    }
    afx_msg void OnSize(UINT nType, int cx, int cy) {
        events.push_back(std::string("size bound=") + (m_static.m_hWnd ? "1" : "0"));
        CWnd::OnSize(nType, cx, cy);
    }
    afx_msg void OnDestroy() {
        // Taken before the base handler runs. A parent gets WM_DESTROY ahead of its children, so
        // the static control must still be a window here.
        events.push_back(std::string("destroy static alive=") +
                         (IsWindow(m_static.m_hWnd) ? "1" : "0"));
        CDialog::OnDestroy();
    }
    afx_msg void OnThrow() {
        events.push_back("throw");
        // Leaves the handler by an exception, which the framework must catch, report in a message
        // box and survive.
        AfxThrowMemoryException();
    }
    afx_msg void OnBoth() { events.push_back("dialog both"); }
    afx_msg void OnStaticClicked() { events.push_back("stn_clicked"); }
    DECLARE_MESSAGE_MAP()
};

// clang-format off
BEGIN_MESSAGE_MAP(CTestDlg, CDialog)
    ON_MESSAGE(WM_NCCREATE, OnNcCreate)
    ON_WM_SIZE()
    ON_WM_DESTROY()
    ON_COMMAND(ID_TEST_THROW, OnThrow)
    ON_COMMAND(ID_TEST_BOTH, OnBoth)
    ON_STN_CLICKED(IDC_TEST_STATIC, OnStaticClicked)
END_MESSAGE_MAP()
// clang-format on

std::vector<std::string> Without(const std::vector<std::string>& v, const std::string& prefix) {
    std::vector<std::string> out;
    // Keeps the order. rfind with position 0 can match only at the start, so with the prefix
    // nccreate the entry "nccreate attached=1" goes and "init bound=0" stays.
    for (const auto& s : v)
        if (s.rfind(prefix, 0) != 0) out.push_back(s);
    return out;
}

TEST_F(FrameworkTest, DialogIsAttachedBeforeItsFirstMessageAndBindsItsControlOnce) {
    CTestDlg dlg;
    LONG_PTR procAfterFirst = 0, procAfterMore = 0;
    std::size_t probeCalls = 0;
    dlg.onInit = [&](CTestDlg& d) {
        // The control's window procedure would change if it were subclassed again, so equal values
        // before and after the extra exchanges show that it was bound once.
        procAfterFirst = GetWindowLongPtr(d.m_static.m_hWnd, GWLP_WNDPROC);
        HWND bound = d.m_static.m_hWnd;
        d.UpdateData(FALSE);
        d.UpdateData(TRUE);
        procAfterMore = GetWindowLongPtr(d.m_static.m_hWnd, GWLP_WNDPROC);
        EXPECT_EQ(d.m_static.m_hWnd, bound);
        EXPECT_EQ(CWnd::FromHandlePermanent(bound), &d.m_static);
        // One pass through the control's map per message, however often the data was exchanged.
        SendMessage(bound, WM_APP + 1, 0, 0);
        probeCalls = d.m_static.calls.size();
        // Posted, not sent, so that OnInitDialog finishes and the modal loop picks up IDOK.
        d.PostMessage(WM_COMMAND, IDOK);
    };
    EXPECT_EQ(dlg.DoModal(), IDOK);

    ASSERT_GE(dlg.events.size(), 4u);
    EXPECT_EQ(dlg.events[0], "nccreate attached=1")
        << "the object sees the window's very first message";
    std::vector<std::string> order = Without(dlg.events, "nccreate");
    // Sizes during creation come before the control is bound; OnInitDialog's exchange binds it.
    auto init = std::find(order.begin(), order.end(), "init bound=0");
    ASSERT_NE(init, order.end());
    EXPECT_NE(std::find(order.begin(), init, "size bound=0"), init)
        << "a WM_SIZE came before WM_INITDIALOG";
    EXPECT_EQ(*(init + 1), "init done bound=1");
    EXPECT_EQ(order.back(), "destroy static alive=1")
        << "the dialog's WM_DESTROY comes before its children go";

    EXPECT_EQ(procAfterFirst, procAfterMore);
    EXPECT_EQ(probeCalls, 1u);
    // Exchanges: OnInitDialog's, the test's two, and OnOK's.
    EXPECT_EQ(dlg.directions, (std::vector<BOOL>{FALSE, FALSE, TRUE, TRUE}));
    // The dialog manager destroyed the windows; both objects let go of them.
    EXPECT_FALSE(dlg.m_hWnd);
    EXPECT_FALSE(dlg.m_static.m_hWnd);
}

TEST_F(FrameworkTest, EachWayOfClosingEndsTheModalRunWithItsResult) {
    const struct {
        const char* name;
        void (*close)(CTestDlg&);
        bool mainWindow;  // the dialog is the application's main window
        INT_PTR expected;
    } cases[] = {
        {"WM_CLOSE", [](CTestDlg& d) { d.PostMessage(WM_CLOSE); }, false, IDCANCEL},
        {"IDOK", [](CTestDlg& d) { d.PostMessage(WM_COMMAND, MAKEWPARAM(IDOK, 0)); }, false, IDOK},
        {"IDCANCEL", [](CTestDlg& d) { d.PostMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, 0)); }, false,
         IDCANCEL},
        {"Enter", [](CTestDlg&) { platform::window::headless::InjectKey(VK_RETURN); }, false, IDOK},
        {"Esc", [](CTestDlg&) { platform::window::headless::InjectKey(VK_ESCAPE); }, false,
         IDCANCEL},
        {"ID_APP_EXIT", [](CTestDlg& d) { d.PostMessage(WM_COMMAND, MAKEWPARAM(ID_APP_EXIT, 0)); },
         true, IDCANCEL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CTestDlg dlg;
        // Exit acts on the application's main window, so that case makes the dialog play this
        // part.
        if (c.mainWindow) theTestApp.m_pMainWnd = &dlg;
        dlg.onInit = c.close;
        EXPECT_EQ(dlg.DoModal(), c.expected);
        // OK exchanges the data once more; cancelling does not.
        EXPECT_EQ(dlg.directions.back(), c.expected == IDOK ? TRUE : FALSE);
        EXPECT_EQ(theTestApp.m_pMainWnd, nullptr) << "cleared when the main window is destroyed";
        EXPECT_FALSE(dlg.m_hWnd);
    }
}

TEST_F(FrameworkTest, ExitWithoutAMainWindowDoesNothing) {
    CTestDlg dlg;
    dlg.onInit = [](CTestDlg& d) {
        // The three messages are handled in the order posted. If Exit had closed the dialog,
        // neither the second command nor IDOK would have its effect.
        d.PostMessage(WM_COMMAND, MAKEWPARAM(ID_APP_EXIT, 0));
        d.PostMessage(WM_COMMAND, MAKEWPARAM(ID_TEST_BOTH, 0));
        d.PostMessage(WM_COMMAND, MAKEWPARAM(IDOK, 0));
    };
    EXPECT_EQ(dlg.DoModal(), IDOK) << "Exit with no main window closed nothing";
    // The last entry is the one OnDestroy writes; the one before it shows that the dialog still
    // took a command after Exit.
    EXPECT_EQ(dlg.events[dlg.events.size() - 2], "dialog both");
}

TEST_F(FrameworkTest, CommandsGoToTheDialogMapThenToTheApplication) {
    CTestDlg dlg;
    CWnd other;
    theTestApp.m_pMainWnd = &other;  // not the dialog: its destruction must leave this alone
    dlg.onInit = [](CTestDlg& d) {
        // SendMessage returns after the command has been handled, so all five are done before
        // OnInitDialog returns; the last ends the dialog while it is still being set up.
        d.SendMessage(WM_COMMAND, MAKEWPARAM(ID_TEST_APPCMD, 0));
        d.SendMessage(WM_COMMAND, MAKEWPARAM(ID_TEST_BOTH, 0));
        // 40014 lies inside the range and 40020 just past its end, so the application's range
        // counter must finish at 1 and not 2.
        d.SendMessage(WM_COMMAND, MAKEWPARAM(ID_TEST_RANGE_FIRST + 4, 0));
        d.SendMessage(WM_COMMAND, MAKEWPARAM(ID_TEST_RANGE_LAST + 1, 0));
        d.SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, 0));
    };
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(theTestApp.appCommands, 1);
    EXPECT_EQ(theTestApp.bothCommands, 0) << "the dialog's own handler took it";
    EXPECT_EQ(theTestApp.rangeCommands, 1);
    EXPECT_EQ(std::count(dlg.events.begin(), dlg.events.end(), "dialog both"), 1);
    EXPECT_EQ(theTestApp.m_pMainWnd, &other);
}

TEST_F(FrameworkTest, ControlNotificationsReachTheDialogMap) {
    // The static control with SS_NOTIFY reports a button release on it as STN_CLICKED. While the
    // probe object (which handles the release itself) owns the control, nothing is reported; once
    // the control is given back, the release reaches it and the dialog's map sees the click.
    CTestDlg dlg;
    // A count this test would not produce, so the check below fails if onInit never ran.
    std::size_t clicksWhileBound = 99;
    dlg.onInit = [&](CTestDlg& d) {
        HWND control = d.m_static.m_hWnd;
        // The probe's button-up handler does not call Default, so the control's own procedure
        // never sees this release and sends no STN_CLICKED.
        SendMessage(control, WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
        clicksWhileBound = std::count(d.events.begin(), d.events.end(), "stn_clicked");
        d.m_static.UnsubclassWindow();
        SendMessage(control, WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
        d.PostMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, 0));
    };
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(clicksWhileBound, 0u);
    EXPECT_EQ(std::count(dlg.events.begin(), dlg.events.end(), "stn_clicked"), 1);
}

TEST_F(FrameworkTest, MissingTemplateFailsWithoutAttachingAnything) {
    CTestDlg dlg(IDD_MISSING);
    // With no template there is no window, so DoModal gives -1 and not even WM_NCCREATE reaches
    // the object.
    EXPECT_EQ(dlg.DoModal(), -1);
    EXPECT_TRUE(dlg.events.empty());
    EXPECT_FALSE(dlg.m_hWnd);
    // The creation hook is gone: the next window belongs to nobody.
    HWND h = MakePlainWindow();
    EXPECT_EQ(CWnd::FromHandlePermanent(h), nullptr);
    DestroyWindow(h);
}

// ---- The message box and exceptions from handlers ----------------------------------------------

TEST_F(FrameworkTest, MessageBoxAddsItsFlagsAndTakesTheApplicationName) {
    // The exclamation icon is added only when the caller names no icon: MB_OKCANCEL gains it,
    // while MB_ICONHAND keeps its own. MB_SETFOREGROUND ends up in each case, and giving it
    // beforehand changes nothing.
    const struct {
        UINT type;
        std::uint32_t shown;
    } cases[] = {
        {MB_OK, MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND},
        {MB_OKCANCEL, MB_OKCANCEL | MB_ICONEXCLAMATION | MB_SETFOREGROUND},
        {MB_ICONINFORMATION, MB_ICONINFORMATION | MB_SETFOREGROUND},
        {MB_ICONHAND, MB_ICONHAND | MB_SETFOREGROUND},
        {MB_ICONEXCLAMATION | MB_SETFOREGROUND, MB_ICONEXCLAMATION | MB_SETFOREGROUND},
    };
    const std::string exeName =
        Utf8(platform::framework::AppNameFromPath(platform::framework::ExecutablePath()).c_str());
    ASSERT_EQ(Utf8(theTestApp.m_pszAppName), exeName);

    // Answers each box so that the modal AfxMessageBox call can return; the result is IDOK
    // throughout, even for the box that also offers Cancel.
    testing_ui::MessageBoxAnswerer answer;
    // Collects the boxes shown after this point; the second mark below therefore sees one box, not
    // six.
    testing_ui::TraceMark mark;
    for (const auto& c : cases) EXPECT_EQ(AfxMessageBox(u"hello", c.type, 0), IDOK);
    auto boxes = mark.MessageBoxes();
    ASSERT_EQ(boxes.size(), std::size(cases));
    EXPECT_EQ(answer.Count(), int(std::size(cases)));
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_EQ(boxes[i].flags, cases[i].shown) << "case " << i;
        EXPECT_EQ(boxes[i].caption, exeName);
        EXPECT_EQ(boxes[i].text, "hello");
        EXPECT_EQ(boxes[i].owner, 0u) << "no main window";
    }

    // With a main window, the box belongs to it.
    HWND h = MakePlainWindow();
    CWnd main;
    ASSERT_TRUE(main.SubclassWindow(h));
    theTestApp.m_pMainWnd = &main;
    testing_ui::TraceMark second;
    AfxMessageBox(u"owned");
    ASSERT_EQ(second.MessageBoxes().size(), 1u);
    EXPECT_EQ(second.MessageBoxes()[0].owner, h.value);
    theTestApp.m_pMainWnd = nullptr;
    DestroyWindow(h);
}

TEST_F(FrameworkTest, OutOfMemoryInAHandlerIsReportedAndTheDialogCarriesOn) {
    const struct {
        const char* name;
        void (*init)(CTestDlg&);
    } cases[] = {
        {"command handler",
         [](CTestDlg& d) {
             // IDOK is queued behind the throwing command, so DoModal returns IDOK only if the
             // message loop outlives the exception.
             d.PostMessage(WM_COMMAND, MAKEWPARAM(ID_TEST_THROW, 0));
             d.PostMessage(WM_COMMAND, MAKEWPARAM(IDOK, 0));
         }},
        {"OnInitDialog",
         [](CTestDlg& d) {
             // Posted first, since nothing after the throw runs.
             d.PostMessage(WM_COMMAND, MAKEWPARAM(IDOK, 0));
             AfxThrowMemoryException();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_ui::MessageBoxAnswerer answer;
        testing_ui::TraceMark mark;
        CTestDlg dlg;
        dlg.onInit = c.init;
        EXPECT_EQ(dlg.DoModal(), IDOK) << "the dialog ran on and closed normally";
        EXPECT_EQ(answer.Count(), 1);
        auto boxes = mark.MessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, Utf8(platform::framework::kOutOfMemoryText));
        EXPECT_EQ(boxes[0].flags, MB_ICONEXCLAMATION | MB_SETFOREGROUND);
    }
}

// ---- The application object ------------------------------------------------------------------

TEST(AppName, IsTheExecutableFileNameWithoutFolderAndExtension) {
    const struct {
        const char16_t* path;
        const char* name;
    } cases[] = {
        {u"/usr/bin/Camglimpse", "Camglimpse"},  {u"\\Windows\\Camglimpse.exe", "Camglimpse"},
        {u"Camglimpse.exe", "Camglimpse"},       {u"/opt/app.d/Camglimpse", "Camglimpse"},
        {u"/tmp/archive.tar.gz", "archive.tar"}, {u"/home/user/.hidden", ".hidden"},
    };
    // Both slash kinds separate folders and only the last extension goes: archive.tar.gz becomes
    // archive.tar. The dot in app.d belongs to a folder, and a leading dot as in .hidden starts no
    // extension.
    for (const auto& c : cases)
        EXPECT_EQ(Utf8(platform::framework::AppNameFromPath(c.path).c_str()), c.name);
}

TEST_F(FrameworkTest, ApplicationTitleStringWinsOverTheExecutableName) {
    HMODULE titled = testing_ui::LoadResourceFile(TITLED_TEST_RES);
    // With a title string in the resources, the application name comes from there while
    // m_pszExeName still follows the path, prog.bin giving prog.
    theTestApp.SetCurrentHandles(titled, u"/somewhere/prog.bin");
    EXPECT_EQ(Utf8(theTestApp.m_pszAppName), "Titled Application");
    EXPECT_EQ(Utf8(theTestApp.m_pszExeName), "prog");
    // The application object is shared, and the message box test expects the executable's name, so
    // the usual module and path are put back.
    theTestApp.SetCurrentHandles(TestModule(), platform::framework::ExecutablePath());
    EXPECT_EQ(
        Utf8(theTestApp.m_pszAppName),
        Utf8(platform::framework::AppNameFromPath(platform::framework::ExecutablePath()).c_str()));
}

TEST_F(FrameworkTest, RegistryKeyIsOnlyNamedUntilAProfileValueIsWritten) {
    // The registry lives as long as the process: each run of the test takes a section of its own.
    static int runs = 0;
    std::u16string section = u"Settings";
    // Run 1 uses Settings1, run 2 Settings2. The digits are plain ASCII, so widening each char
    // gives the right UTF-16 unit.
    for (char c : std::to_string(++runs)) section += char16_t(c);
    int before = platform::framework::registry::CreatedCount();
    theTestApp.SetRegistryKey(u"Camglimpse");
    EXPECT_EQ(Utf8(theTestApp.m_pszRegistryKey), "Camglimpse");
    EXPECT_EQ(Utf8(theTestApp.m_pszProfileName), Utf8(theTestApp.m_pszAppName));
    // Nothing is stored under the new section yet, so the caller's default of 42 comes back; after
    // the write below the same call gives 7.
    EXPECT_EQ(theTestApp.GetProfileInt(section.c_str(), u"Count", 42), 42u);
    EXPECT_EQ(platform::framework::registry::CreatedCount(), before)
        << "naming and reading create nothing";

    // A write makes the key (so the count above would have seen one).
    EXPECT_TRUE(theTestApp.WriteProfileInt(section.c_str(), u"Count", 7));
    EXPECT_GT(platform::framework::registry::CreatedCount(), before);
    std::u16string expected = u"HKEY_CURRENT_USER\\Software\\Camglimpse\\";
    expected += theTestApp.m_pszAppName;
    expected += u"\\" + section;
    auto keys = platform::framework::registry::Keys();
    EXPECT_NE(std::find(keys.begin(), keys.end(), expected), keys.end());
    EXPECT_EQ(theTestApp.GetProfileInt(section.c_str(), u"Count", 42), 7u);
}

}  // namespace

namespace {

TEST_F(FrameworkTest, RunDispatchesUntilQuitAndReturnsTheExitCode) {
    // Run is the loop of programs whose InitInstance returns TRUE: it dispatches until WM_QUIT,
    // and the quit code becomes ExitInstance's result.
    HWND h = MakePlainWindow();
    PostMessage(h, WM_APP + 2, 1, 2);
    // Neither this nor the post above needs Run to have started: both wait for the loop, which
    // handles WM_APP + 2 before it sees the quit.
    PostQuitMessage(3);
    EXPECT_EQ(theTestApp.Run(), 3);
    ASSERT_EQ(g_original.size(), 1u) << "the message posted before the quit was dispatched";
    EXPECT_EQ(g_original[0].message, WM_APP + 2);
    // ExitInstance takes its result from m_msgCur, where Run left the WM_QUIT message; with a
    // blank message it gives 0, and no exit code stays in the shared object.
    theTestApp.m_msgCur = MSG{};
    EXPECT_EQ(theTestApp.ExitInstance(), 0);
    DestroyWindow(h);
}

}  // namespace
