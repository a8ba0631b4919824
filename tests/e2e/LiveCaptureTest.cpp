// The whole program in one process: the real framework, window system, media graph and
// test-pattern camera on the headless display. The preview shows the moving pattern, and each
// "Capture" tap leaves a JPEG of a frame made after the tap under the lowest free number.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FreshScreen.h"
#include "Images.h"
#include "ScopedEnv.h"
#include "TestUi.h"
#include "app/CameraApp.h"
#include "app/resource.h"
#include "platform/com/ClassTable.h"
#include "platform/com/ComLibrary.h"
#include "platform/core/DeviceRoot.h"
#include "platform/core/Files.h"
#include "platform/media/Classes.h"
#include "platform/media/Testing.h"
#include "platform/media/camera/testpattern/FrameCode.h"
#include "platform/shell/MenuBar.h"
#include "platform/shell/Testing.h"
#include "platform/window/Internal.h"
#include "platform/window/Platform.h"
#include "platform/window/display/headless/Headless.h"

namespace fs = std::filesystem;
using testing_support::ScopedEnv;

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

void TapSoftKey(int index) {  // 0: "Exit", 1: "Capture"
    int h = platform::shell::MenuBarHeight();
    platform::window::headless::InjectTap(platform::window::ScreenWidth() * (2 * index + 1) / 4,
                                          platform::window::ScreenHeight() - h / 2);
}

// The frame number the preview shows now, read from the screen; false while none is readable.
bool ScreenFrame(std::uint32_t& frame) {
    if (!theApp.m_pMainWnd) return false;
    HWND preview = GetDlgItem(theApp.m_pMainWnd->m_hWnd, IDC_PREVIEW);
    HWND video = GetWindow(preview, GW_CHILD);
    RECT r{};
    if (!video || !GetWindowRect(video, &r)) return false;
    // The video is scaled to fit, centred, keeping its shape.
    long aw = r.right - r.left, ah = r.bottom - r.top;
    long w = aw, h = aw * kHeight / kWidth;
    if (h > ah) h = ah, w = ah * kWidth / kHeight;
    if (w < 16 || h < 16) return false;
    long left = r.left + (aw - w) / 2, top = r.top + (ah - h) / 2;
    std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3);
    for (long y = 0; y < h; ++y) {
        for (long x = 0; x < w; ++x) {
            std::uint32_t p = platform::window::headless::Pixel(int(left + x), int(top + y));
            std::uint8_t* o = &rgb[(std::size_t(y) * w + x) * 3];
            o[0] = std::uint8_t(p >> 16), o[1] = std::uint8_t(p >> 8), o[2] = std::uint8_t(p);
        }
    }
    return platform::camera::ReadFrameCode(rgb.data(), int(w), int(h), int(w * 3), 3, frame);
}

struct Still {
    bool valid = false;
    int width = 0;
    int height = 0;
    std::uint32_t frame = 0;
    bool codeRead = false;
};

Still ReadStill(const fs::path& path) {
    Still s;
    const images::Image rgb = images::DecodeJpegFile(path.string(), 3);
    s.valid = rgb.width != 0;
    s.width = rgb.width;
    s.height = rgb.height;
    s.codeRead = s.valid && platform::camera::ReadFrameCode(rgb.pixels.data(), rgb.width,
                                                            rgb.height, rgb.stride(), 3, s.frame);
    return s;
}

// Runs a script from inside the program's modal loop: a helper thread posts a tick to a hidden
// window every few milliseconds, and each tick on the UI thread tries the current step until
// it reports done. A step that does not finish in time fails the test and ends the program.
// A tick is posted only once the last one was handled, so the queue runs empty between ticks
// and the windows get painted.
class Script {
public:
    struct Step {
        std::string name;
        std::function<bool()> done;
    };

    explicit Script(std::vector<Step> steps) : m_steps(std::move(steps)) {
        static const char16_t* kClass = u"E2eScriptTicker";
        static bool registered = [] {
            WNDCLASS wc{};
            wc.lpfnWndProc = &Script::Proc;
            wc.lpszClassName = kClass;
            return RegisterClass(&wc) != 0;
        }();
        EXPECT_TRUE(registered);
        m_window = CreateWindowEx(0, kClass, u"", WS_POPUP, 0, 0, 0, 0, HWND(), HMENU(),
                                  HINSTANCE(), nullptr);
        s_current = this;
        m_ticker = std::thread([this] {
            // Off the UI thread: only posts.
            while (!m_stop.load()) {
                if (!m_pending.exchange(true)) PostMessage(m_window, WM_APP + 7, 0, 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~Script() {
        m_stop = true;
        m_ticker.join();
        s_current = nullptr;
        DestroyWindow(m_window);
    }
    bool Finished() const { return m_next == m_steps.size(); }

private:
    static LRESULT Proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
        if (msg == WM_APP + 7 && s_current) {
            s_current->Tick();
            s_current->m_pending = false;
            return 0;
        }
        return DefWindowProc(h, msg, w, l);
    }
    void Tick() {
        if (Finished() || m_failed) return;
        auto now = std::chrono::steady_clock::now();
        if (m_stepStart == std::chrono::steady_clock::time_point()) m_stepStart = now;
        if (m_steps[m_next].done()) {
            ++m_next;
            m_stepStart = now;
        } else if (now - m_stepStart > std::chrono::seconds(20)) {
            ADD_FAILURE() << "step did not finish: " << m_steps[m_next].name;
            m_failed = true;
            if (theApp.m_pMainWnd)
                PostMessage(theApp.m_pMainWnd->m_hWnd, WM_COMMAND, MAKEWPARAM(ID_APP_EXIT, 0), 0);
        }
    }

    static inline Script* s_current = nullptr;
    std::vector<Step> m_steps;
    std::size_t m_next = 0;
    bool m_failed = false;
    std::chrono::steady_clock::time_point m_stepStart{};
    HWND m_window;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_pending{false};
    std::thread m_ticker;
};

class LiveCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        static bool initialised = [] {
            TCHAR none[1] = {0};
            platform::media::RegisterClasses();
            return AfxWinInit(GetModuleHandle(nullptr), HINSTANCE(), none, SW_SHOW) != FALSE;
        }();
        ASSERT_TRUE(initialised);
        // A fresh screen: the first screen read must not see the last frame of a test before.
        ASSERT_TRUE(m_screen.Open());
        root = fs::temp_directory_path() / ("camglimpse-e2e-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
        settings.emplace_back(std::make_unique<ScopedEnv>("CAMGLIMPSE_ROOT", root.c_str()));
        settings.emplace_back(std::make_unique<ScopedEnv>("CAMGLIMPSE_CAMERAS", "testpattern"));
        settings.emplace_back(std::make_unique<ScopedEnv>("CAMGLIMPSE_PATTERN_SIZE", "640x480"));
        settings.emplace_back(std::make_unique<ScopedEnv>("CAMGLIMPSE_PATTERN_FPS", "30"));
        platform::files::ResetDeviceRoot();
    }
    void TearDown() override {
        fs::remove_all(root);
        while (!settings.empty())
            settings.pop_back();  // newest first, so each puts back what it found
        platform::files::ResetDeviceRoot();
        EXPECT_EQ(platform::com::InitCount(), 0);
        m_screen.Close();
    }
    testing_support::FreshScreen m_screen;
    std::vector<std::unique_ptr<ScopedEnv>> settings;

    // Runs the program until the script ends it; returns the framework's exit code.
    int Run(std::vector<Script::Step> steps, int expectedBoxes = 0,
            std::function<void()> whileBoxUp = nullptr) {
        auto answerer = whileBoxUp ? testing_ui::MessageBoxAnswerer::AnsweringAfter(whileBoxUp)
                                   : std::make_unique<testing_ui::MessageBoxAnswerer>();
        int code;
        {
            Script script(std::move(steps));
            BOOL init = theApp.InitInstance();
            EXPECT_EQ(init, FALSE);
            EXPECT_TRUE(script.Finished());
            code = theApp.ExitInstance();
        }
        EXPECT_EQ(answerer->Count(), expectedBoxes);
        return code;
    }

    bool Exists(const std::string& name) const { return fs::exists(root / name); }

    std::vector<std::string> Entries() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(root))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    static Script::Step WaitForVideo(std::uint32_t* frame) {
        return {"video on screen", [frame] { return ScreenFrame(*frame); }};
    }
    static Script::Step Do(std::string name, std::function<void()> fn) {
        return {std::move(name), [fn] {
                    fn();
                    return true;
                }};
    }
    // The application's dialog is up; `up` says whether it was seen so.
    static Script::Step WaitForDialog(bool* up) {
        return {"dialog", [up] {
                    return *up = theApp.m_pMainWnd && IsWindowVisible(theApp.m_pMainWnd->m_hWnd);
                }};
    }
    Script::Step WaitForFile(const std::string& name) const {
        return {"file " + name, [this, name] { return Exists(name); }};
    }

    fs::path root;
};

TEST_F(LiveCaptureTest, PreviewShowsTheMovingPatternAndExitReleasesEverything) {
    std::uint32_t first = 0, later = 0;
    HWND video;
    int code = Run({
        WaitForVideo(&first),
        {"the pattern moves on", [&] { return ScreenFrame(later) && later >= first + 5; }},
        Do("Exit",
           [&] {
               video = GetWindow(GetDlgItem(theApp.m_pMainWnd->m_hWnd, IDC_PREVIEW), GW_CHILD);
               TapSoftKey(0);
           }),
    });
    EXPECT_EQ(code, 0);
    EXPECT_GE(later, first + 5);
    EXPECT_FALSE(IsWindow(video)) << "the renderer and its video window are gone";
    EXPECT_TRUE(Entries().empty());
}

TEST_F(LiveCaptureTest, EachCaptureKeepsAFrameTakenAfterTheTapUnderTheNextNumber) {
    std::uint32_t beforeFirst = 0, beforeSecond = 0;
    int code = Run({
        WaitForVideo(&beforeFirst),
        Do("Capture",
           [&] {
               ScreenFrame(beforeFirst);
               TapSoftKey(1);
           }),
        WaitForFile("Camglimpse0.jpg"),
        Do("Capture again",
           [&] {
               ScreenFrame(beforeSecond);
               TapSoftKey(1);
           }),
        WaitForFile("Camglimpse1.jpg"),
        Do("Exit", [] { TapSoftKey(0); }),
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"Camglimpse0.jpg", "Camglimpse1.jpg"}));
    Still a = ReadStill(root / "Camglimpse0.jpg"), b = ReadStill(root / "Camglimpse1.jpg");
    ASSERT_TRUE(a.valid && b.valid);
    EXPECT_EQ(a.width, kWidth);
    EXPECT_EQ(a.height, kHeight);
    ASSERT_TRUE(a.codeRead && b.codeRead);
    EXPECT_GT(a.frame, beforeFirst) << "the still holds a frame made after the tap";
    EXPECT_GT(b.frame, beforeSecond);
    EXPECT_GT(b.frame, a.frame);
}

TEST_F(LiveCaptureTest, NumbersFillTheFirstGapAndIgnoreOtherNames) {
    fs::create_directory(root / "Camglimpse0.jpg");  // a folder counts as taken
    for (const char* name :
         {"Camglimpse1.jpg", "Camglimpse3.jpg", "Camglimpse5.jpg", "Camglimpse6.jpg",
          "Camglimpse7.jpg", "Camglimpse8.jpg", "Camglimpse9.jpg", "Camglimpse00.jpg"})
        std::ofstream(root / name) << "x";
    std::uint32_t frame = 0;
    int code = Run({
        WaitForVideo(&frame),
        Do("Capture", [] { TapSoftKey(1); }),
        WaitForFile("Camglimpse2.jpg"),
        Do("Capture", [] { TapSoftKey(1); }),
        WaitForFile("Camglimpse4.jpg"),
        Do("Capture", [] { TapSoftKey(1); }),
        WaitForFile("Camglimpse10.jpg"),
        Do("Exit", [] { TapSoftKey(0); }),
    });
    EXPECT_EQ(code, 0);
    for (const char* name : {"Camglimpse2.jpg", "Camglimpse4.jpg", "Camglimpse10.jpg"})
        EXPECT_TRUE(ReadStill(root / name).valid) << name;
    EXPECT_TRUE(fs::is_directory(root / "Camglimpse0.jpg"));
    EXPECT_EQ(fs::file_size(root / "Camglimpse00.jpg"), 1u);
    EXPECT_EQ(Entries().size(), 12u);
}

TEST_F(LiveCaptureTest, TwoQuickTapsKeepBothStillsAndExitRightAfterACaptureFinishesIt) {
    std::uint32_t frame = 0;
    int code = Run({
        WaitForVideo(&frame),
        // Both commands search before either still is written, so both choose number 0.
        Do("two Captures at once",
           [] {
               TapSoftKey(1);
               TapSoftKey(1);
           }),
        WaitForFile("Camglimpse1.jpg"),
        Do("Capture, then Exit at once",
           [] {
               TapSoftKey(1);
               TapSoftKey(0);
           }),
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Entries(),
              (std::vector<std::string>{"Camglimpse0.jpg", "Camglimpse1.jpg", "Camglimpse2.jpg"}))
        << "nothing replaced, no temporary file left";
    std::vector<std::uint32_t> frames;
    for (const char* name : {"Camglimpse0.jpg", "Camglimpse1.jpg", "Camglimpse2.jpg"}) {
        Still s = ReadStill(root / name);
        EXPECT_TRUE(s.valid && s.codeRead) << name;
        frames.push_back(s.frame);
    }
    EXPECT_NE(frames[0], frames[1]) << "two different frames";
}

TEST_F(LiveCaptureTest, WithoutACameraCaptureWritesNothingAndTheProgramGoesOn) {
    ScopedEnv noCamera("CAMGLIMPSE_CAMERAS", "none");
    bool dialogUp = false;
    int code = Run(
        {
            WaitForDialog(&dialogUp),
            Do("Capture", [] { TapSoftKey(1); }),
            Do("Capture", [] { TapSoftKey(1); }),
            {"still running", [] { return theApp.m_pMainWnd != nullptr; }},
            Do("Exit", [] { TapSoftKey(0); }),
        },
        1);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(dialogUp);
    EXPECT_TRUE(Entries().empty());
}

// While the start-up box is up it has the keys: the soft keys, pressed or tapped, do nothing, and
// once it is dismissed the dialog opens as ever.
TEST_F(LiveCaptureTest, TheStartUpBoxHasTheSoftKeysWhileItIsUp) {
    ScopedEnv noCamera("CAMGLIMPSE_CAMERAS", "none");
    bool dialogUp = false;
    int code = Run(
        {
            WaitForDialog(&dialogUp),
            Do("Exit", [] { TapSoftKey(0); }),
        },
        1, [] {
            platform::window::headless::InjectKey(VK_F1);
            platform::window::headless::InjectKey(VK_F2);
            TapSoftKey(0);
            TapSoftKey(1);
        });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(dialogUp) << "the dialog opened after the box";
    EXPECT_TRUE(Entries().empty());
}

// A burst of taps on "Capture" at a low frame rate, so that most stills are still waiting for
// their frame, and then the program is ended at once, each way it can be: every still asked for
// is kept, as a complete JPEG, numbered without a gap, with nothing else left in the folder.
struct Ending {
    const char* name;
    std::function<void()> end;
    friend void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }
};

// A signal overtakes input still queued, so the taps are handled first: a still counts once its
// tap has reached the program.
void SignalOnceTapsArrived(int sig) {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    ::kill(::getpid(), sig);
}

class BurstThenEnd : public LiveCaptureTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(BurstThenEnd, KeepsEveryStillAskedFor) {
    constexpr int kTaps = 12;
    ::setenv("CAMGLIMPSE_PATTERN_FPS", "5", 1);
    // The signals close the program unless it started with them ignored, as a background job
    // may be: this test wants them.
    for (int sig : {SIGTERM, SIGINT}) {
        struct sigaction now {};
        if (::sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN)
            ::signal(sig, SIG_DFL);
    }
    platform::window::CloseOnSignals();
    std::uint32_t frame = 0;
    int code = Run({
        WaitForVideo(&frame),
        Do("a burst of Captures, then the end",
           [] {
               for (int i = 0; i < kTaps; ++i) TapSoftKey(1);
               GetParam().end();
           }),
    });
    EXPECT_EQ(code, 0);
    std::vector<std::string> expected;
    for (int i = 0; i < kTaps; ++i) expected.push_back("Camglimpse" + std::to_string(i) + ".jpg");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(), expected);
    std::vector<std::uint32_t> frames;
    for (const std::string& name : expected) {
        Still s = ReadStill(root / name);
        EXPECT_TRUE(s.valid && s.codeRead) << name;
        frames.push_back(s.frame);
    }
    std::sort(frames.begin(), frames.end());
    EXPECT_EQ(std::adjacent_find(frames.begin(), frames.end()), frames.end())
        << "one frame per still";
}

INSTANTIATE_TEST_SUITE_P(
    Endings, BurstThenEnd,
    ::testing::Values(Ending{"Exit", [] { TapSoftKey(0); }},
                      Ending{"CaptionOk",
                             [] {
                                 // A tap on the caption's OK button, where the window system draws
                                 // it.
                                 namespace w = platform::window;
                                 RECT ok = w::CaptionOkButton(w::Find(theApp.m_pMainWnd->m_hWnd));
                                 platform::window::headless::InjectTap((ok.left + ok.right) / 2,
                                                                       (ok.top + ok.bottom) / 2);
                             }},
                      Ending{"Escape", [] { platform::window::headless::InjectKey(VK_ESCAPE); }},
                      Ending{"HostWindowClosed", [] { platform::window::headless::InjectClose(); }},
                      Ending{"SIGTERM", [] { SignalOnceTapsArrived(SIGTERM); }},
                      Ending{"SIGINT", [] { SignalOnceTapsArrived(SIGINT); }}),
    [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

}  // namespace

// A screen that takes a new size (a device rotated) has the dialog lay itself out through its own
// size message. The menu bar keeps to the bottom, the dialog takes the rest, the preview fills the
// dialog's new client area, the whole screen is painted anew, and the video and the soft keys go
// on working. The video window keeps the place in the preview it was given when the graph was
// built, as the application asks.
TEST_F(LiveCaptureTest, ANewScreenSizeHasTheDialogLayItselfOut) {
    struct Size {
        int width, height;
    };
    const Size sizes[] = {{800, 480}, {360, 720}, {1024, 1000}, {480, 640}};
    struct Seen {
        RECT dialog{}, client{}, preview{}, bar{}, video{};
        std::uint32_t corner = 0;
    };
    // The video window's rectangle in its owner's (the preview's) client area.
    auto videoPlace = [] {
        HWND preview = GetDlgItem(theApp.m_pMainWnd->m_hWnd, IDC_PREVIEW);
        RECT r{};
        if (HWND video = GetWindow(preview, GW_CHILD)) {
            GetWindowRect(video, &r);
            POINT topLeft{r.left, r.top}, bottomRight{r.right, r.bottom};
            ScreenToClient(preview, &topLeft);
            ScreenToClient(preview, &bottomRight);
            r = RECT{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
        }
        return r;
    };
    std::vector<Seen> seen(std::size(sizes));
    std::uint32_t frame = 0, later = 0;
    RECT builtPlace{}, previewAtBuild{};
    std::vector<Script::Step> steps{
        WaitForVideo(&frame), Do("the video's place", [&] {
            builtPlace = videoPlace();
            GetClientRect(GetDlgItem(theApp.m_pMainWnd->m_hWnd, IDC_PREVIEW), &previewAtBuild);
        })};
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        const Size size = sizes[i];
        Seen* out = &seen[i];
        steps.push_back(Do("resize", [size] {
            EXPECT_TRUE(platform::window::headless::InjectResize(size.width, size.height));
        }));
        steps.push_back({"the new screen, painted", [size, out, videoPlace] {
                             if (platform::window::ScreenWidth() != size.width ||
                                 platform::window::ScreenHeight() != size.height)
                                 return false;
                             HWND dialog = theApp.m_pMainWnd->m_hWnd;
                             HWND preview = GetDlgItem(dialog, IDC_PREVIEW);
                             GetWindowRect(dialog, &out->dialog);
                             GetClientRect(dialog, &out->client);
                             POINT origin{0, 0};
                             ClientToScreen(dialog, &origin);
                             out->client.left += origin.x, out->client.right += origin.x;
                             out->client.top += origin.y, out->client.bottom += origin.y;
                             GetWindowRect(preview, &out->preview);
                             out->video = videoPlace();
                             // The window at the screen's bottom-left: the menu bar.
                             HWND bar = WindowFromPoint(POINT{0, size.height - 1});
                             GetWindowRect(bar, &out->bar);
                             // The bottom-right pixel of the new screen: the menu bar's.
                             out->corner =
                                 platform::window::headless::Pixel(size.width - 1, size.height - 1);
                             return out->corner == 0x202020u;
                         }});
    }
    // Back at the first size, where the video window (placed once, when the graph was built)
    // lies wholly inside the preview again: the camera's pictures go on.
    steps.push_back({"the pattern moves on", [&] { return ScreenFrame(later) && later > frame; }});
    steps.push_back(Do("Capture", [] { TapSoftKey(1); }));
    steps.push_back(WaitForFile("Camglimpse0.jpg"));
    steps.push_back(Do("Exit", [] { TapSoftKey(0); }));
    EXPECT_EQ(Run(std::move(steps)), 0);
    const int bar = platform::shell::MenuBarHeight();
    // The graph placed the video over the whole preview as it was then.
    EXPECT_EQ(builtPlace.left, 0);
    EXPECT_EQ(builtPlace.top, 0);
    EXPECT_EQ(builtPlace.right, previewAtBuild.right);
    EXPECT_EQ(builtPlace.bottom, previewAtBuild.bottom);
    EXPECT_GT(builtPlace.right, 0);
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        const Size size = sizes[i];
        const Seen& s = seen[i];
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        EXPECT_EQ(s.bar.left, 0);
        EXPECT_EQ(s.bar.top, size.height - bar);
        EXPECT_EQ(s.bar.right, size.width);
        EXPECT_EQ(s.bar.bottom, size.height);
        EXPECT_EQ(s.dialog.left, 0);
        EXPECT_EQ(s.dialog.top, 0);
        EXPECT_EQ(s.dialog.right, size.width);
        EXPECT_EQ(s.dialog.bottom, size.height - bar);
        EXPECT_EQ(s.preview.left, s.client.left) << "the preview fills the new client area";
        EXPECT_EQ(s.preview.top, s.client.top);
        EXPECT_EQ(s.preview.right, s.client.right);
        EXPECT_EQ(s.preview.bottom, s.client.bottom);
        EXPECT_EQ(s.corner, 0x202020u);
        EXPECT_EQ(s.video.left, builtPlace.left) << "the video window keeps its place";
        EXPECT_EQ(s.video.top, builtPlace.top);
        EXPECT_EQ(s.video.right, builtPlace.right);
        EXPECT_EQ(s.video.bottom, builtPlace.bottom);
    }
    EXPECT_TRUE(Exists("Camglimpse0.jpg")) << "the soft keys work at the new size";
}

// A still taken is felt: a flash over the preview, seen in its pixels (the pattern's black band
// turns light, then black again), and the desktop's shutter sound asked for (played where there is
// a sound server). The still itself is the camera's frame, without the flash.
// CAMGLIMPSE_SHUTTER=silent keeps the flash alone, =off turns both off.
TEST_F(LiveCaptureTest, AStillTakenFlashesThePreviewAndAsksForTheShutterSound) {
    const fs::path trace =
        root.parent_path() / ("camglimpse-shutter-" + std::to_string(::getpid()));
    struct Case {
        const char* setting;
        bool flash;
        const char* traced;  // the shutter's trace line holds this; null for none at all
    } cases[] = {
        {nullptr, true, "\"sound\":\"camera-shutter\""},
        {"silent", true, "\"sound\":null"},
        {"off", false, nullptr},
    };
    std::vector<double> means;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "default");
        // The stills of the last case go; the root folder itself is held for the run.
        for (const auto& e : fs::directory_iterator(root)) fs::remove_all(e.path());
        fs::remove(trace);
        ScopedEnv shutter("CAMGLIMPSE_SHUTTER", c.setting);
        platform::trace::SetTraceDestination(trace.string());
        // A pixel of the black band above the picture, at the video window's top left corner.
        auto bandPixel = [] {
            HWND video = GetWindow(GetDlgItem(theApp.m_pMainWnd->m_hWnd, IDC_PREVIEW), GW_CHILD);
            RECT r{};
            GetWindowRect(video, &r);
            return platform::window::headless::Pixel(r.left + 2, r.top + 2);
        };
        std::uint32_t frame = 0, before = 1, brightest = 0, after = 1;
        int code = Run({
            WaitForVideo(&frame),
            Do("Capture",
               [&] {
                   before = bandPixel();
                   TapSoftKey(1);
               }),
            {"the still is written, and the flash seen while it lasts",
             [&] {
                 brightest = std::max(brightest, bandPixel() & 0xFF);
                 return Exists("Camglimpse0.jpg") && (brightest >= 0xBF || !c.flash);
             }},
            // Without a flash there is nothing to end: a few frames' time shows none came.
            {"the flash is over",
             [&, since = std::chrono::steady_clock::time_point()]() mutable {
                 const auto now = std::chrono::steady_clock::now();
                 if (since == std::chrono::steady_clock::time_point()) since = now;
                 brightest = std::max(brightest, bandPixel() & 0xFF);
                 after = bandPixel();
                 return after == 0 && now - since > std::chrono::milliseconds(300);
             }},
            Do("Exit", [] { TapSoftKey(0); }),
        });
        platform::trace::SetTraceDestination("");
        EXPECT_EQ(code, 0);
        EXPECT_EQ(before, 0u) << "the band is black before";
        if (c.flash)
            EXPECT_EQ(brightest, 0xBFu) << "three quarters white over black";
        else
            EXPECT_EQ(brightest, 0u) << "no flash";
        EXPECT_EQ(after, 0u) << "and black again after it";
        // The still's mean level, to hold against the one taken without a flash.
        const images::Image still = images::DecodeJpegFile((root / "Camglimpse0.jpg").string(), 3);
        ASSERT_GT(still.width, 8);
        double sum = 0;
        for (int y = 0; y < still.height; ++y)
            for (int x = 0; x < still.width * 3; ++x)
                sum += still.pixels[std::size_t(y) * still.stride() + x];
        means.push_back(sum / (double(still.width) * still.height * 3));
        std::ifstream in(trace);
        std::string line, shutterLine;
        int shutterLines = 0;
        while (std::getline(in, line))
            if (line.find("\"event\":\"shutter\"") != std::string::npos) {
                shutterLine = line;
                ++shutterLines;
            }
        if (c.traced) {
            EXPECT_EQ(shutterLines, 1) << "one still, one shutter";
            EXPECT_NE(shutterLine.find(c.traced), std::string::npos) << shutterLine;
            EXPECT_NE(shutterLine.find("\"flash\":1"), std::string::npos) << shutterLine;
        } else {
            EXPECT_EQ(shutterLines, 0) << shutterLine;
        }
    }
    fs::remove(trace);
    // The stills are the camera's frames: the flash lightens three quarters of the way to white,
    // the moving square only a little.
    ASSERT_EQ(means.size(), std::size(cases));
    for (double m : means) EXPECT_NEAR(m, means.back(), 6.0) << "the still is untouched";
}
