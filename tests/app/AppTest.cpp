// The application's start-up, main dialog and shutdown, run through the real framework and
// window system on the headless display, with the media graph's classes faked where needed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ComTestUtil.h"
#include "Fakes.h"
#include "FreshScreen.h"
#include "ScopedEnv.h"
#include "TestUi.h"
#include "app/CameraApp.h"
#include "app/CameraDlg.h"
#include "app/resource.h"
#include "platform/com/Alloc.h"
#include "platform/com/ClassTable.h"
#include "platform/com/ComLibrary.h"
#include "platform/core/Core.h"
#include "platform/core/DeviceRoot.h"
#include "platform/core/Files.h"
#include "platform/core/Testing.h"
#include "platform/core/Text.h"
#include "platform/devices/DeviceManager.h"
#include "platform/framework/AppName.h"
#include "platform/framework/Testing.h"
#include "platform/media/camera/Testing.h"
#include "platform/shell/MenuBar.h"
#include "platform/shell/Testing.h"
#include "platform/window/Platform.h"
#include "platform/window/display/headless/Headless.h"

namespace {

using testing_support::CallLog;
using testing_support::FakeCaptureGraphBuilder;
using testing_support::FakeFilterGraph;
using testing_support::FakeObject;
using testing_support::FakePin;
using testing_support::FakeStillSink;
using testing_support::FakeVideoCapture;
using testing_support::FakeVideoRenderer;
using testing_support::ScopedClassOverride;

std::string Utf8(LPCTSTR s) {
    return s ? platform::Utf16ToUtf8(s) : "(null)";
}

// A filter graph that notes, when it is stopped, what state the windows were in.
class StopWatchingGraph : public FakeFilterGraph {
public:
    using FakeFilterGraph::FakeFilterGraph;
    struct AtStop {
        bool dialogAlive;
        bool dialogVisible;
        bool previewAlive;
        bool mainWindowSet;
        int comInits;
    };
    std::vector<AtStop> stops;
    HWND dialog;
    HWND preview;

    HRESULT Stop() override {
        stops.push_back({IsWindow(dialog) != FALSE, IsWindowVisible(dialog) != FALSE,
                         IsWindow(preview) != FALSE, theApp.m_pMainWnd != nullptr,
                         platform::com::InitCount()});
        return FakeFilterGraph::Stop();
    }
};

// Spies on the dialog window: every WM_COMMAND that reaches it, before the framework sees it.
struct CommandSpy {
    static inline std::vector<std::pair<WORD, WORD>> seen;  // id, notification code
    static inline WNDPROC next = nullptr;
    static LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
        if (m == WM_COMMAND) seen.emplace_back(LOWORD(w), HIWORD(w));
        return CallWindowProc(next, h, m, w, l);
    }
    static void Install(HWND dialog) {
        seen.clear();
        next = reinterpret_cast<WNDPROC>(
            SetWindowLongPtr(dialog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Proc)));
    }
    static int Count(WORD id, WORD code) {
        return int(std::count(seen.begin(), seen.end(), std::make_pair(id, code)));
    }
};

RECT ScreenRectOf(HWND h) {
    RECT r{};
    GetWindowRect(h, &r);
    return r;
}

// The preview's place in the dialog's client area.
RECT PlaceInDialog(HWND preview, HWND dialog) {
    RECT r = ScreenRectOf(preview);
    POINT origin{0, 0};
    ClientToScreen(dialog, &origin);
    return RECT{r.left - origin.x, r.top - origin.y, r.right - origin.x, r.bottom - origin.y};
}

// Where the preview lies once the dialog is up: the shell fits a window with a menu bar to the
// screen above the bar, and the size message that brings comes after the control is bound, so
// the preview fills the dialog's whole client area (which is the screen's width).
RECT FittedPlace(HWND dialog) {
    RECT client{};
    GetClientRect(dialog, &client);
    EXPECT_EQ(client.right, GetSystemMetrics(SM_CXSCREEN)) << "the dialog spans the screen";
    return client;
}

std::vector<HWND> Children(HWND parent) {
    std::vector<HWND> out;
    for (HWND h = GetWindow(parent, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT)) out.push_back(h);
    return out;
}

void TapExitKey() {
    int h = platform::shell::MenuBarHeight();
    // Two soft keys share the bar: "Exit" on the left, "Capture" on the right.
    platform::window::headless::InjectTap(platform::window::ScreenWidth() / 4,
                                          platform::window::ScreenHeight() - h / 2);
}

void TapCaptureKey() {
    int h = platform::shell::MenuBarHeight();
    platform::window::headless::InjectTap(platform::window::ScreenWidth() * 3 / 4,
                                          platform::window::ScreenHeight() - h / 2);
}

class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        static bool initialised = [] {
            TCHAR none[1] = {0};
            return AfxWinInit(GetModuleHandle(nullptr), HINSTANCE(), none, SW_SHOW) != FALSE;
        }();
        ASSERT_TRUE(initialised);
        ASSERT_TRUE(m_screen.Open());
        ASSERT_TRUE(
            FindResource(GetModuleHandle(nullptr), MAKEINTRESOURCE(IDD_CAMERA_DIALOG), RT_DIALOG))
            << "the program's resources are linked in";
        ASSERT_EQ(platform::com::InitCount(), 0);
        registryKeysBefore = platform::framework::registry::CreatedCount();
    }

    void TearDown() override {
        EXPECT_EQ(platform::framework::registry::CreatedCount(), registryKeysBefore)
            << "no registry key is created";
        EXPECT_EQ(platform::com::InitCount(), 0);
        m_screen.Close();
    }
    testing_support::FreshScreen m_screen;

    // Makes every media graph class a fake; the graph notes its stops.
    void FakeTheGraph() {
        // One camera, whatever this machine has.
        platform::camera::SetCameraListForTesting(
            {platform::camera::Device{u"CAM1:", u"Test camera", "testpattern", "", u"builtin"}});
        graph = new StopWatchingGraph(log);
        builder = new FakeCaptureGraphBuilder(log);
        capture = new FakeVideoCapture(log);
        renderer = new FakeVideoRenderer(log);
        sink = new FakeStillSink(log);
        builder->stillPin = new FakePin(log, "StillPin");
        auto give = [](IUnknown* obj) -> ScopedClassOverride::Maker {
            return [obj] {
                obj->AddRef();
                return obj;
            };
        };
        overrides.push_back(std::make_unique<ScopedClassOverride>(
            CLSID_FilterGraph, CLSCTX_INPROC_SERVER, log, "Graph",
            give(static_cast<IGraphBuilder*>(graph))));
        overrides.push_back(std::make_unique<ScopedClassOverride>(
            CLSID_CaptureGraphBuilder, CLSCTX_INPROC_SERVER, log, "Builder", give(builder)));
        overrides.push_back(std::make_unique<ScopedClassOverride>(
            CLSID_VideoCapture, CLSCTX_INPROC_SERVER, log, "VideoCapture",
            give(static_cast<IBaseFilter*>(capture))));
        overrides.push_back(
            std::make_unique<ScopedClassOverride>(CLSID_VideoRenderer, CLSCTX_ALL, log, "Renderer",
                                                  give(static_cast<IBaseFilter*>(renderer))));
        overrides.push_back(std::make_unique<ScopedClassOverride>(
            CLSID_IMGSinkFilter, CLSCTX_ALL, log, "Sink", give(static_cast<IBaseFilter*>(sink))));
    }

    // The test's own references are the last ones.
    void ReleaseFakes() {
        platform::camera::ClearCameraListForTesting();
        overrides.clear();
        EXPECT_EQ(builder->Release(), 0u);
        EXPECT_EQ(graph->Release(), 0u);
        EXPECT_EQ(capture->Release(), 0u);
        EXPECT_EQ(renderer->Release(), 0u);
        EXPECT_EQ(sink->Release(), 0u);
        EXPECT_EQ(FakeObject::LiveCount(), 0);
    }

    // Runs the application as the framework's start-up does after InitInstance: `whenOpen` runs
    // from inside the dialog's modal loop once the dialog is shown (after the message box, when
    // there is one) and must end the dialog. Message boxes are answered. Returns ExitInstance's
    // result.
    int RunApp(std::function<void()> whenOpen) {
        // Posted before the start; a call that arrives while the dialog is still initialising
        // (inside a message box's loop) puts itself back behind the box's answer.
        auto attempts = std::make_shared<int>(0);
        auto run = std::make_shared<std::function<void()>>();
        *run = [this, whenOpen, attempts, run] {
            dialog = theApp.m_pMainWnd ? theApp.m_pMainWnd->m_hWnd : HWND();
            dialogVisible = IsWindowVisible(dialog) != FALSE;
            if (!dialogVisible && ++*attempts < 50) {
                testing_ui::RunLater(*run);
                return;
            }
            preview = GetDlgItem(dialog, IDC_PREVIEW);
            if (graph) {
                graph->dialog = dialog;
                graph->preview = preview;
            }
            CommandSpy::Install(dialog);
            whenOpen();
            *run = nullptr;  // ends the self-reference
        };
        answerer = std::make_unique<testing_ui::MessageBoxAnswerer>();
        testing_ui::RunLater(*run);
        mark = std::make_unique<testing_ui::TraceMark>();
        initResult = theApp.InitInstance();
        // The dialog and its graph manager are gone; COM is still up until ExitInstance.
        comAfterInit = platform::com::InitCount();
        mainWindowAfter = theApp.m_pMainWnd;
        if (graph) {
            refsAfterInit = {graph->RefCount(), builder->RefCount(), capture->RefCount(),
                             renderer->RefCount(), sink->RefCount()};
        }
        int code = theApp.ExitInstance();
        boxesAnswered = answerer->Count();
        answerer.reset();
        return code;
    }

    CallLog log;
    std::vector<std::unique_ptr<ScopedClassOverride>> overrides;
    StopWatchingGraph* graph = nullptr;
    FakeCaptureGraphBuilder* builder = nullptr;
    FakeVideoCapture* capture = nullptr;
    FakeVideoRenderer* renderer = nullptr;
    FakeStillSink* sink = nullptr;

    std::unique_ptr<testing_ui::MessageBoxAnswerer> answerer;
    std::unique_ptr<testing_ui::TraceMark> mark;
    HWND dialog;
    HWND preview;
    bool dialogVisible = false;
    BOOL initResult = TRUE;
    int comAfterInit = -1;
    CWnd* mainWindowAfter = reinterpret_cast<CWnd*>(1);
    std::vector<LONG> refsAfterInit;
    int registryKeysBefore = 0;
    int boxesAnswered = -1;
};

// Ways to end the program once the dialog is up.
const struct EndWay {
    const char* name;
    void (*end)(HWND dialog);
    std::vector<WORD> commands;  // what reaches the dialog as WM_COMMAND, in order
} kEndWays[] = {
    {"Exit soft key", [](HWND) { TapExitKey(); }, {ID_APP_EXIT, IDCANCEL}},
    {"Exit command",
     [](HWND d) { PostMessage(d, WM_COMMAND, MAKEWPARAM(ID_APP_EXIT, 0), 0); },
     {ID_APP_EXIT, IDCANCEL}},
    {"caption OK command",
     [](HWND d) { PostMessage(d, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0); },
     {IDOK}},
    {"caption OK button",
     [](HWND d) {
         // The button sits at the right end of the caption bar.
         RECT r = ScreenRectOf(d);
         platform::window::headless::InjectTap(r.right - 18 * platform::window::ScreenDpi() / 96,
                                               r.top + GetSystemMetrics(SM_CYCAPTION) / 2);
     },
     {IDOK}},
    {"host close", [](HWND) { platform::window::headless::InjectClose(); }, {IDCANCEL}},
};

std::vector<WORD> CommandsSeen() {
    std::vector<WORD> ids;
    for (auto [id, code] : CommandSpy::seen) ids.push_back(id);
    return ids;
}

TEST_F(AppTest, WithoutAGraphTheMessageIsShownOnceAndTheProgramStillRunsAndEnds) {
    for (const auto& way : kEndWays) {
        SCOPED_TRACE(way.name);
        // No media graph classes are registered in this program: creating the graph fails.
        RECT previewPlace{};
        RECT fittedPlace{};
        int code = RunApp([&] {
            previewPlace = PlaceInDialog(preview, dialog);
            fittedPlace = FittedPlace(dialog);
            way.end(dialog);
        });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(initResult, FALSE);
        EXPECT_EQ(boxesAnswered, 1) << "shown once";
        auto boxes = mark->MessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Failed to initialize DirectShow.");
        EXPECT_EQ(boxes[0].caption, Utf8(theApp.m_pszAppName));
        EXPECT_EQ(boxes[0].flags, MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND);
        EXPECT_EQ(boxes[0].owner, dialog.value) << "owned by the dialog, which was initialising";
        // After it, the dialog opened with its empty preview area over all of it.
        EXPECT_TRUE(dialogVisible);
        ASSERT_TRUE(preview);
        EXPECT_EQ(previewPlace.left, fittedPlace.left);
        EXPECT_EQ(previewPlace.top, fittedPlace.top);
        EXPECT_EQ(previewPlace.right, fittedPlace.right);
        EXPECT_EQ(previewPlace.bottom, fittedPlace.bottom);
        EXPECT_FALSE(IsWindow(dialog)) << "destroyed before DoModal returned";
        EXPECT_EQ(mainWindowAfter, nullptr);
        EXPECT_EQ(comAfterInit, 1) << "COM is uninitialised by ExitInstance, not before";
    }
}

// Records, beside the fakes' calls, the icons the dialog is given and the menu bar's creation,
// so that their order against the graph's start is seen.
struct StartUpSpy {
    static inline CallLog* log = nullptr;
    static inline WNDPROC next = nullptr;
    static inline HICON appIcon{};
    static LRESULT DialogProc(HWND h, UINT m, WPARAM w, LPARAM l) {
        if (m == WM_SETICON)
            log->Add(std::string("SetIcon(") +
                     (w == ICON_BIG     ? "big"
                      : w == ICON_SMALL ? "small"
                                        : "?") +
                     ", " +
                     (HICON(std::uint32_t(l)) == appIcon ? "the application's icon" : "another") +
                     ")");
        return CallWindowProc(next, h, m, w, l);
    }
    static LRESULT Hook(int code, WPARAM w, LPARAM l) {
        if (code == HCBT_CREATEWND) {
            const auto* cbt = reinterpret_cast<CBT_CREATEWND*>(l);
            const LPCTSTR cls = cbt->lpcs->lpszClass;
            const std::u16string name = cls && !IS_INTRESOURCE(cls) ? cls : u"";
            if (name == u"#MenuBar") log->Add("SHCreateMenuBar");
            if (name == u"#32770" && !next) {
                const HWND dialog{static_cast<std::uint32_t>(w)};
                next = reinterpret_cast<WNDPROC>(SetWindowLongPtr(
                    dialog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DialogProc)));
            }
        }
        return CallNextHookEx(HHOOK(), code, w, l);
    }
};

// While the dialog initialises: the big icon, then the small one, both the application's, then
// the menu bar from its record, and only then the graph. The framework's registry key is named
// "Camglimpse" and never made.
TEST_F(AppTest, StartUpGivesBothIconsThenTheMenuBarThenStartsTheGraph) {
    FakeTheGraph();
    StartUpSpy::log = &log;
    StartUpSpy::next = nullptr;
    StartUpSpy::appIcon = theApp.LoadIcon(IDR_MAINFRAME);
    ASSERT_TRUE(StartUpSpy::appIcon);
    HHOOK hook = SetWindowsHookEx(WH_CBT, &StartUpSpy::Hook, HINSTANCE(), GetCurrentThreadId());
    RunApp([&] { TapExitKey(); });
    UnhookWindowsHookEx(hook);
    std::vector<std::string> order;
    for (const std::string& e : log.Entries()) {
        if (e.rfind("SetIcon", 0) == 0 || e == "SHCreateMenuBar") order.push_back(e);
        if (e.rfind("Create(", 0) == 0 && order.size() < 4) order.push_back("graph");
    }
    ASSERT_GE(order.size(), 4u) << ::testing::PrintToString(log.Entries());
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 4),
              (std::vector<std::string>{"SetIcon(big, the application's icon)",
                                        "SetIcon(small, the application's icon)", "SHCreateMenuBar",
                                        "graph"}));
    bool recorded = false;
    for (const std::string& line : mark->Lines()) {
        if (line.find("\"event\":\"menubar\"") == std::string::npos) continue;
        recorded = true;
        EXPECT_NE(line.find("\"parent\":" + std::to_string(dialog.value)), std::string::npos)
            << line;
        EXPECT_NE(line.find("\"flags\":\"0x14\""), std::string::npos) << line;
        EXPECT_NE(line.find("\"menu\":" + std::to_string(IDR_MENUBAR)), std::string::npos) << line;
    }
    EXPECT_TRUE(recorded);
    ASSERT_TRUE(theApp.m_pszRegistryKey);
    EXPECT_EQ(Utf8(theApp.m_pszRegistryKey), "Camglimpse");
    ReleaseFakes();
}

TEST_F(AppTest, MessageBoxCaptionIsTheExecutableName) {
    // This program's executable decides the caption, as Camglimpse's does for the real program.
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").stem().string();
    EXPECT_EQ(Utf8(theApp.m_pszAppName), exe);
    RunApp([&] { PostMessage(dialog, WM_COMMAND, MAKEWPARAM(ID_APP_EXIT, 0), 0); });
    auto boxes = mark->MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, exe);
}

TEST_F(AppTest, ShutdownRunsOnceFromOnDestroyBeforeTheGraphGoesAndComLast) {
    for (const auto& way : kEndWays) {
        SCOPED_TRACE(way.name);
        log.Clear();
        FakeTheGraph();
        int code = RunApp([&] { way.end(dialog); });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(initResult, FALSE);
        EXPECT_TRUE(dialogVisible);
        EXPECT_EQ(CommandsSeen(), way.commands);
        EXPECT_TRUE(mark->MessageBoxes().empty()) << "the graph came up";
        EXPECT_EQ(log.Count("Graph.Run"), 1);

        ASSERT_EQ(graph->stops.size(), 1u) << "Shutdown stops the graph exactly once";
        const auto& s = graph->stops[0];
        EXPECT_TRUE(s.dialogAlive && s.previewAlive) << "stopped while the windows still exist";
        EXPECT_FALSE(s.dialogVisible)
            << "after the modal run ended, during the window's destruction";
        EXPECT_TRUE(s.mainWindowSet) << "before the dialog's window was gone";
        EXPECT_EQ(s.comInits, 1);

        // When InitInstance returns, the dialog and its graph manager have let go of everything
        // while COM is still initialised. What remains are the test's own references and those
        // the fakes keep of each other: the builder holds the graph, the graph its three filters.
        EXPECT_EQ(refsAfterInit, (std::vector<LONG>{1 + 1, 1, 1 + 1, 1 + 1, 1 + 1}));
        EXPECT_EQ(comAfterInit, 1);
        ReleaseFakes();
    }
}

TEST_F(AppTest, PreviewFollowsEverySizeMessageAndKeepsItsZOrder) {
    FakeTheGraph();
    struct Outcome {
        int cx, cy;
        RECT place;
    };
    std::vector<Outcome> outcomes;
    std::vector<HWND> childrenBefore, childrenAfter;
    RECT fittedPlace{};
    RECT firstPlace{};
    std::size_t rendererCallsBefore = 0, rendererCallsAfter = 0;
    RunApp([&] {
        // The size message of the creation came before the control was bound; the one of the
        // shell's fitting after it placed the preview over the whole client area.
        firstPlace = PlaceInDialog(preview, dialog);
        fittedPlace = FittedPlace(dialog);
        // A sibling created after the preview, so that a change of Z order would show.
        HWND sibling = CreateWindowEx(0, u"STATIC", u"sibling", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10,
                                      dialog, HMENU(), HINSTANCE(), nullptr);
        EXPECT_TRUE(sibling);
        childrenBefore = Children(dialog);
        rendererCallsBefore = log.Matching({"Renderer.put_"}).size();

        const std::pair<int, int> sizes[] = {{300, 200}, {0, 0},     {0, 150},
                                             {150, 0},   {480, 600}, {1, 1}};
        for (auto [cx, cy] : sizes) {
            SendMessage(dialog, WM_SIZE, SIZE_RESTORED, MAKELPARAM(WORD(cx), WORD(cy)));
            outcomes.push_back({cx, cy, PlaceInDialog(preview, dialog)});
        }
        // A real resize of the dialog window goes the same way.
        SetWindowPos(dialog, HWND(), 0, 0, 320, 400, SWP_NOZORDER | SWP_NOMOVE);
        RECT client{};
        GetClientRect(dialog, &client);
        outcomes.push_back({client.right, client.bottom, PlaceInDialog(preview, dialog)});

        childrenAfter = Children(dialog);
        rendererCallsAfter = log.Matching({"Renderer.put_"}).size();
        PostMessage(dialog, WM_COMMAND, MAKEWPARAM(ID_APP_EXIT, 0), 0);
    });
    EXPECT_EQ(firstPlace.left, fittedPlace.left);
    EXPECT_EQ(firstPlace.top, fittedPlace.top);
    EXPECT_EQ(firstPlace.right, fittedPlace.right);
    EXPECT_EQ(firstPlace.bottom, fittedPlace.bottom);
    for (const auto& o : outcomes) {
        SCOPED_TRACE(std::to_string(o.cx) + "x" + std::to_string(o.cy));
        EXPECT_EQ(o.place.left, 0);
        EXPECT_EQ(o.place.top, 0);
        EXPECT_EQ(o.place.right, o.cx);
        EXPECT_EQ(o.place.bottom, o.cy);
    }
    EXPECT_EQ(childrenAfter, childrenBefore) << "SWP_NOZORDER keeps the order of the children";
    EXPECT_GT(rendererCallsBefore, 0u) << "the video window was placed when the graph was built";
    EXPECT_EQ(rendererCallsAfter, rendererCallsBefore) << "resizing does not move the video";
    ReleaseFakes();
}

TEST_F(AppTest, PreviewSwallowsTheButtonReleaseAndGraphEvents) {
    FakeTheGraph();
    LRESULT graphEventResult = -1;
    RECT before{};
    std::size_t logBefore = 0, logAfter = 0;
    int clicksWhileBound = -1;
    RunApp([&] {
        before = PlaceInDialog(preview, dialog);
        logBefore = log.Entries().size();
        // Sent straight to the preview window: the map takes the release, so the static control
        // never turns it into a click.
        SendMessage(preview, WM_LBUTTONDOWN, 0, MAKELPARAM(5, 5));
        SendMessage(preview, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
        graphEventResult = SendMessage(preview, WM_GRAPHEVENT, 1, 2);
        PostMessage(preview, WM_GRAPHEVENT, 3, 4);
        clicksWhileBound = CommandSpy::Count(IDC_PREVIEW, STN_CLICKED);
        // A real tap on the preview, then one on "Exit": both go through the display in order.
        RECT r = ScreenRectOf(preview);
        platform::window::headless::InjectTap((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        TapExitKey();
    });
    logAfter = log.Entries().size();
    EXPECT_EQ(clicksWhileBound, 0);
    EXPECT_EQ(CommandSpy::Count(IDC_PREVIEW, STN_CLICKED), 0)
        << "no click notification reached the dialog";
    EXPECT_EQ(CommandSpy::Count(ID_APP_EXIT, 0), 1) << "the tap on Exit after it arrived";
    EXPECT_EQ(graphEventResult, 0);
    EXPECT_GT(logAfter, logBefore) << "shutdown was logged";
    // Between the events and the shutdown nothing touched the graph.
    auto entries = log.Entries();
    std::vector<std::string> between(entries.begin() + long(logBefore), entries.end());
    ASSERT_FALSE(between.empty());
    EXPECT_EQ(between.front(), "Graph.Stop()");
    ReleaseFakes();
}

TEST_F(AppTest, PreviewWithoutItsObjectWouldReportTheClick) {
    // The same release with the preview's object taken away reaches the static control, which
    // reports it: this is what the preview window prevents.
    FakeTheGraph();
    RunApp([&] {
        CWnd* object = CWnd::FromHandlePermanent(preview);
        ASSERT_NE(object, nullptr);
        EXPECT_TRUE(object->IsKindOf(RUNTIME_CLASS(CPreviewWnd)));
        object->UnsubclassWindow();
        SendMessage(preview, WM_LBUTTONDOWN, 0, MAKELPARAM(5, 5));
        SendMessage(preview, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
        PostMessage(dialog, WM_COMMAND, MAKEWPARAM(ID_APP_EXIT, 0), 0);
    });
    EXPECT_EQ(CommandSpy::Count(IDC_PREVIEW, STN_CLICKED), 1);
    ReleaseFakes();
}

TEST_F(AppTest, OutOfMemoryWhileTheGraphIsBuiltIsReportedByTheFrameworkAndTheProgramRunsOn) {
    // The first allocation of the start-up is the string value that carries the camera's name
    // to the capture filter; refusing it throws the framework's out-of-memory exception out of
    // BuildGraph. OnInitDialog does not catch it: the framework reports it, and the dialog opens.
    FakeTheGraph();
    int refused = 0;
    int code;
    {
        platform::ScopedAllocFailure fail(0, 1);
        code = RunApp([&] { PostMessage(dialog, WM_COMMAND, MAKEWPARAM(ID_APP_EXIT, 0), 0); });
        refused = fail.Refused();
    }
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(initResult, FALSE);
    EXPECT_TRUE(dialogVisible);
    auto boxes = mark->MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u) << "the framework's message, and not the application's";
    EXPECT_EQ(boxes[0].text, Utf8(platform::framework::kOutOfMemoryText));
    EXPECT_EQ(boxes[0].flags, MB_ICONEXCLAMATION | MB_SETFOREGROUND);
    EXPECT_EQ(log.Count("Graph.Run"), 0) << "the graph was not started";
    EXPECT_EQ(graph->stops.size(), 1u) << "Shutdown still ran from OnDestroy";
    // What the manager had obtained stays until Shutdown and destruction give it back.
    EXPECT_EQ(comAfterInit, 1);
    ReleaseFakes();
}

TEST(PreviewWnd, RunTimeClassRecord) {
    const CRuntimeClass* rc = RUNTIME_CLASS(CPreviewWnd);
    EXPECT_STREQ(rc->m_lpszClassName, "CPreviewWnd");
    EXPECT_EQ(rc->m_nObjectSize, int(sizeof(CWnd)));
    EXPECT_EQ(rc->m_wSchema, 0xFFFFu);
    EXPECT_EQ(rc->m_pfnCreateObject, nullptr);
    EXPECT_EQ(rc->m_pBaseClass, RUNTIME_CLASS(CWnd));
    CPreviewWnd preview;
    EXPECT_EQ(preview.GetRuntimeClass(), rc);
    EXPECT_TRUE(preview.IsKindOf(RUNTIME_CLASS(CWnd)));
    EXPECT_FALSE(preview.IsKindOf(RUNTIME_CLASS(CDialog)));
}

// ---- The Capture command -----------------------------------------------------------------------

class CaptureCommandTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        root = std::filesystem::temp_directory_path() /
               ("camglimpse-app-root-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        rootSetting = std::make_unique<testing_support::ScopedEnv>("CAMGLIMPSE_ROOT", root.c_str());
        platform::files::ResetDeviceRoot();
    }
    void TearDown() override {
        std::filesystem::remove_all(root);
        rootSetting.reset();
        platform::files::ResetDeviceRoot();
        AppTest::TearDown();
    }
    std::unique_ptr<testing_support::ScopedEnv> rootSetting;
    void Touch(const std::string& name) { std::ofstream(root / name) << "x"; }

    // The names the still sink was given, one per command.
    std::vector<std::string> StillNames() const {
        std::vector<std::string> out;
        for (const auto& e : log.Matching({"Sink.SetFileName("})) {
            auto open = e.find('(');
            out.push_back(e.substr(open + 1, e.find(',', open) - open - 1));
        }
        return out;
    }
    std::filesystem::path root;
};

TEST_F(CaptureCommandTest, ChoosesTheLowestFreeNumberAfreshEachTime) {
    FakeTheGraph();
    Touch("Camglimpse0.jpg");
    Touch("Camglimpse1.jpg");
    Touch("Camglimpse3.jpg");
    Touch("Camglimpse00.jpg");                                    // not a name the pattern makes
    std::filesystem::create_directory(root / "Camglimpse2.jpg");  // a folder counts as taken
    RunApp([&] {
        PostMessage(dialog, WM_COMMAND, MAKEWPARAM(ID_CAPTURE, 0), 0);  // -> 4
        testing_ui::RunLater([&] {
            Touch("Camglimpse4.jpg");
            std::filesystem::remove(root / "Camglimpse0.jpg");
            TapCaptureKey();  // through the menu bar -> 0 again
            TapExitKey();
        });
    });
    EXPECT_EQ(StillNames(), (std::vector<std::string>{"\\Camglimpse4.jpg", "\\Camglimpse0.jpg"}));
    EXPECT_TRUE(mark->MessageBoxes().empty());
    ReleaseFakes();
}

// A folder in which every name of the series is taken, as the file-attribute query answers.
namespace every_name_taken {
constexpr std::u16string_view kSeries = u"\\Camglimpse";
long long asked = 0;      // names of the series asked for
std::u16string last;      // the last of them
bool pastTheEnd = false;  // a name with no number left (a sign): answered free, ending a search
DWORD Answer(LPCTSTR path) {
    const std::u16string_view name(path);
    if (name.substr(0, kSeries.size()) != kSeries) return INVALID_FILE_ATTRIBUTES;
    ++asked;
    last = name;  // room kept from name to name
    if (name.size() > kSeries.size() && name[kSeries.size()] == u'-') {
        pastTheEnd = true;
        return INVALID_FILE_ATTRIBUTES;
    }
    return FILE_ATTRIBUTE_ARCHIVE;
}
}  // namespace every_name_taken

// With every name taken, the search ends at the largest number and asks for no still, rather
// than going past it. That is 2^31 names, minutes of work even in an optimised build: this test
// runs only on request (CAMGLIMPSE_LONG_TESTS=ON, then ctest -L long).
TEST_F(CaptureCommandTest, DISABLED_WithEveryNameTakenTheSearchEndsAtTheLargestNumber) {
    namespace taken = every_name_taken;
    // The process's watchdog, there for a modal loop that never ends, gives the search its time.
    const unsigned watchdog = ::alarm(4 * 3600);
    FakeTheGraph();
    platform::SetFileAttributesForTesting(&taken::Answer);
    RunApp([&] {
        PostMessage(dialog, WM_COMMAND, MAKEWPARAM(ID_CAPTURE, 0), 0);
        PostMessage(dialog, WM_COMMAND, MAKEWPARAM(ID_APP_EXIT, 0), 0);
    });
    platform::SetFileAttributesForTesting(nullptr);
    ::alarm(watchdog);
    EXPECT_FALSE(taken::pastTheEnd) << "asked for " << Utf8(taken::last.c_str());
    EXPECT_EQ(taken::asked, 2147483648LL);
    EXPECT_EQ(Utf8(taken::last.c_str()), "\\Camglimpse2147483647.jpg");
    EXPECT_TRUE(StillNames().empty()) << "no still asked for";
    EXPECT_TRUE(mark->MessageBoxes().empty());
    ReleaseFakes();
}

TEST_F(CaptureCommandTest, WithoutAGraphTheCommandShowsNothing) {
    RunApp([&] {
        PostMessage(dialog, WM_COMMAND, MAKEWPARAM(ID_CAPTURE, 0), 0);
        PostMessage(dialog, WM_COMMAND, MAKEWPARAM(ID_APP_EXIT, 0), 0);
    });
    EXPECT_EQ(CommandSpy::Count(ID_CAPTURE, 0), 1);
    EXPECT_EQ(mark->MessageBoxes().size(), 1u) << "only the start-up message";
    EXPECT_EQ(initResult, FALSE);
}

}  // namespace
