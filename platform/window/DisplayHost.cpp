// The display's life in the process: opening the driver CAMGLIMPSE_DISPLAY names, closing it,
// and close requests from signals and other threads.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/core/Core.h"
#include "platform/core/Settings.h"
#include "platform/window/Internal.h"

namespace platform::window {
namespace {

const settings::Choice kDisplaySetting{"DISPLAY", "sdl", {"sdl", "headless"}};
// What the settings leave unset (0) the host gives: a window's size, the desktop's scale.
const settings::Dimensions kScreenSetting{"SCREEN", {0, 0}, 1, display::kMaxScreenSide};
const settings::Number kDpiSetting{"DPI", 0, 48, 960};

}  // namespace

bool EnsureDisplay(std::string* error) {
    State& s = S();
    if (s.display) return true;
    const std::string name = kDisplaySetting.Get();
    // The settings fix the screen's size and density; what they leave open the host gives (a
    // window's size, the desktop's scale), or without a host the device's default screen.
    const settings::Size size = kScreenSetting.Get();
    const display::ScreenSpec spec{size.width, size.height, kDpiSetting.Get()};
    const display::ScreenSpec deviceDefault{480, 640, 192};
    if (name == "sdl") {
        // The X input method that SDL opens parses the locale's whole compose table, the largest
        // part of opening the window; nothing here takes typed text, so it gets an empty one
        // (unless the user named one). Set before any other thread may read the environment.
        // On Wayland alone it is xkbcommon that reads the table, and it refuses an empty one.
        if (std::getenv("DISPLAY")) setenv("XCOMPOSEFILE", "/dev/null", 0);
        // Without a session bus, the desktop-bus client that SDL opens (for the screen saver and
        // input methods) would start one of its own: a fork of this threaded process and an exec
        // of dbus-launch, whose child can hang the start-up, and a bus left running after us.
        // An address that names no bus makes it go without.
        setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
        // The window's class (X11) and app id (Wayland) are the desktop entry's id, so that docks
        // and task bars tie the window to its menu entry and icon.
        setenv("SDL_VIDEO_X11_WMCLASS", "org.camglimpse.Camglimpse", 0);
        setenv("SDL_VIDEO_WAYLAND_WMCLASS", "org.camglimpse.Camglimpse", 0);
    }
    PreloadFont();
    auto d = display::CreateDisplay(name);
    std::string why;
    if (!d || !d->Open(spec, deviceDefault, why)) {
        const std::string line = "cannot open a display: " + (why.empty() ? name : why) +
                                 "; set CAMGLIMPSE_DISPLAY=headless to run without one";
        if (error)
            *error = line;
        else
            trace::SayOnce("display", "cannot open", line);
        return false;
    }
    s.screen = d->Screen();
    {
        // Under the lock: InvalidateRect(nullptr) reads the size from any thread.
        std::lock_guard<std::mutex> guard(s.lock);
        s.width = s.screen.width;
        s.height = s.screen.height;
        s.dpi = d->Dpi();
        s.display = std::move(d);
        s.displayThread = GetCurrentThreadId();
    }
    s.desktopDirty = Region(RECT{0, 0, s.width, s.height});
    TraceScreen();
    return true;
}

}  // namespace platform::window

using namespace platform::window;

namespace {

int g_signalPipe[2] = {-1, -1};

// The signal handler: only the write to the pipe, which is safe here; the thread below does the
// rest.
void OnCloseSignal(int sig) {
    const int saved = errno;
    const char c = char(sig);
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &c, 1);
    errno = saved;
}

}  // namespace

// Any thread.
void platform::window::RequestClose() {
    State& s = S();
    s.closeRequested.store(true);
    DWORD thread;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        thread = s.displayThread;
    }
    if (auto q = thread ? QueueOf(thread) : nullptr) WakeQueue(*q);
}

// Signal-reader thread.
// Waits for signals for the rest of the process.
static void StartSignalThread() {
    std::thread([] {
        for (;;) {
            char c;
            const ssize_t n = ::read(g_signalPipe[0], &c, 1);
            if (n == 1) {
                RequestClose();
            } else if (n < 0 && errno != EINTR) {
                return;
            }
        }
    }).detach();
}

void platform::window::CloseOnSignals() {
    static bool started = false;
    if (!started) {
        if (::pipe2(g_signalPipe, O_CLOEXEC) != 0) return;
        started = true;
        StartSignalThread();
    }
    // The handlers are set on every call: whoever reset a signal since wants it closing again.
    struct sigaction sa {};
    sa.sa_handler = OnCloseSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    // A signal the program was started with ignored (a background job's SIGINT, SIGHUP under
    // nohup) stays ignored.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &sa, nullptr);
    }
}

HRESULT platform::window::OpenDisplay(std::string* error) {
    if (S().display) return S_FALSE;
    return EnsureDisplay(error) ? S_OK : E_FAIL;
}

void platform::window::CloseDisplay() {
    State& s = S();
    std::vector<HWND> tops = s.topLevel;
    for (HWND t : tops) DestroyWindow(t);
    std::unique_ptr<display::Display> d;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        d = std::move(s.display);
        s.displayThread = 0;
    }
    d.reset();
    s.screen = display::Framebuffer{};
    s.dirty.clear();
    s.imagePut = false;
    s.foreground = s.focus = s.capture = s.okTarget = nullptr;
    s.hostTitle.clear();
    s.hostIcon = nullptr;
    s.closeRequested.store(false);
    s.ending = false;
    s.endingTarget = nullptr;
    auto q = CurrentQueue();
    std::lock_guard<std::mutex> guard(q->mutex);
    q->posted.clear();
    q->quit = false;
}
