// The platform trace's lines for windows, message boxes and commands, and the clear failure when
// no display can be opened.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ScopedEnv.h"
#include "WindowTestResources.h"
#include "WindowTestSupport.h"
#include "platform/shell/MenuBar.h"

using namespace windowtest;
using testing_support::ScopedEnv;
namespace headless = platform::window::headless;

namespace {

// Returning TRUE for WM_INITDIALOG alone leaves the remaining messages, commands included, to the
// dialog's default handling.
INT_PTR EndOnCommand(HWND h, UINT msg, WPARAM wp, LPARAM) {
    if (msg == WM_COMMAND && (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL))
        EndDialog(h, LOWORD(wp));
    return msg == WM_INITDIALOG;
}

// A file that cannot be opened gives an empty list, so a missing trace shows up as failed
// expectations in the test.
std::vector<std::string> Lines(const std::string& path) {
    std::ifstream f(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(f, line);) out.push_back(line);
    return out;
}

// True when a single line holds all the parts, in whatever order they stand in it. Parts spread
// over several lines do not count, so an id from one event cannot vouch for the source of another.
bool Has(const std::vector<std::string>& lines, std::initializer_list<const char*> parts) {
    for (const std::string& l : lines) {
        bool all = true;
        for (const char* p : parts) all = all && l.find(p) != std::string::npos;
        if (all) return true;
    }
    return false;
}

class Trace : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // Each test runs in a process of its own, maybe beside another: the name keeps them apart.
        m_path =
            ::testing::TempDir() + "camglimpse_trace_test_" + std::to_string(::getpid()) + ".json";
        // Process ids are used again over time, so a file left by an earlier run could bear this
        // name. It goes before the trace is pointed at the path, or old lines might be read as
        // this test's.
        std::remove(m_path.c_str());
        platform::window::SetTraceDestination(m_path);
    }
    void TearDown() override {
        // The trace is pointed elsewhere before the file is deleted, so that what the base class
        // tears down afterwards is not written to this path.
        platform::window::SetTraceDestination("");
        std::remove(m_path.c_str());
        WindowTest::TearDown();
    }
    std::string m_path;
};

}  // namespace

TEST_F(Trace, RecordsWindowsMessageBoxesAndCommands) {
    HWND dlg = CreateDialogParam(GetModuleHandle(nullptr), MAKEINTRESOURCE(IDD_TEST_DIALOG),
                                 nullptr, EndOnCommand, 0);
    ASSERT_TRUE(dlg);
    SHMENUBARINFO mbi{sizeof(SHMENUBARINFO),
                      dlg,
                      0x14,
                      IDR_TEST_MENUBAR,
                      GetModuleHandle(nullptr),
                      0,
                      0,
                      nullptr,
                      0};
    ASSERT_TRUE(SHCreateMenuBar(&mbi));
    RECT bar, preview;
    GetWindowRect(mbi.hwndMB, &bar);
    GetWindowRect(GetDlgItem(dlg, IDC_TEST_PREVIEW), &preview);
    // Three taps for three sources of commands: the right half of the menu bar, the middle of the
    // preview control, and the right end of the caption where the OK button sits. 468 is the
    // dialog's width, as the expected rectangle below shows.
    headless::InjectTap(bar.right * 3 / 4, (bar.top + bar.bottom) / 2);
    headless::InjectTap((preview.left + preview.right) / 2, (preview.top + preview.bottom) / 2);
    headless::InjectTap(468 - GetSystemMetrics(SM_CYCAPTION) / 2,
                        GetSystemMetrics(SM_CYCAPTION) / 2);
    // The taps are handled here, while the dialog is still the window in front; the message box
    // comes up only later.
    Pump();
    // The key is queued before the box opens, since MessageBox does not return until it is
    // answered and this thread can inject nothing meanwhile.
    headless::InjectKey(VK_RETURN);
    MessageBox(dlg, u"Failed to initialize DirectShow.", u"Camglimpse",
               MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND);
    DestroyWindow(dlg);

    // Read after DestroyWindow, so that the destroy event is among the lines.
    auto lines = Lines(m_path);
    std::string all;
    for (auto& l : lines) all += l + "\n";
    std::string dlgId = std::to_string(dlg.value);
    EXPECT_TRUE(
        Has(lines, {"\"event\":\"create\"", "\"class\":\"#32770\"", "\"text\":\"Camera Preview\"",
                    "\"rect\":[0,0,468,459]", "\"exstyle\":\"0x80040000\""}))
        << all;
    EXPECT_TRUE(Has(lines, {"\"event\":\"create\"", "\"class\":\"STATIC\"", "\"id\":1000",
                            "\"text\":\"Static\""}))
        << all;
    EXPECT_TRUE(Has(lines, {"\"event\":\"create\"", "\"class\":\"#MenuBar\""})) << all;
    // The joined target string is a temporary that lives until Has has returned, so the pointer
    // taken from it stays good for the search.
    EXPECT_TRUE(Has(lines, {"\"event\":\"command\"", "\"source\":\"menubar\"", "\"id\":32773",
                            ("\"target\":" + dlgId).c_str()}))
        << all;
    EXPECT_TRUE(Has(lines, {"\"event\":\"command\"", "\"source\":\"static\"", "\"id\":1000"}))
        << all;
    EXPECT_TRUE(Has(lines, {"\"event\":\"command\"", "\"source\":\"caption-ok\"", "\"id\":1"}))
        << all;
    // The flags are the sum of the call's: MB_ICONEXCLAMATION is 0x30, MB_SETFOREGROUND 0x10000
    // and MB_OK zero, which makes 0x00010030.
    EXPECT_TRUE(
        Has(lines, {"\"event\":\"messagebox\"", "\"caption\":\"Camglimpse\"",
                    "\"text\":\"Failed to initialize DirectShow.\"", "\"flags\":\"0x00010030\""}))
        << all;
    EXPECT_TRUE(Has(lines, {"\"event\":\"destroy\"", "\"class\":\"#32770\""})) << all;
    // One JSON object per line.
    for (const std::string& l : lines) {
        EXPECT_EQ(l.front(), '{') << l;
        EXPECT_EQ(l.back(), '}') << l;
    }
}

TEST(DisplayChoice, MissingHostDisplayFailsWithOneClearMessage) {
    // Starts from no display at all, whatever ran before in this process.
    platform::window::CloseDisplay();
    std::string why;
    {
        // The SDL driver variable is overridden as well, because a value such as "dummy" from the
        // caller's environment would let SDL start without a display. The inner block ends these
        // overrides before the headless part below.
        ScopedEnv display("CAMGLIMPSE_DISPLAY", "sdl"), x("DISPLAY", nullptr),
            wayland("WAYLAND_DISPLAY", nullptr), driver("SDL_VIDEODRIVER", nullptr);
        EXPECT_EQ(platform::window::OpenDisplay(&why), E_FAIL);
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // a prefix.
        EXPECT_EQ(why.rfind("cannot open a display: ", 0), 0u) << why;
        EXPECT_NE(why.find("set CAMGLIMPSE_DISPLAY=headless to run without one"), std::string::npos)
            << why;
        EXPECT_EQ(why.find('\n'), std::string::npos);
        // After the failed opening, creating a window has to fail with a null handle too.
        EXPECT_FALSE(CreateWindowEx(0, u"STATIC", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                    nullptr, nullptr));
    }
    ScopedEnv display("CAMGLIMPSE_DISPLAY", "headless");
    // The earlier failure must not stick: the same process can open a display once the setting
    // allows it.
    EXPECT_EQ(platform::window::OpenDisplay(&why), S_OK);
    EXPECT_TRUE(headless::IsActive());
    platform::window::CloseDisplay();
}

// A screenshot file that cannot be written is said once, with the file and the reason, however
// often the screen is presented.
TEST(DisplayChoice, AScreenshotThatCannotBeWrittenIsSaidOnce) {
    platform::window::CloseDisplay();
    // Set while no display is open, so that the opening below already finds it. A missing folder
    // makes the write fail for every user, root included, which a file without write permission
    // would not.
    setenv("CAMGLIMPSE_SCREENSHOT", "/nonexistent-camglimpse-folder/screen.png", 1);
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(platform::window::OpenDisplay(), S_OK);
    HWND w = CreateWindowEx(0, u"STATIC", u"x", WS_POPUP | WS_VISIBLE, 0, 0, 40, 40, nullptr,
                            nullptr, nullptr, nullptr);
    // Each round makes the whole window dirty and empties the queue, so the screen is painted
    // again and the failing write gets several chances to complain.
    for (int i = 0; i < 3; ++i) {
        InvalidateRect(w, nullptr, TRUE);
        MSG m;
        while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
    }
    DestroyWindow(w);
    platform::window::CloseDisplay();
    unsetenv("CAMGLIMPSE_SCREENSHOT");
    // Taken only after the display is closed, so a second complaint at closing would be caught.
    // The comparison is with the entire output, which therefore has to be this one line.
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "camglimpse: cannot write the screenshot "
              "\"/nonexistent-camglimpse-folder/screen.png\" (CAMGLIMPSE_SCREENSHOT): No such file "
              "or directory\n");
}
