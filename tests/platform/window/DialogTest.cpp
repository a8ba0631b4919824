// The dialog manager: creation order, dialog units, modal runs and how they end, default dialog
// processing, the static control's click notification, and the message box's nested loop.
#include "WindowTestResources.h"
#include "WindowTestSupport.h"

using namespace windowtest;
namespace headless = platform::window::headless;

namespace {

using Sequence = std::vector<std::pair<HWND, UINT>>;

// Every window is subclassed on creation, as the application framework does, and its messages
// logged before the original procedure runs.
std::map<std::uint32_t, WNDPROC> g_originals;
// Set by HookAll and null while no hook is installed; TearDown relies on that to know whether
// there is one to remove.
HHOOK g_hook;

// Logging comes before forwarding, so a message sent from within another one appears after it in
// the log.
LRESULT LoggingSubclass(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    Log().push_back(Logged{h, msg, wp, lp});
    return CallWindowProc(g_originals[h.value], h, msg, wp, lp);
}

LRESULT SubclassEverything(int code, WPARAM wp, LPARAM lp) {
    // This hook code arrives before the window gets WM_NCCREATE, so the log holds a window's
    // messages from its very first one. The new window's handle is in wParam.
    if (code == HCBT_CREATEWND) {
        HWND h{std::uint32_t(wp)};
        g_originals[h.value] = reinterpret_cast<WNDPROC>(
            SetWindowLongPtr(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(LoggingSubclass)));
    }
    // The result matters: a non-zero return for this code would stop the window from being
    // created.
    return CallNextHookEx(g_hook, code, wp, lp);
}

struct DialogRun {
    std::vector<int> commands;
    // The defaults are the opposite of what the creation test expects, so it fails if
    // WM_INITDIALOG never reaches the procedure.
    bool visibleAtInit = true;
    bool previewAtInit = false;
    INT_PTR endInInit = 0;  // non-zero: EndDialog with it during WM_INITDIALOG
};
// Global because a dialog procedure is a plain function without a context of its own. SetUp resets
// it, and tests with several runs reset it between them.
DialogRun g_run;

// Notes what it sees in g_run and ends the dialog on OK or Cancel with that id as the result.
INT_PTR TestDialogProc(HWND h, UINT msg, WPARAM wp, LPARAM) {
    switch (msg) {
        case WM_INITDIALOG:
            g_run.visibleAtInit = IsWindowVisible(h);
            g_run.previewAtInit = IsWindow(GetDlgItem(h, IDC_TEST_PREVIEW));
            if (g_run.endInInit) EndDialog(h, g_run.endInInit);
            return TRUE;
        case WM_COMMAND:
            // The whole wParam is kept, with the notification code in its high word, so a test can
            // tell a click on a control from a plain command.
            g_run.commands.push_back(int(wp));
            if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) EndDialog(h, LOWORD(wp));
            return TRUE;
    }
    return FALSE;
}

HINSTANCE Module() {
    return GetModuleHandle(nullptr);
}

class Dialogs : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        g_run = DialogRun{};
        g_originals.clear();
    }
    void TearDown() override {
        if (g_hook) UnhookWindowsHookEx(g_hook);
        g_hook = nullptr;
        WindowTest::TearDown();
    }
    // Limited to this thread. Without this call, just the windows that log by themselves, such as
    // those of class kRecorder, show up in the log.
    void HookAll() {
        g_hook = SetWindowsHookEx(WH_CBT, SubclassEverything, nullptr, GetCurrentThreadId());
    }
};

// A dialog template built in memory, laid out as the resource compiler does.
class TemplateBuilder {
public:
    // Writes the header word by word. The item count is not known yet, so a zero is stored and its
    // index, 4 after the two double words, is kept for Item to raise.
    TemplateBuilder(DWORD style, short cx, short cy) {
        Dword(style);
        Dword(0);
        m_countAt = m_words.size();
        Word(0);
        for (short v : {short(0), short(0), cx, cy}) Word(WORD(v));
        Word(0);  // menu
        Word(0);  // class
        Text(u"Test");
        // The point size and font name belong in the template just when this style bit is set; a
        // reader would otherwise take them for the first item.
        if (style & DS_SETFONT) {
            Word(8);
            Text(u"MS Sans Serif");
        }
    }
    TemplateBuilder& Item(const std::u16string& cls, WORD id, DWORD style) {
        // Each item starts on a double word boundary. The buffer is counted in words, so an odd
        // length needs one word of padding.
        if (m_words.size() % 2) Word(0);
        Dword(style);
        Dword(0);
        for (short v : {short(1), short(1), short(20), short(10)}) Word(WORD(v));
        Word(id);
        Text(cls);
        Text(u"item");
        Word(0);
        // Raises the count in the header in place; returning the builder lets calls be chained.
        ++m_words[m_countAt];
        return *this;
    }
    // Points into the builder's own storage, so it is valid only while the builder lives and no
    // further item is added.
    LPCDLGTEMPLATE Get() const { return reinterpret_cast<LPCDLGTEMPLATE>(m_words.data()); }

private:
    void Word(WORD w) { m_words.push_back(w); }
    void Dword(DWORD d) {
        // Low word first, as a double word lies in little-endian memory.
        Word(WORD(d & 0xFFFF));
        Word(WORD(d >> 16));
    }
    void Text(const std::u16string& s) {
        for (char16_t c : s) Word(WORD(c));
        Word(0);
    }
    std::vector<WORD> m_words;
    std::size_t m_countAt = 0;
};

}  // namespace

TEST_F(Dialogs, CreatesTheWindowThenControlsThenInitialisesThenShows) {
    HookAll();
    HWND dlg =
        CreateDialogParam(Module(), MAKEINTRESOURCE(IDD_TEST_DIALOG), nullptr, TestDialogProc, 0);
    ASSERT_TRUE(dlg);
    HWND preview = GetDlgItem(dlg, IDC_TEST_PREVIEW);
    ASSERT_TRUE(preview);
    // The control is complete and shown before WM_INITDIALOG, so the dialog procedure can already
    // use it. The dialog itself is shown last, after the procedure has had its chance to set
    // things up.
    EXPECT_EQ(Filtered({WM_NCCREATE, WM_CREATE, WM_SIZE, WM_INITDIALOG, WM_SHOWWINDOW}),
              (Sequence{{dlg, WM_NCCREATE},
                        {dlg, WM_CREATE},
                        {dlg, WM_SIZE},
                        {preview, WM_NCCREATE},
                        {preview, WM_CREATE},
                        {preview, WM_SIZE},
                        {preview, WM_SHOWWINDOW},
                        {dlg, WM_INITDIALOG},
                        {dlg, WM_SHOWWINDOW}}));
    EXPECT_FALSE(g_run.visibleAtInit);
    EXPECT_TRUE(g_run.previewAtInit);
    EXPECT_TRUE(IsWindowVisible(dlg));
    EXPECT_EQ(GetWindowLong(dlg, GWL_STYLE), LONG(0x90C00040u));
    EXPECT_EQ(GetWindowLong(dlg, GWL_EXSTYLE), LONG(0x80040000u));
    EXPECT_EQ(GetWindowLong(preview, GWL_STYLE), LONG(0x50020100u));
    char16_t caption[32];
    GetWindowText(dlg, caption, 32);
    EXPECT_EQ(std::u16string(caption), u"Camera Preview");
    char16_t cls[16];
    GetClassName(preview, cls, 16);
    EXPECT_EQ(_wcsicmp(cls, u"STATIC"), 0);
}

namespace {
std::vector<UINT> g_dialogProcMessages;
INT_PTR ListingDialogProc(HWND, UINT msg, WPARAM, LPARAM) {
    g_dialogProcMessages.push_back(msg);
    // Claims WM_INITDIALOG as handled and leaves the others to default processing.
    return msg == WM_INITDIALOG;
}
}  // namespace

TEST_F(Dialogs, DialogProcedureStartsWithInitDialog) {
    g_dialogProcMessages.clear();
    HWND dlg = CreateDialogParam(Module(), MAKEINTRESOURCE(IDD_TEST_DIALOG), nullptr,
                                 ListingDialogProc, 0);
    ASSERT_TRUE(dlg);
    ASSERT_FALSE(g_dialogProcMessages.empty());
    // The messages sent during creation before this point go to the window procedure and are not
    // passed on to the dialog procedure.
    EXPECT_EQ(g_dialogProcMessages.front(), WM_INITDIALOG);
    EXPECT_EQ(GetWindowLongPtr(dlg, DWLP_DLGPROC), reinterpret_cast<LONG_PTR>(ListingDialogProc));
    // A handled message answers with the result slot.
    struct Answer {
        static INT_PTR Proc(HWND h, UINT msg, WPARAM, LPARAM) {
            if (msg != WM_USER + 1) return FALSE;
            // The procedure's return value just says whether the message was handled; the answer
            // for the sender travels in this slot.
            SetWindowLongPtr(h, DWLP_MSGRESULT, 1234);
            return TRUE;
        }
    };
    // Swapped on a live dialog: the next message already goes to the new procedure. One that it
    // does not handle answers 0.
    SetWindowLongPtr(dlg, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(Answer::Proc));
    EXPECT_EQ(SendMessage(dlg, WM_USER + 1, 0, 0), 1234);
    EXPECT_EQ(SendMessage(dlg, WM_USER + 2, 0, 0), 0);
}

TEST_F(Dialogs, DialogUnitsFollowTheBaseUnitsAtTheScreenDpi) {
    ASSERT_EQ(platform::window::ScreenDpi(), 192);
    // The low word is the horizontal unit, 12, and the high word the vertical one, 26. A dialog
    // unit is a quarter of the first and an eighth of the second.
    EXPECT_EQ(GetDialogBaseUnits(), LONG(MAKELPARAM(12, 26)));
    HWND dlg =
        CreateDialogParam(Module(), MAKEINTRESOURCE(IDD_TEST_DIALOG), nullptr, TestDialogProc, 0);
    ASSERT_TRUE(dlg);
    RECT client;
    GetClientRect(dlg, &client);
    // 156 * 12 / 4 = 468 pixels wide. The height is 129 * 26 / 8 = 419.25, cut to 419.
    EXPECT_EQ(client.right, 156 * 12 / 4);
    EXPECT_EQ(client.bottom, 129 * 26 / 8);
    RECT window;
    GetWindowRect(dlg, &window);
    EXPECT_EQ(window.left, 0);
    EXPECT_EQ(window.top, 0);
    EXPECT_EQ(window.bottom - window.top, client.bottom + GetSystemMetrics(SM_CYCAPTION));
    HWND preview = GetDlgItem(dlg, IDC_TEST_PREVIEW);
    RECT p;
    GetWindowRect(preview, &p);
    POINT origin{0, 0};
    // Window rectangles are in screen coordinates, so the client area's origin is subtracted to
    // get the control's place inside the dialog.
    ClientToScreen(dlg, &origin);
    EXPECT_EQ(p.left - origin.x, 7 * 12 / 4);
    EXPECT_EQ(p.top - origin.y, 7 * 26 / 8);
    EXPECT_EQ(p.right - p.left, 142 * 12 / 4);
    EXPECT_EQ(p.bottom - p.top, 115 * 26 / 8);
    RECT r{7, 7, 149, 122};
    MapDialogRect(dlg, &r);
    EXPECT_EQ(r.left, p.left - origin.x);
    // Not compared with the control's bottom edge, because rounding differs. The edge maps to 122
    // * 26 / 8 = 396, while top and height rounded apart give 22 + 373 = 395.
    EXPECT_EQ(r.bottom, 122 * 26 / 8);
}

namespace {
struct EndCase {
    const char* name;
    // Queues one input; the four functions used here ignore the handle.
    void (*input)(HWND dialogRect);
    INT_PTR result;
    std::vector<int> commands;
};

void PressEnter(HWND) {
    headless::InjectKey(VK_RETURN);
}
void PressEscape(HWND) {
    headless::InjectKey(VK_ESCAPE);
}
void HostClose(HWND) {
    headless::InjectClose();
}
void TapCaptionOk(HWND) {
    // The dialog of template 102 sits at 0,0 and is 468 pixels wide; the OK button ends the
    // caption.
    int caption = GetSystemMetrics(SM_CYCAPTION);
    // The button is taken as a square as high as the caption at its right end, so its centre is
    // half a caption in from the right and from the top. The 468 is the client width worked out
    // from the template's 156 units.
    headless::InjectTap(468 - caption / 2, caption / 2);
}
}  // namespace

TEST_F(Dialogs, ModalRunEndsWithTheCommandOfTheInput) {
    const EndCase cases[] = {
        {"enter", PressEnter, IDOK, {MAKEWPARAM(IDOK, 0)}},
        {"escape", PressEscape, IDCANCEL, {MAKEWPARAM(IDCANCEL, 0)}},
        {"host close", HostClose, IDCANCEL, {MAKEWPARAM(IDCANCEL, 0)}},
        {"caption ok", TapCaptionOk, IDOK, {MAKEWPARAM(IDOK, 0)}},
    };
    for (const EndCase& c : cases) {
        // Each round starts with a clean record, log and hook, so its counts come from this run
        // alone.
        g_run = DialogRun{};
        Log().clear();
        HookAll();
        c.input(nullptr);  // queued now, taken by the modal loop
        INT_PTR r =
            DialogBoxParam(Module(), MAKEINTRESOURCE(IDD_TEST_DIALOG), nullptr, TestDialogProc, 0);
        UnhookWindowsHookEx(g_hook);
        // Cleared so that TearDown does not remove the same hook twice.
        g_hook = nullptr;
        EXPECT_EQ(r, c.result) << c.name;
        EXPECT_EQ(g_run.commands, c.commands) << c.name;
        // The window is gone before the run returns, the dialog before its control.
        auto destroys = Filtered({WM_DESTROY});
        // The dialog and its one control. The log's first entry belongs to the dialog, since it is
        // created first, which identifies it without having its handle.
        ASSERT_EQ(destroys.size(), 2u) << c.name;
        EXPECT_EQ(destroys[0].first, Log().front().hwnd) << c.name;
        EXPECT_FALSE(IsWindow(destroys[0].first)) << c.name;
    }
}

TEST_F(Dialogs, ModalRunFailsWithMinusOneWhenTheWindowCannotBeMade) {
    // No template has this id, so the run fails before a window exists.
    EXPECT_EQ(DialogBoxParam(Module(), MAKEINTRESOURCE(999), nullptr, TestDialogProc, 0), -1);
    TemplateBuilder bad(WS_POPUP | WS_VISIBLE | DS_SETFONT, 100, 50);
    // The first item is valid and the second names an unknown class, so creation fails with the
    // dialog and one control already made. Both have to be cleaned up.
    bad.Item(u"STATIC", 1, WS_CHILD | WS_VISIBLE).Item(u"NoSuchClass", 2, WS_CHILD | WS_VISIBLE);
    EXPECT_EQ(DialogBoxIndirectParam(Module(), bad.Get(), nullptr, TestDialogProc, 0), -1);
    EXPECT_EQ(GetForegroundWindow(), nullptr);  // nothing was left behind
}

TEST_F(Dialogs, EndDialogDuringInitialisationEndsTheRunWithoutShowing) {
    // TestDialogProc passes this to EndDialog from within WM_INITDIALOG, before the modal loop has
    // taken any input, and it becomes the result of the run.
    g_run.endInInit = 5;
    HookAll();
    EXPECT_EQ(
        DialogBoxParam(Module(), MAKEINTRESOURCE(IDD_TEST_DIALOG), nullptr, TestDialogProc, 0), 5);
    ASSERT_FALSE(Log().empty());
    HWND dlg = Log().front().hwnd;
    for (const Logged& l : Log())
        if (l.hwnd == dlg && l.msg == WM_SHOWWINDOW) {
            // Being hidden is acceptable on the way out; being shown is not.
            EXPECT_NE(l.wParam, WPARAM(TRUE));
        }
    EXPECT_FALSE(IsWindow(dlg));
}

TEST_F(Dialogs, CloseBecomesCancelAndOwnerIsDisabledMeanwhile) {
    HWND owner = CreateWindowEx(0, kRecorder, u"owner", WS_POPUP | WS_VISIBLE, 0, 0, 480, 640,
                                nullptr, nullptr, nullptr, nullptr);
    // Queued before the dialog exists, so the modal loop is the one to take it.
    headless::InjectClose();
    Log().clear();
    INT_PTR r =
        DialogBoxParam(Module(), MAKEINTRESOURCE(IDD_TEST_DIALOG), owner, TestDialogProc, 0);
    EXPECT_EQ(r, IDCANCEL);
    std::vector<WPARAM> enables;
    for (const Logged& l : Log())
        if (l.hwnd == owner && l.msg == WM_ENABLE) enables.push_back(l.wParam);
    // Disabled once for the run and enabled once after it, in that order.
    EXPECT_EQ(enables, (std::vector<WPARAM>{FALSE, TRUE}));
    EXPECT_TRUE(IsWindowEnabled(owner));
    // No hook is installed here, so a close sent to the owner would be logged, while the dialog's
    // own is not.
    EXPECT_EQ(Filtered({WM_CLOSE}).size(), 0u);  // the close went to the dialog, not its owner
    EXPECT_EQ(GetForegroundWindow(), owner);
}

// ---- The static control ------------------------------------------------------------------------
namespace {
WNDPROC g_staticOriginal;
int g_swallowed = 0;
LRESULT SwallowButtonUp(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_LBUTTONUP) {
        ++g_swallowed;
        // Returning without forwarding keeps the release from the control's own procedure, which
        // is where the click notification comes from.
        return 0;
    }
    return CallWindowProc(g_staticOriginal, h, msg, wp, lp);
}
}  // namespace

TEST_F(Dialogs, StaticWithNotifySendsClickedOnReleaseUnlessASubclassSwallowsIt) {
    HWND dlg =
        CreateDialogParam(Module(), MAKEINTRESOURCE(IDD_TEST_DIALOG), nullptr, TestDialogProc, 0);
    HWND preview = GetDlgItem(dlg, IDC_TEST_PREVIEW);
    RECT p;
    GetWindowRect(preview, &p);
    int x = (p.left + p.right) / 2, y = (p.top + p.bottom) / 2;
    headless::InjectTap(x, y);
    Pump();
    // One command with the control's id in the low word and STN_CLICKED in the high word.
    EXPECT_EQ(g_run.commands, (std::vector<int>{int(MAKEWPARAM(IDC_TEST_PREVIEW, STN_CLICKED))}));

    // A release outside the control is no click.
    g_run.commands.clear();
    // The coordinates are relative to the control and signed: -5 is packed as a word and lies left
    // of its edge.
    SendMessage(preview, WM_LBUTTONUP, 0, MAKELPARAM(WORD(-5), 5));
    EXPECT_TRUE(g_run.commands.empty());

    g_staticOriginal = reinterpret_cast<WNDPROC>(
        SetWindowLongPtr(preview, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SwallowButtonUp)));
    g_swallowed = 0;
    headless::InjectTap(x, y);
    Pump();
    EXPECT_EQ(g_swallowed, 1);
    EXPECT_TRUE(g_run.commands.empty());
}

TEST_F(Dialogs, StaticWithoutNotifySendsNothing) {
    HWND dlg =
        CreateDialogParam(Module(), MAKEINTRESOURCE(IDD_TEST_DIALOG), nullptr, TestDialogProc, 0);
    HWND plain = CreateWindowEx(0, u"STATIC", u"plain", WS_CHILD | WS_VISIBLE | SS_LEFT, 0, 0, 50,
                                20, dlg, HMENU{77u}, nullptr, nullptr);
    // The point is inside the 50x20 control, so the missing notify style is the reason for the
    // silence. A notification would have reached the dialog and been recorded.
    SendMessage(plain, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    EXPECT_TRUE(g_run.commands.empty());
}

// ---- The message box ----------------------------------------------------------------------------
TEST_F(Dialogs, MessageBoxRunsANestedLoopUntilAKeyDismissesIt) {
    // The box has a single button, so both keys give IDOK.
    for (UINT key : {UINT(VK_RETURN), UINT(VK_ESCAPE)}) {
        HWND owner = CreateDialogParam(Module(), MAKEINTRESOURCE(IDD_TEST_DIALOG), nullptr,
                                       TestDialogProc, 0);
        HWND other = CreateWindowEx(0, kRecorder, u"other", WS_POPUP, 0, 0, 10, 10, nullptr,
                                    nullptr, nullptr, nullptr);
        g_run.commands.clear();
        Log().clear();
        // Posted before the box opens and handled by nobody until then, so finding it in the log
        // proves that the box's loop serves other windows as well.
        PostMessage(other, WM_APP + 9, 0, 0);  // dispatched by the nested loop
        headless::InjectKey(key);
        EXPECT_EQ(MessageBox(owner, u"Failed to initialize DirectShow.", u"Camglimpse",
                             MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND),
                  IDOK);
        EXPECT_EQ(Filtered({WM_APP + 9}), (Sequence{{other, WM_APP + 9}}));
        // TestDialogProc would have recorded a command for either key.
        EXPECT_TRUE(g_run.commands.empty()) << "the key went to the box, not the dialog";
        EXPECT_TRUE(IsWindowEnabled(owner));
        EXPECT_EQ(GetForegroundWindow(), owner);
        DestroyWindow(owner);
        DestroyWindow(other);
    }
}

TEST_F(Dialogs, MessageBoxIsDismissedByATapOnItsButton) {
    // The box is centred; its OK button is centred at the bottom, one margin above the edge.
    headless::InjectKey(VK_F1);  // ignored by the box
    HWND owner = CreateWindowEx(0, kRecorder, u"owner", WS_POPUP | WS_VISIBLE, 0, 0, 480, 640,
                                nullptr, nullptr, nullptr, nullptr);
    // Find the box once it is up: a posted message is dispatched by its loop and taps its button.
    struct Tapper {
        static LRESULT Proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
            if (msg == WM_APP + 1) {
                // By the time this message is dispatched the box is up and in front, so the
                // foreground window is the box.
                HWND box = GetForegroundWindow();
                RECT r;
                GetWindowRect(box, &r);
                // Scaled from 96 dpi, with 48 added to round to the nearest pixel. At 192 dpi the
                // margin is 16 and the button 52 high, so the tap lands 42 pixels above the bottom
                // edge.
                int margin = (8 * platform::window::ScreenDpi() + 48) / 96;
                int buttonH = (26 * platform::window::ScreenDpi() + 48) / 96;
                // Comes before the tap that closes the box; afterwards the owner would be enabled
                // again and the check would prove nothing.
                headless::InjectTap(5, 630);  // on the owner, which is disabled meanwhile
                headless::InjectTap((r.left + r.right) / 2, r.bottom - margin - buttonH / 2);
            }
            return DefWindowProc(h, msg, wp, lp);
        }
    };
    WNDCLASS wc{};
    wc.lpfnWndProc = Tapper::Proc;
    wc.lpszClassName = u"Tapper";
    RegisterClass(&wc);
    HWND tapper =
        CreateWindowEx(0, u"Tapper", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    // Posted ahead of the MessageBox call, which does not return until the box is dismissed; the
    // tap has to come from inside its loop.
    PostMessage(tapper, WM_APP + 1, 0, 0);
    Log().clear();
    EXPECT_EQ(MessageBox(owner, u"text", u"caption", MB_OK), IDOK);
    EXPECT_EQ(GetForegroundWindow(), owner);
    EXPECT_TRUE(Filtered({WM_LBUTTONDOWN, WM_LBUTTONUP}).empty())
        << "the owner took a tap while disabled";
}

TEST_F(Dialogs, QuitEndsTheModalRunAndStaysForTheOuterLoop) {
    // The quit is already pending when the modal loop starts, so the dialog ends without any
    // input.
    PostQuitMessage(4);
    HookAll();
    DialogBoxParam(Module(), MAKEINTRESOURCE(IDD_TEST_DIALOG), nullptr, TestDialogProc, 0);
    ASSERT_FALSE(Log().empty());
    EXPECT_FALSE(IsWindow(Log().front().hwnd));
    MSG m;
    // GetMessage returns FALSE for a quit message. The modal loop has consumed one, so it must
    // have put it back with its exit code of 4, or the outer loop would go on running.
    EXPECT_FALSE(GetMessage(&m, nullptr, 0, 0));
    EXPECT_EQ(m.wParam, 4u);
}
