// The SDL display's ties to the desktop around its window: Xlib's error handlers and what they
// learn, the start-up notification, the desktop's density and scale, full screen and the icon.
#include "platform/window/display/sdl/HostDesktop.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/core/Trace.h"
#include "platform/window/display/HostScale.h"

// Last: Xlib defines names (None, Bool, Status...) as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

// Under ThreadSanitizer: once the X server is gone and our I/O error handler returns (so that the
// program closes in order rather than Xlib ending it), Xlib unlocks its display a second time on
// the way out of whichever call met the loss. That is Xlib's own bookkeeping after the connection
// is lost, and nothing of ours runs on it afterwards.
// On Wayland without a GPU, SDL draws the window surface through Mesa's software rasteriser,
// whose worker threads meet in code ThreadSanitizer does not see (the library is not built for
// it): what it reports there is between Mesa's own threads, about Mesa's own memory.
// On a Wayland desktop that leaves the window's frame to the program, libdecor's cairo plugin
// draws the frame's title with Pango, which starts fontconfig on a thread of its own while the
// plugin asks fontconfig on ours: fontconfig guards its state with atomic operations that
// ThreadSanitizer does not see (the library is not built for it).
extern "C" const char* __tsan_default_suppressions() {
    return "mutex:libX11.so\n"
           "race:swrast_dri.so\n"
           "race:libfontconfig.so\n";
}

namespace platform::window::display {

namespace {

// Set from Xlib's error handlers, which may run inside any X call of the UI thread.
std::atomic<bool> g_hostWindowLost{false};
std::atomic<bool> g_serverLost{false};
std::atomic<unsigned long> g_hostWindowId{0};
std::atomic<Uint32> g_wakeEventType{0};
// The shared-memory extension's request code, and whether the server refused our segment (a
// server on another machine cannot read our memory).
std::atomic<int> g_shmRequestCode{-1};
std::atomic<bool> g_shmRefused{false};

// Errors about the host window (BadWindow, BadDrawable... once it was destroyed from outside)
// mean it is gone; the default handler would end the process. Any other error is said, once,
// and otherwise ignored.
int OnXError(::Display* /*display*/, XErrorEvent* e) {
    if (e->resourceid != 0 && e->resourceid == g_hostWindowId.load()) {
        if (!g_hostWindowLost.exchange(true)) PushWake();
        return 0;
    }
    if (e->request_code == g_shmRequestCode.load()) {
        g_shmRefused.store(true);
        return 0;
    }
    static std::atomic<bool> said{false};
    if (said.exchange(true)) return 0;
    char text[128] = "";
    XGetErrorText(e->display, e->error_code, text, sizeof text);
    trace::Say("x11", std::string("X error ignored: ") + text);
    return 0;
}

// The connection to the X server is gone. Xlib would end the process here; returning lets the
// program close in order instead (every later X call fails at once).
int OnXIoError(::Display* /*display*/) {
    return 0;
}
void OnXIoErrorExit(::Display* /*display*/, void* /*data*/) {
    SayServerLost();
}

// A start-up notification message to the root window: 20 bytes a client message, the first
// of type _NET_STARTUP_INFO_BEGIN and the rest _NET_STARTUP_INFO, ending with its NUL.
void SendStartupMessage(::Display* x11, unsigned long window, const std::string& message) {
    const Atom begin = XInternAtom(x11, "_NET_STARTUP_INFO_BEGIN", False);
    const Atom more = XInternAtom(x11, "_NET_STARTUP_INFO", False);
    const ::Window root = DefaultRootWindow(x11);
    const std::size_t total = message.size() + 1;  // with the NUL
    for (std::size_t at = 0; at < total; at += 20) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.display = x11;
        ev.xclient.window = window;
        ev.xclient.message_type = at == 0 ? begin : more;
        ev.xclient.format = 8;
        std::memcpy(ev.xclient.data.b, message.c_str() + at, std::min<std::size_t>(20, total - at));
        XSendEvent(x11, root, False, PropertyChangeMask, &ev);
    }
    XFlush(x11);
}

}  // namespace

bool HostGone() {
    return g_hostWindowLost.load() || g_serverLost.load();
}
bool ServerLost() {
    return g_serverLost.load();
}
bool MarkHostWindowLost() {
    return g_hostWindowLost.exchange(true);
}
unsigned long HostWindowId() {
    return g_hostWindowId.load();
}
void SetWakeEventType(Uint32 type) {
    g_wakeEventType.store(type);
}

void WatchHostWindow(_XDisplay* x11, unsigned long window) {
    g_hostWindowLost.store(false);
    g_serverLost.store(false);
    g_hostWindowId.store(window);
    // After SDL's own, so that these are the ones called.
    XSetErrorHandler(OnXError);
    XSetIOErrorHandler(OnXIoError);
    XSetIOErrorExitHandler(x11, OnXIoErrorExit, nullptr);
}

void ForgetHostWindow(bool keepLoss) {
    g_hostWindowId.store(0);
    if (!keepLoss) g_hostWindowLost.store(false);
}

void PushWake() {
    SDL_Event ev{};
    ev.type = g_wakeEventType.load();
    if (ev.type) SDL_PushEvent(&ev);
}

void SayServerLost() {
    if (!g_serverLost.exchange(true))
        trace::Say("x11", "the connection to the X server was lost; closing");
}

void WatchShmRequest(int requestCode) {
    g_shmRequestCode.store(requestCode);
    g_shmRefused.store(false);
}
void EndShmWatch() {
    g_shmRequestCode.store(-1);
}
bool ShmRefused() {
    return g_shmRefused.load();
}

// From the output's own mode against the size it has on the desktop.
int OutputScale() {
    SDL_DisplayMode desktop{}, native{};
    if (SDL_GetDesktopDisplayMode(0, &desktop) != 0 || SDL_GetDisplayMode(0, 0, &native) != 0 ||
        desktop.w <= 0 || native.w <= 0)
        return 1;
    return std::clamp(int(std::lround(double(native.w) / desktop.w)), 1, 4);
}

// GDK_SCALE, the X resources' Xft.dpi, the screen's density.
int HostDpi(const std::string& current) {
    HostScaleFacts facts;
    facts.gdkScale = std::getenv("GDK_SCALE");
    // Asked before the window exists, on a connection of its own for this one look.
    if (::Display* x = current == "x11" ? XOpenDisplay(nullptr) : nullptr) {
        std::string resources = XResourceManagerString(x) ? XResourceManagerString(x) : "";
        facts.xResources = resources;
        const int screen = DefaultScreen(x);
        if (DisplayWidthMM(x, screen) > 0)
            facts.serverDpi = DisplayWidth(x, screen) * 25.4 / DisplayWidthMM(x, screen);
        const int dpi = DpiFromHost(facts);
        XCloseDisplay(x);
        return dpi;
    }
    float ddpi = 0, hdpi = 0, vdpi = 0;
    if (SDL_GetDisplayDPI(0, &ddpi, &hdpi, &vdpi) == 0 && hdpi > 0) facts.serverDpi = hdpi;
    return DpiFromHost(facts);
}

// A desktop that launched us shows it is starting (a busy pointer, a spinning entry) until told
// that the program is up: on X11 the start-up notification's "remove" message for the id it gave
// us.
void SendStartupRemove(_XDisplay* x11, unsigned long window, const char* id) {
    std::string message = "remove: ID=";
    for (const char* c = id; *c; ++c) {
        if (*c == ' ' || *c == '"' || *c == '\\') message += '\\';
        message += *c;
    }
    SendStartupMessage(x11, window, message);
}

// On X11 the window manager's state of the window says, whoever made it so (F11, the window
// manager's own key or menu).
bool WmFullScreen(_XDisplay* x11, unsigned long window) {
    const Atom state = XInternAtom(x11, "_NET_WM_STATE", False);
    const Atom full = XInternAtom(x11, "_NET_WM_STATE_FULLSCREEN", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(x11, window, state, 0, 64, False, XA_ATOM, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        if (type == XA_ATOM && format == 32) {
            const auto* atoms = reinterpret_cast<const unsigned long*>(data);
            for (unsigned long i = 0; i < count; ++i) found = found || atoms[i] == full;
        }
        XFree(data);
    }
    return found;
}

// The window manager is asked, as a desktop's own key asks it, so that its state and ours stay
// one.
void RequestWmFullScreen(_XDisplay* x11, unsigned long window, bool on) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.display = x11;
    ev.xclient.window = window;
    ev.xclient.message_type = XInternAtom(x11, "_NET_WM_STATE", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = on ? 1 : 0;  // add, remove
    ev.xclient.data.l[1] = long(XInternAtom(x11, "_NET_WM_STATE_FULLSCREEN", False));
    ev.xclient.data.l[2] = 0;
    ev.xclient.data.l[3] = 1;  // from an application
    XSendEvent(x11, DefaultRootWindow(x11), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(x11);
}

// Width, height, then the pixels, each in a long, as format-32 properties are handed over.
void SetIconProperty(_XDisplay* x11, unsigned long window,
                     const std::vector<Display::IconPicture>& pictures) {
    std::vector<unsigned long> property;
    for (const Display::IconPicture& p : pictures) {
        property.push_back(unsigned(p.width));
        property.push_back(unsigned(p.height));
        property.insert(property.end(), p.argb, p.argb + std::size_t(p.width) * p.height);
    }
    XChangeProperty(x11, window, XInternAtom(x11, "_NET_WM_ICON", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(property.data()),
                    int(property.size()));
    XFlush(x11);
}

}  // namespace platform::window::display
