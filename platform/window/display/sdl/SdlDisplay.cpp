// The SDL display: the device's screen, laid out once from the desktop's work area and scale (or
// as the settings fix it), shown in a host window of any size scaled to fit, centred on a dark
// background: on X11 from shared memory with the server (straight from the screen at its own
// size, else scaled with a filter into an image of the window's size), elsewhere through a
// renderer at the output's own pixels. Taps and keys are mapped back to screen coordinates; F11
// and Esc in full screen are the host window's own. A host window destroyed from outside, or an
// X server that goes away, is a close request like any other.
#include <SDL.h>
#include <libyuv/scale_argb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/core/Core.h"
#include "platform/core/Text.h"
#include "platform/core/Trace.h"
#include "platform/window/KeyCodes.h"
#include "platform/window/display/Display.h"
#include "platform/window/display/HostScale.h"
#include "platform/window/display/ImageOverlay.h"
#include "platform/window/display/ScreenFit.h"

// Last: Xlib defines names (None, Bool, Status...) as macros.
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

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

int WaylandHasSeat();  // WaylandSeat.cpp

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

// Ends an SDL wait that is under way (from inside SDL's own X calls too).
void PushWake() {
    SDL_Event ev{};
    ev.type = g_wakeEventType.load();
    if (ev.type) SDL_PushEvent(&ev);
}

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
void SayServerLost() {
    if (!g_serverLost.exchange(true))
        trace::Say("x11", "the connection to the X server was lost; closing");
}
void OnXIoErrorExit(::Display* /*display*/, void* /*data*/) {
    SayServerLost();
}

// Images shown straight from shared memory: room for the video renderer's three pictures and
// one more while a picture changes size.
constexpr int kImageSlots = 4;

// Our shared memory with the X server: the screen first, then kImageSlots slots for images of up
// to the screen's size, all with the screen's row length. It stays mapped until the display and
// the last image let go of it.
class ShmSegment {
public:
    ShmSegment(char* address, std::size_t slotBytes, int stride, int width, int height, int slots)
        : m_address(address),
          m_slotBytes(slotBytes),
          m_stride(stride),
          m_width(width),
          m_height(height),
          m_slots(slots) {}
    ~ShmSegment() { shmdt(m_address); }
    ShmSegment(const ShmSegment&) = delete;
    ShmSegment& operator=(const ShmSegment&) = delete;

    // Any thread.
    // A free slot, or -1.
    int Take() {
        std::lock_guard<std::mutex> lock(m_lock);
        for (int i = 0; i < m_slots; ++i)
            if (!m_used[i]) {
                m_used[i] = true;
                return i;
            }
        return -1;
    }
    void Give(int slot) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_used[slot] = false;
    }
    // The memory of a slot, after the screen's.
    char* Memory(int slot) const { return m_address + std::size_t(slot + 1) * m_slotBytes; }
    int Stride() const { return m_stride; }
    // Whether an image of this size fits a slot: the screen's size when the segment was made.
    bool Fits(int width, int height) const { return width <= m_width && height <= m_height; }

private:
    char* m_address;
    std::size_t m_slotBytes;
    int m_stride;  // in pixels
    int m_width;
    int m_height;
    int m_slots;  // usable slots: none when the server could not be told of them
    std::mutex m_lock;
    bool m_used[kImageSlots] = {};
};

// An image in a slot of the segment.
class ShmImage final : public Image {
public:
    ShmImage(std::shared_ptr<ShmSegment> segment, int slot, int width, int height)
        : Image(reinterpret_cast<std::uint32_t*>(segment->Memory(slot)), width, height,
                segment->Stride()),
          m_segment(std::move(segment)),
          m_slot(slot) {}
    ~ShmImage() override { m_segment->Give(m_slot); }
    const ShmSegment* Segment() const { return m_segment.get(); }
    int Slot() const { return m_slot; }

private:
    std::shared_ptr<ShmSegment> m_segment;
    int m_slot;
};

class SdlDisplay final : public Display {
public:
    ~SdlDisplay() override {
        m_overlay.Clear();
        if (m_wakeFd >= 0) close(m_wakeFd);
        if (m_surface) SDL_FreeSurface(m_surface);
        if (g_serverLost.load()) {
            // Nothing can be said to a server that is gone: the window and the connection are
            // left to the process's end.
            g_hostWindowId.store(0);
            FreeShmImage();
            return;
        }
        if (m_shmImage) XShmDetach(m_x11, &m_shmInfo);
        FreeHostImage();
        if (m_gc) XFreeGC(m_x11, m_gc);
        if (m_texture) SDL_DestroyTexture(m_texture);
        if (m_renderer) SDL_DestroyRenderer(m_renderer);
        if (m_window) SDL_DestroyWindow(m_window);
        // The replies to the last requests (errors, if the window was destroyed from outside)
        // must reach our handler before SDL puts the default one back and closes the connection.
        if (m_x11) XSync(m_x11, False);
        FreeShmImage();
        g_hostWindowId.store(0);
        g_hostWindowLost.store(false);
        if (m_initialised) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    bool Open(const ScreenSpec& spec, const ScreenSpec& /*fallback*/, std::string& error) override {
        // Without a display server SDL would fall back to an invisible off-screen window.
        const char* driver = std::getenv("SDL_VIDEODRIVER");
        if (!driver && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
            error = "no X11 or Wayland display (DISPLAY is not set)";
            return false;
        }
        // Only X11 is there to try; this keeps the Wayland client library from complaining.
        if (!driver && !std::getenv("WAYLAND_DISPLAY")) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
        // SDL prefers X11 where both are offered; on Wayland alone (or asked for) its driver
        // reads the seat's state while it starts, and a compositor without one (a headless
        // one, say) would crash it: nothing could be pressed in such a window anyway.
        const bool wayland = driver ? std::strncmp(driver, "wayland", 7) == 0
                                    : !std::getenv("DISPLAY") && std::getenv("WAYLAND_DISPLAY");
        if (wayland && WaylandHasSeat() == 0) {
            error = "the Wayland compositor has no seat (no keyboard, pointer or touch screen)";
            return false;
        }
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            const char* display = std::getenv("DISPLAY");
            error = std::string(SDL_GetError()) +
                    (display ? std::string(" (DISPLAY=") + display + ")" : "");
            return false;
        }
        m_initialised = true;
        std::string current = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
        if (!driver && (current == "offscreen" || current == "dummy")) {
            error = "no X11 or Wayland display could be opened";
            return false;
        }
        // On X11 the window surface goes through shared memory, not through a GL texture:
        // without a GPU the GL path rasterises in software and costs several times as much per
        // frame. Elsewhere (Wayland) a texture is the only way SDL has to a window surface.
        if (current == "x11")
            SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
        m_x11Driver = current == "x11";
        // The device screen is laid out once, from the desktop's work area and scale (what the
        // settings fix stays), and the host window opens at its size; after that the window
        // shows it scaled to whatever size it is given. On Wayland the compositor counts in
        // units of its scale, and the screen is made in the output's own pixels.
        m_pixelRatio = m_x11Driver ? 1 : OutputScale();
        int hostDpi = spec.dpi ? spec.dpi : HostDpi(current);
        if (!spec.dpi) hostDpi = std::max(hostDpi, kBaseDpi * m_pixelRatio);
        SDL_Rect usable{};
        if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = SDL_Rect{};
        const ScreenSpec screen = FitScreen(usable.w * m_pixelRatio, usable.h * m_pixelRatio,
                                            hostDpi, ScreenSpec{spec.width, spec.height, spec.dpi});
        m_dpi = screen.dpi;
        const int width = screen.width, height = screen.height;
        m_width = width;
        m_height = height;
        m_pixels.assign(std::size_t(width) * height, 0);
        const Uint32 flags = SDL_WINDOW_RESIZABLE | (m_x11Driver ? 0 : SDL_WINDOW_ALLOW_HIGHDPI);
        m_window = SDL_CreateWindow("Camglimpse", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                    std::max(1, width / m_pixelRatio),
                                    std::max(1, height / m_pixelRatio), flags);
        if (!m_window) {
            error = SDL_GetError();
            return false;
        }
        // Any size: the screen is scaled to it.
        SDL_SetWindowMinimumSize(m_window, kMinHostSide, kMinHostSide);
        m_surface = SDL_CreateRGBSurfaceWithFormatFrom(m_pixels.data(), width, height, 32,
                                                       width * 4, SDL_PIXELFORMAT_RGB888);
        if (!m_surface) {
            error = SDL_GetError();
            return false;
        }
        SDL_SetSurfaceBlendMode(m_surface, SDL_BLENDMODE_NONE);
        m_wakeEvent = SDL_RegisterEvents(1);
        if (m_wakeEvent == Uint32(-1)) {
            error = SDL_GetError();
            return false;
        }
        // A window that cannot be drawn in would leave the program running unseen. Off X11 the
        // screen is a texture that the renderer scales (on the GPU where there is one) into the
        // window's own pixels, so that a compositor's scale does not enlarge it once more.
        if (!m_x11Driver) {
            SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
            m_renderer = SDL_CreateRenderer(m_window, -1, 0);
            if (m_renderer)
                m_texture = SDL_CreateTexture(m_renderer, SDL_PIXELFORMAT_RGB888,
                                              SDL_TEXTUREACCESS_STREAMING, width, height);
            if (m_texture) SDL_SetTextureScaleMode(m_texture, SDL_ScaleModeLinear);
        }
        if (m_x11Driver ? !SDL_GetWindowSurface(m_window) : !m_texture) {
            error = std::string("the host window has no surface to draw in (") + SDL_GetError() +
                    ", video driver " + current + ")";
            return false;
        }
        g_wakeEventType.store(m_wakeEvent);
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (SDL_GetWindowWMInfo(m_window, &info) && info.subsystem == SDL_SYSWM_X11) {
            m_x11 = info.info.x11.display;
            m_xWindow = info.info.x11.window;
            g_hostWindowLost.store(false);
            g_serverLost.store(false);
            g_hostWindowId.store(info.info.x11.window);
            // After SDL's own, so that these are the ones called.
            XSetErrorHandler(OnXError);
            XSetIOErrorHandler(OnXIoError);
            XSetIOErrorExitHandler(m_x11, OnXIoErrorExit, nullptr);
            // The host window's destruction arrives as a raw X event.
            SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
        }
        // On X11 the UI thread sleeps in poll on the server's connection and an eventfd of our
        // own, so a wake-up from the camera's thread is one write, not an event sent through
        // the X server and back.
        m_xFd = m_x11 ? ConnectionNumber(m_x11) : -1;
        if (m_xFd >= 0) m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        Relayout();
        return true;
    }

    int Dpi() const override { return m_dpi; }

    // The window surface itself while it shows the screen at its own size, so painting goes
    // straight into the memory the X server reads; the screen's own buffer otherwise.
    Framebuffer Screen() override {
        if (m_direct) return Framebuffer{m_directPixels, m_width, m_height, m_directStride};
        return Framebuffer{m_pixels.data(), m_width, m_height, m_width};
    }

    // Any thread (under the window system's lock).
    std::shared_ptr<Image> CreateImage(int width, int height) override {
        if (width <= 0 || height <= 0) return nullptr;
        std::shared_ptr<ShmSegment> segment;
        {
            std::lock_guard<std::mutex> lock(m_segmentLock);
            segment = m_segment;
        }
        const int slot = segment && segment->Fits(width, height) ? segment->Take() : -1;
        if (slot < 0) return nullptr;
        return std::make_shared<ShmImage>(std::move(segment), slot, width, height);
    }

    bool PutImage(const std::shared_ptr<const Image>& image, const RECT& at) override {
        const auto* shm = dynamic_cast<const ShmImage*>(image.get());
        if (!shm || !m_direct || !m_shmImage || HostGone() || shm->Segment() != m_segment.get() ||
            at.right - at.left != image->Width() || at.bottom - at.top != image->Height() ||
            at.left < 0 || at.top < 0 || at.right > m_width || at.bottom > m_height)
            return false;
        const RECT left = m_overlay.Put(image, at, Screen());
        if (left.right > left.left) m_settled.push_back(left);
        return true;
    }

    void Settle(const RECT& area) override {
        const RECT r = m_overlay.Settle(Screen(), area);
        if (r.right > r.left) m_settled.push_back(r);
    }

    void Present(const std::vector<RECT>& given) override {
        if (HostGone()) return;
        // With the rectangles that images settled into the screen instead of being sent.
        const std::vector<RECT>* all = &given;
        if (!m_settled.empty()) {
            m_settled.insert(m_settled.begin(), given.begin(), given.end());
            all = &m_settled;
        }
        const std::vector<RECT>& dirty = *all;
        if (m_direct && m_shmImage) {
            // Straight from our shared memory, without waiting for the server: it reads the
            // pixels when it takes the request, well before the next frame is painted over them.
            for (const RECT& r : dirty)
                XShmPutImage(m_x11, m_xWindow, m_gc, m_shmImage, r.left, r.top, r.left, r.top,
                             unsigned(r.right - r.left), unsigned(r.bottom - r.top), False);
            m_settled.clear();
            // Then an image put since, over whatever the rectangles held there.
            RECT at{};
            if (const Image* image = m_overlay.TakePending(at))
                XShmPutImage(m_x11, m_xWindow, m_gc,
                             m_slotImages[static_cast<const ShmImage*>(image)->Slot()], 0, 0,
                             at.left, at.top, unsigned(image->Width()), unsigned(image->Height()),
                             False);
            // Xlib's flush reads the connection too and moves whatever XCB read while sending
            // into its own queue, so that queue alone says whether events came meanwhile.
            XFlush(m_x11);
            if (XQLength(m_x11) > 0) m_mayHaveInput = true;
            return;
        }
        if (m_direct) {
            // The pixels are in place: only the changed rectangles go to the server, once.
            m_rects.clear();
            for (const RECT& r : dirty)
                m_rects.push_back(SDL_Rect{r.left, r.top, r.right - r.left, r.bottom - r.top});
            // A surface SDL has given up (the window changed size) refuses the update.
            m_settled.clear();
            if (!m_rects.empty() &&
                SDL_UpdateWindowSurfaceRects(m_window, m_rects.data(), int(m_rects.size())) < 0)
                Relayout();
            m_mayHaveInput = true;  // the presentation's round trip may have read events
            return;
        }
        m_settled.clear();
        if (m_renderer) return PresentTexture(dirty);
        // Scaled into the host window's pixels: our shared-memory image of its size, or SDL's
        // window surface.
        if (!m_hostImage) {
            SDL_Surface* ws = SDL_GetWindowSurface(m_window);
            if (!ws) return SurfaceLost();
            if (ws->w != m_hostW || ws->h != m_hostH) return Relayout();
        }
        ScaleToHost(dirty);
    }

    bool PollEvent(InputEvent& e) override {
        if (HostGone()) {
            // One close request when the host goes; no more input after it.
            if (m_lostSaid) return false;
            m_lostSaid = true;
            e = InputEvent{InputEvent::Kind::Close};
            return true;
        }
        SDL_Event ev;
        while (NextEvent(ev)) {
            if (ev.type == m_wakeEvent) {
                m_wakePending = false;
                continue;
            }
            switch (ev.type) {
                case SDL_QUIT:
                    e = InputEvent{InputEvent::Kind::Close};
                    return true;
                case SDL_WINDOWEVENT:
                    if (ev.window.event == SDL_WINDOWEVENT_CLOSE) {
                        e = InputEvent{InputEvent::Kind::Close};
                        return true;
                    }
                    // The screen keeps its size: the window shows it anew at the window's.
                    if (ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                        ev.window.event == SDL_WINDOWEVENT_EXPOSED ||
                        ev.window.event == SDL_WINDOWEVENT_RESIZED) {
                        if (!HostGone()) Relayout();
                    }
                    continue;
                case SDL_SYSWMEVENT:
                    if (ev.syswm.msg && ev.syswm.msg->subsystem == SDL_SYSWM_X11 &&
                        ev.syswm.msg->msg.x11.event.type == DestroyNotify &&
                        ev.syswm.msg->msg.x11.event.xdestroywindow.window == g_hostWindowId.load())
                        g_hostWindowLost.store(true);
                    if (HostGone()) return PollEvent(e);
                    continue;
                case SDL_MOUSEBUTTONDOWN:
                case SDL_MOUSEBUTTONUP:
                    if (ev.button.button != SDL_BUTTON_LEFT) continue;
                    e = InputEvent{ev.type == SDL_MOUSEBUTTONDOWN ? InputEvent::Kind::TapDown
                                                                  : InputEvent::Kind::TapUp};
                    ToScreen(ev.button.x, ev.button.y, e);
                    return true;
                case SDL_MOUSEMOTION:
                    if (!(ev.motion.state & SDL_BUTTON_LMASK)) continue;
                    e = InputEvent{InputEvent::Kind::TapMove};
                    ToScreen(ev.motion.x, ev.motion.y, e);
                    return true;
                case SDL_KEYDOWN:
                case SDL_KEYUP: {
                    if (HostKey(ev.key)) continue;
                    UINT vk = VirtualKey(ev.key.keysym.sym);
                    if (!vk) continue;
                    e = InputEvent{ev.type == SDL_KEYDOWN ? InputEvent::Kind::KeyDown
                                                          : InputEvent::Kind::KeyUp};
                    e.key = vk;
                    return true;
                }
            }
        }
        // The host may have gone while the events were read (an error about the window).
        if (HostGone()) return PollEvent(e);
        return false;
    }

    void Wait(int timeoutMs) override {
        if (g_serverLost.load()) {
            // Without a server SDL cannot wait for anything: only wake-ups end the wait.
            std::unique_lock<std::mutex> lock(m_lostLock);
            auto woken = [&] { return m_lostWake; };
            if (timeoutMs < 0)
                m_lostCv.wait(lock, woken);
            else
                m_lostCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), woken);
            m_lostWake = false;
            m_wakePending = false;
            return;
        }
        if (m_wakeFd < 0) {
            // Bounded all the same: a server lost inside the wait must not leave it waiting for
            // ever.
            SDL_WaitEventTimeout(nullptr, timeoutMs < 0 || timeoutMs > 1000 ? 1000 : timeoutMs);
            return;
        }
        // Whatever Xlib or XCB already read off the connection is taken in first, so that only
        // what comes after it ends the poll.
        if (m_mayHaveInput) {
            m_mayHaveInput = false;
            if (EventsQueued()) SDL_PumpEvents();
        }
        if (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) return;
        pollfd fds[2] = {{m_xFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        poll(fds, 2, timeoutMs < 0 ? -1 : timeoutMs);
        if (fds[0].revents)
            m_mayHaveInput = true;
        else
            m_lastLook = SDL_GetTicks64();  // just looked: nothing had come
        if (fds[1].revents & POLLIN) {
            std::uint64_t count;
            (void)!read(m_wakeFd, &count, sizeof count);
            m_wakePending = false;
        }
    }

    // Any thread.
    void Wake() override {
        {
            std::lock_guard<std::mutex> lock(m_lostLock);
            m_lostWake = true;
        }
        m_lostCv.notify_all();
        if (g_serverLost.load()) return;
        if (m_wakePending.exchange(true)) return;
        if (m_wakeFd >= 0) {
            const std::uint64_t one = 1;
            (void)!write(m_wakeFd, &one, sizeof one);
            return;
        }
        SDL_Event ev{};
        ev.type = m_wakeEvent;
        SDL_PushEvent(&ev);
    }

    // A desktop that launched us shows it is starting (a busy pointer, a spinning entry) until
    // told that the program is up: on X11 the start-up notification's "remove" message for the
    // id it gave us (SDL hands a Wayland activation token back by itself).
    void FirstFrameShown() override {
        const char* id = std::getenv("DESKTOP_STARTUP_ID");
        if (!m_x11 || HostGone() || !id || !*id) return;
        std::string message = "remove: ID=";
        for (const char* c = id; *c; ++c) {
            if (*c == ' ' || *c == '"' || *c == '\\') message += '\\';
            message += *c;
        }
        SendStartupMessage(message);
    }

    void SetTitle(const std::u16string& title) override {
        if (HostGone()) return;
        std::string t = title.empty() ? std::string("Camglimpse") : Utf16ToUtf8(title);
        SDL_SetWindowTitle(m_window, t.c_str());
    }

    // SDL takes one picture (the one nearest 48 pixels); on X11 the window's icon property then
    // gets every size.
    void SetIcon(const std::vector<IconPicture>& pictures) override {
        if (HostGone() || pictures.empty()) return;
        const IconPicture* nearest = &pictures.front();
        for (const IconPicture& p : pictures)
            if (std::abs(p.width - 48) < std::abs(nearest->width - 48)) nearest = &p;
        SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(
            const_cast<std::uint32_t*>(nearest->argb), nearest->width, nearest->height, 32,
            nearest->width * 4, SDL_PIXELFORMAT_ARGB8888);
        if (!icon) return;
        SDL_SetWindowIcon(m_window, icon);
        SDL_FreeSurface(icon);
        if (!m_x11) return;
        // Width, height, then the pixels, each in a long, as format-32 properties are handed over.
        std::vector<unsigned long> property;
        for (const IconPicture& p : pictures) {
            property.push_back(unsigned(p.width));
            property.push_back(unsigned(p.height));
            property.insert(property.end(), p.argb, p.argb + std::size_t(p.width) * p.height);
        }
        XChangeProperty(m_x11, m_xWindow, XInternAtom(m_x11, "_NET_WM_ICON", False), XA_CARDINAL,
                        32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(property.data()),
                        int(property.size()));
        XFlush(m_x11);
    }

private:
    static bool HostGone() { return g_hostWindowLost.load() || g_serverLost.load(); }

    // The smallest host window side: the screen is scaled down to it.
    static constexpr int kMinHostSide = 160;
    // Around the scaled screen.
    static constexpr std::uint32_t kBackground = 0x101010;

    // On Wayland: how many of the output's pixels a unit of the compositor holds (its scale),
    // from the output's own mode against the size it has on the desktop.
    static int OutputScale() {
        SDL_DisplayMode desktop{}, native{};
        if (SDL_GetDesktopDisplayMode(0, &desktop) != 0 || SDL_GetDisplayMode(0, 0, &native) != 0 ||
            desktop.w <= 0 || native.w <= 0)
            return 1;
        return std::clamp(int(std::lround(double(native.w) / desktop.w)), 1, 4);
    }

    // The desktop's scale as a dpi: GDK_SCALE, the X resources' Xft.dpi, the screen's density.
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

    // A start-up notification message to the root window: 20 bytes a client message, the first
    // of type _NET_STARTUP_INFO_BEGIN and the rest _NET_STARTUP_INFO, ending with its NUL.
    void SendStartupMessage(const std::string& message) {
        const Atom begin = XInternAtom(m_x11, "_NET_STARTUP_INFO_BEGIN", False);
        const Atom more = XInternAtom(m_x11, "_NET_STARTUP_INFO", False);
        const ::Window root = DefaultRootWindow(m_x11);
        const std::size_t total = message.size() + 1;  // with the NUL
        for (std::size_t at = 0; at < total; at += 20) {
            XEvent ev{};
            ev.xclient.type = ClientMessage;
            ev.xclient.display = m_x11;
            ev.xclient.window = m_xWindow;
            ev.xclient.message_type = at == 0 ? begin : more;
            ev.xclient.format = 8;
            std::memcpy(ev.xclient.data.b, message.c_str() + at,
                        std::min<std::size_t>(20, total - at));
            XSendEvent(m_x11, root, False, PropertyChangeMask, &ev);
        }
        XFlush(m_x11);
    }

    // SDL gave up the window's surface: nothing can be shown any more, so the program is told to
    // close (once, and said) rather than run on unseen.
    void SurfaceLost() {
        if (g_hostWindowLost.exchange(true)) return;
        trace::Say("display", std::string("the host window has no surface to draw in (") +
                                  SDL_GetError() + "); closing");
        PushWake();
    }

    // Whether X events wait to be taken: in Xlib's queue, in XCB's (which reads the connection
    // while it sends), or on the connection. One read at most, where SDL's pumping reads the
    // connection several times over. A connection the server has closed is said here first:
    // met inside Xlib's read, its I/O error handler returning there unlocks the display twice.
    bool EventsQueued() {
        pollfd fd{m_xFd, POLLIN, 0};
        if (poll(&fd, 1, 0) > 0 && (fd.revents & (POLLHUP | POLLERR))) {
            SayServerLost();
            return false;
        }
        return XEventsQueued(m_x11, QueuedAfterReading) > 0;
    }

    // The next event SDL holds. Pumping is done only when something may have come: after a
    // presentation or a wait, or when the connection has data.
    bool NextEvent(SDL_Event& ev) {
        if (m_xFd < 0) return SDL_PollEvent(&ev) != 0;
        if (SDL_PeepEvents(&ev, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) return true;
        if (!m_mayHaveInput) {
            // The message loop asks several times per frame; the connection is looked at once a
            // millisecond at most (a wait always looks before it sleeps, so nothing is missed).
            const Uint64 now = SDL_GetTicks64();
            if (now == m_lastLook) return false;
            m_lastLook = now;
            pollfd fd{m_xFd, POLLIN, 0};
            if (poll(&fd, 1, 0) <= 0) return false;
        }
        m_mayHaveInput = false;
        if (!EventsQueued()) return false;
        SDL_PumpEvents();
        return SDL_PeepEvents(&ev, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0;
    }

    // Shows the whole screen in the host window as it is now, scaled to fit and centred, after
    // a change of size or an exposure. Whatever the screen holds is kept when it moves between
    // the window surface and its own buffer (the window system asks for it again after each
    // PollEvent and Present).
    void Relayout() {
        // Every path below shows the whole screen from its pixels: an image put over them is
        // copied in first.
        const RECT whole{0, 0, m_width, m_height};
        Settle(whole);
        m_settled.clear();
        if (m_renderer) return PresentTexture(std::vector<RECT>{whole});
        int hostW = 0, hostH = 0;
        SDL_GetWindowSize(m_window, &hostW, &hostH);
        if (hostW == m_width && hostH == m_height && (m_shmImage || CreateShmImage())) {
            // At the screen's own size the screen is our shared-memory image.
            if (!m_direct) {
                m_directPixels = reinterpret_cast<std::uint32_t*>(m_shmImage->data);
                m_directStride = m_shmImage->bytes_per_line / 4;
                CopyRows(m_directPixels, m_directStride, m_pixels.data(), m_width);
                m_direct = true;
            }
            FreeHostImage();
            m_hostW = hostW;
            m_hostH = hostH;
            m_place = Placement{0, 0, m_width, m_height};
            Present(std::vector<RECT>{whole});
            return;
        }
        if (m_direct) {
            // SDL frees the old surface when it makes the new one: keep its pixels first.
            CopyRows(m_pixels.data(), m_width, m_directPixels, m_directStride);
            m_direct = false;
        }
        if (hostW > 0 && hostH > 0 &&
            ((m_hostImage && m_hostImage->width == hostW && m_hostImage->height == hostH) ||
             CreateHostImage(hostW, hostH))) {
            m_hostW = hostW;
            m_hostH = hostH;
            m_place = PlaceScreen(m_width, m_height, hostW, hostH);
            FillBars(reinterpret_cast<std::uint8_t*>(m_hostImage->data),
                     m_hostImage->bytes_per_line);
            ScaleToHost(std::vector<RECT>{whole}, true);
            return;
        }
        SDL_Surface* ws = SDL_GetWindowSurface(m_window);
        if (!ws) return SurfaceLost();
        m_hostW = ws->w;
        m_hostH = ws->h;
        m_place = PlaceScreen(m_width, m_height, ws->w, ws->h);
        if (ws->w == m_width && ws->h == m_height && ws->format->format == SDL_PIXELFORMAT_RGB888 &&
            ws->pitch % 4 == 0 && !SDL_MUSTLOCK(ws)) {
            m_directPixels = static_cast<std::uint32_t*>(ws->pixels);
            m_directStride = ws->pitch / 4;
            CopyRows(m_directPixels, m_directStride, m_pixels.data(), m_width);
            m_direct = true;
            SDL_UpdateWindowSurface(m_window);
            m_mayHaveInput = true;
            return;
        }
        if (WritableSurface(ws))
            FillBars(static_cast<std::uint8_t*>(ws->pixels), ws->pitch);
        else
            SDL_FillRect(ws, nullptr, SDL_MapRGB(ws->format, 0x10, 0x10, 0x10));
        ScaleToHost(std::vector<RECT>{whole}, true);
    }

    // The window surface takes our pixels as they are.
    static bool WritableSurface(const SDL_Surface* ws) {
        return (ws->format->format == SDL_PIXELFORMAT_RGB888 ||
                ws->format->format == SDL_PIXELFORMAT_ARGB8888) &&
               ws->pitch % 4 == 0 && !SDL_MUSTLOCK(ws);
    }

    // The host's pixels around the scaled screen, in the background's colour.
    void FillBars(std::uint8_t* host, int pitch) {
        const Placement& p = m_place;
        for (int y = 0; y < m_hostH; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(host + std::size_t(y) * pitch);
            if (y < p.y || y >= p.y + p.height) {
                std::fill(row, row + m_hostW, kBackground);
                continue;
            }
            std::fill(row, row + p.x, kBackground);
            std::fill(row + p.x + p.width, row + m_hostW, kBackground);
        }
    }

    // Scales the screen's changed rectangles into the host window's pixels (bilinear, only the
    // host pixels they reach) and sends those; `whole` sends the whole window, bars too.
    void ScaleToHost(const std::vector<RECT>& dirty, bool whole = false) {
        std::uint8_t* host = nullptr;
        int pitch = 0;
        SDL_Surface* ws = nullptr;
        if (m_hostImage) {
            host = reinterpret_cast<std::uint8_t*>(m_hostImage->data);
            pitch = m_hostImage->bytes_per_line;
        } else {
            ws = SDL_GetWindowSurface(m_window);
            if (!ws) return SurfaceLost();
            if (WritableSurface(ws)) {
                host = static_cast<std::uint8_t*>(ws->pixels);
                pitch = ws->pitch;
            }
        }
        const Placement& p = m_place;
        m_rects.clear();
        for (const RECT& r : dirty) {
            const Placement h =
                ScreenToHost(p, m_width, m_height, r.left, r.top, r.right, r.bottom);
            if (h.width <= 0 || h.height <= 0) continue;
            if (host) {
                libyuv::ARGBScaleClip(reinterpret_cast<const std::uint8_t*>(m_pixels.data()),
                                      m_width * 4, m_width, m_height,
                                      host + std::size_t(p.y) * pitch + std::size_t(p.x) * 4, pitch,
                                      p.width, p.height, h.x - p.x, h.y - p.y, h.width, h.height,
                                      libyuv::kFilterBilinear);
            } else {
                SDL_Rect src{r.left, r.top, r.right - r.left, r.bottom - r.top};
                SDL_Rect dst{h.x, h.y, h.width, h.height};
                SDL_BlitScaled(m_surface, &src, ws, &dst);
            }
            m_rects.push_back(SDL_Rect{h.x, h.y, h.width, h.height});
        }
        if (whole) {
            m_rects.clear();
            m_rects.push_back(SDL_Rect{0, 0, m_hostW, m_hostH});
        }
        if (m_hostImage) {
            for (const SDL_Rect& r : m_rects)
                XShmPutImage(m_x11, m_xWindow, m_gc, m_hostImage, r.x, r.y, r.x, r.y, unsigned(r.w),
                             unsigned(r.h), False);
            XFlush(m_x11);
            if (XQLength(m_x11) > 0) m_mayHaveInput = true;
            return;
        }
        if (!m_rects.empty())
            SDL_UpdateWindowSurfaceRects(m_window, m_rects.data(), int(m_rects.size()));
        m_mayHaveInput = true;
    }

    // Off X11: the changed rectangles into the texture, which the renderer draws scaled to the
    // window's own pixels.
    void PresentTexture(const std::vector<RECT>& dirty) {
        for (const RECT& r : dirty) {
            const SDL_Rect a{r.left, r.top, r.right - r.left, r.bottom - r.top};
            if (a.w <= 0 || a.h <= 0) continue;
            SDL_UpdateTexture(m_texture, &a,
                              m_pixels.data() + std::size_t(r.top) * m_width + r.left, m_width * 4);
        }
        int outW = 0, outH = 0, winW = 0;
        SDL_GetRendererOutputSize(m_renderer, &outW, &outH);
        SDL_GetWindowSize(m_window, &winW, nullptr);
        if (outW != m_hostW || outH != m_hostH) {
            m_hostW = outW;
            m_hostH = outH;
            m_place = PlaceScreen(m_width, m_height, outW, outH);
        }
        m_inputScale = winW > 0 ? double(outW) / winW : 1.0;
        SDL_SetRenderDrawColor(m_renderer, 0x10, 0x10, 0x10, 0xFF);
        SDL_RenderClear(m_renderer);
        const SDL_Rect dst{m_place.x, m_place.y, m_place.width, m_place.height};
        SDL_RenderCopy(m_renderer, m_texture, nullptr, &dst);
        SDL_RenderPresent(m_renderer);
        m_mayHaveInput = true;
    }

    // The host window as an image of its size in shared memory, into which the screen is scaled:
    // the server reads it from there.
    bool CreateHostImage(int width, int height) {
        FreeHostImage();
        if (!m_x11 || HostGone() || m_hostShmRefused) return false;
        XWindowAttributes attributes{};
        if (!XShmQueryExtension(m_x11) || !XGetWindowAttributes(m_x11, m_xWindow, &attributes))
            return false;
        m_mayHaveInput = true;  // a round trip may have read events
        XImage* image =
            XShmCreateImage(m_x11, attributes.visual, unsigned(attributes.depth), ZPixmap, nullptr,
                            &m_hostShm, unsigned(width), unsigned(height));
        if (!image) return false;
        if (image->bits_per_pixel != 32 || image->byte_order != LSBFirst ||
            image->red_mask != 0xFF0000 || image->green_mask != 0xFF00 ||
            image->blue_mask != 0xFF || image->bytes_per_line % 4 != 0) {
            XDestroyImage(image);
            m_hostShmRefused = true;
            return false;
        }
        m_hostShm.shmid =
            shmget(IPC_PRIVATE, std::size_t(image->bytes_per_line) * height, IPC_CREAT | 0600);
        if (m_hostShm.shmid < 0) {
            XDestroyImage(image);
            return false;
        }
        void* memory = shmat(m_hostShm.shmid, nullptr, 0);
        if (memory == reinterpret_cast<void*>(-1)) {
            shmctl(m_hostShm.shmid, IPC_RMID, nullptr);
            XDestroyImage(image);
            return false;
        }
        m_hostShm.shmaddr = image->data = static_cast<char*>(memory);
        m_hostShm.readOnly = False;
        int major = 0, event = 0, error = 0;
        XQueryExtension(m_x11, "MIT-SHM", &major, &event, &error);
        g_shmRequestCode.store(major);
        g_shmRefused.store(false);
        XShmAttach(m_x11, &m_hostShm);
        XSync(m_x11, False);  // a refusal comes as an error
        g_shmRequestCode.store(-1);
        shmctl(m_hostShm.shmid, IPC_RMID, nullptr);
        if (g_shmRefused.load() || HostGone()) {
            shmdt(memory);
            image->data = nullptr;
            XDestroyImage(image);
            m_hostShmRefused = g_shmRefused.load();
            return false;
        }
        if (!m_gc) {
            XGCValues values{};
            values.graphics_exposures = False;
            m_gc = XCreateGC(m_x11, m_xWindow, GCGraphicsExposures, &values);
        }
        m_hostImage = image;
        return true;
    }

    void FreeHostImage() {
        if (!m_hostImage) return;
        if (!g_serverLost.load()) XShmDetach(m_x11, &m_hostShm);
        shmdt(m_hostShm.shmaddr);
        m_hostImage->data = nullptr;
        XDestroyImage(m_hostImage);
        m_hostImage = nullptr;
    }

    // Our own shared-memory image of the screen's size for the host window, when the server
    // offers the extension, takes our memory and has the window in 32-bit 0x00RRGGBB pixels.
    bool CreateShmImage() {
        if (m_shmTried || !m_x11 || HostGone()) return false;
        m_shmTried = true;
        int major = 0, event = 0, error = 0;
        XWindowAttributes attributes{};
        if (!XQueryExtension(m_x11, "MIT-SHM", &major, &event, &error) ||
            !XShmQueryExtension(m_x11) || !XGetWindowAttributes(m_x11, m_xWindow, &attributes))
            return false;
        m_mayHaveInput = true;  // a round trip may have read events
        XImage* image =
            XShmCreateImage(m_x11, attributes.visual, unsigned(attributes.depth), ZPixmap, nullptr,
                            &m_shmInfo, unsigned(m_width), unsigned(m_height));
        if (!image) return false;
        if (image->bits_per_pixel != 32 || image->byte_order != LSBFirst ||
            image->red_mask != 0xFF0000 || image->green_mask != 0xFF00 ||
            image->blue_mask != 0xFF || image->bytes_per_line % 4 != 0) {
            XDestroyImage(image);
            return false;
        }
        // The screen, then the images' slots.
        const std::size_t slotBytes = std::size_t(image->bytes_per_line) * image->height;
        m_shmInfo.shmid = shmget(IPC_PRIVATE, slotBytes * (1 + kImageSlots), IPC_CREAT | 0600);
        if (m_shmInfo.shmid < 0) {
            XDestroyImage(image);
            return false;
        }
        void* memory = shmat(m_shmInfo.shmid, nullptr, 0);
        if (memory == reinterpret_cast<void*>(-1)) {
            shmctl(m_shmInfo.shmid, IPC_RMID, nullptr);
            XDestroyImage(image);
            return false;
        }
        m_shmInfo.shmaddr = image->data = static_cast<char*>(memory);
        m_shmInfo.readOnly = False;
        g_shmRequestCode.store(major);
        g_shmRefused.store(false);
        XShmAttach(m_x11, &m_shmInfo);
        XSync(m_x11, False);  // a refusal comes as an error
        g_shmRequestCode.store(-1);
        // Freed by the system once both sides let go of it, however the process ends.
        shmctl(m_shmInfo.shmid, IPC_RMID, nullptr);
        if (g_shmRefused.load() || HostGone()) {
            shmdt(memory);
            XDestroyImage(image);
            return false;
        }
        int slots = kImageSlots;
        for (int i = 0; i < kImageSlots; ++i) {
            m_slotImages[i] =
                XShmCreateImage(m_x11, attributes.visual, unsigned(attributes.depth), ZPixmap,
                                static_cast<char*>(memory) + std::size_t(i + 1) * slotBytes,
                                &m_shmInfo, unsigned(m_width), unsigned(m_height));
            if (!m_slotImages[i]) {
                // The screen alone, then: images are drawn into it.
                FreeSlotImages();
                slots = 0;
                break;
            }
        }
        XGCValues values{};
        values.graphics_exposures = False;
        m_gc = XCreateGC(m_x11, m_xWindow, GCGraphicsExposures, &values);
        m_shmImage = image;
        std::lock_guard<std::mutex> lock(m_segmentLock);
        m_segment =
            std::make_shared<ShmSegment>(static_cast<char*>(memory), slotBytes,
                                         image->bytes_per_line / 4, m_width, m_height, slots);
        return true;
    }

    // Our side of the shared memory: unmapped once the last image made in it goes too. The
    // server's side is let go by detaching (or by its going away).
    void FreeShmImage() {
        if (!m_shmImage) return;
        FreeSlotImages();
        XDestroyImage(m_shmImage);
        m_shmImage = nullptr;
        std::lock_guard<std::mutex> lock(m_segmentLock);
        m_segment.reset();
    }
    void FreeSlotImages() {
        for (XImage*& slot : m_slotImages) {
            if (slot) XDestroyImage(slot);
            slot = nullptr;
        }
    }

    void CopyRows(std::uint32_t* to, int toStride, const std::uint32_t* from, int fromStride) {
        for (int y = 0; y < m_height; ++y)
            std::memcpy(to + std::size_t(y) * toStride, from + std::size_t(y) * fromStride,
                        std::size_t(m_width) * 4);
    }

    // A pointer position in the window (in the window's units, which a compositor's scale makes
    // fewer than its pixels) as the screen pixel under it.
    void ToScreen(int x, int y, InputEvent& e) const {
        const int hx = int(std::floor(x * m_inputScale)), hy = int(std::floor(y * m_inputScale));
        HostToScreen(m_place, m_width, m_height, hx, hy, e.x, e.y);
    }

    // The desktop's own keys, which the host window keeps: F11 toggles full screen, and Esc in
    // full screen leaves it (its release too) rather than reaching the dialog.
    bool HostKey(const SDL_KeyboardEvent& key) {
        if (key.keysym.sym == SDLK_F11) {
            if (key.type == SDL_KEYDOWN && !key.repeat) SetFullScreen(!FullScreen());
            return true;
        }
        if (key.keysym.sym == SDLK_ESCAPE) {
            if (key.type == SDL_KEYDOWN && !key.repeat && FullScreen()) {
                SetFullScreen(false);
                m_escapeTaken = true;
                return true;
            }
            if (m_escapeTaken) {
                if (key.type == SDL_KEYUP) m_escapeTaken = false;
                return true;
            }
        }
        return false;
    }

    // Whether the window is full screen, whoever made it so (F11, the window manager's own key
    // or menu): on X11 the window manager's state of the window says.
    bool FullScreen() {
        if (!m_x11) return (SDL_GetWindowFlags(m_window) & SDL_WINDOW_FULLSCREEN) != 0;
        if (HostGone()) return false;
        const Atom state = XInternAtom(m_x11, "_NET_WM_STATE", False);
        const Atom full = XInternAtom(m_x11, "_NET_WM_STATE_FULLSCREEN", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool found = false;
        if (XGetWindowProperty(m_x11, m_xWindow, state, 0, 64, False, XA_ATOM, &type, &format,
                               &count, &after, &data) == Success &&
            data) {
            if (type == XA_ATOM && format == 32) {
                const auto* atoms = reinterpret_cast<const unsigned long*>(data);
                for (unsigned long i = 0; i < count; ++i) found = found || atoms[i] == full;
            }
            XFree(data);
        }
        m_mayHaveInput = true;  // a round trip may have read events
        return found;
    }

    // Asks for full screen or leaves it: on X11 the window manager is asked, as a desktop's own
    // key asks it, so that its state and ours stay one.
    void SetFullScreen(bool on) {
        if (!m_x11) {
            SDL_SetWindowFullscreen(m_window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
            return;
        }
        if (HostGone()) return;
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.display = m_x11;
        ev.xclient.window = m_xWindow;
        ev.xclient.message_type = XInternAtom(m_x11, "_NET_WM_STATE", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = on ? 1 : 0;  // add, remove
        ev.xclient.data.l[1] = long(XInternAtom(m_x11, "_NET_WM_STATE_FULLSCREEN", False));
        ev.xclient.data.l[2] = 0;
        ev.xclient.data.l[3] = 1;  // from an application
        XSendEvent(m_x11, DefaultRootWindow(m_x11), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &ev);
        XFlush(m_x11);
    }

    static UINT VirtualKey(SDL_Keycode k) {
        if (k >= SDLK_a && k <= SDLK_z) return UINT('A' + (k - SDLK_a));
        if (k >= SDLK_0 && k <= SDLK_9) return UINT('0' + (k - SDLK_0));
        switch (k) {
            case SDLK_RETURN:
            case SDLK_KP_ENTER:
                return VK_RETURN;
            case SDLK_ESCAPE:
                return VK_ESCAPE;
            case SDLK_SPACE:
                // The desktop's key for a picture, as the device's right soft key ("Capture").
                return VK_F2;
            case SDLK_BACKSPACE:
                return VK_BACK;
            case SDLK_TAB:
                return VK_TAB;
            case SDLK_LEFT:
                return VK_LEFT;
            case SDLK_RIGHT:
                return VK_RIGHT;
            case SDLK_UP:
                return VK_UP;
            case SDLK_DOWN:
                return VK_DOWN;
            case SDLK_F1:
                return VK_F1;
            case SDLK_F2:
                return VK_F2;
        }
        return 0;
    }

    bool m_initialised = false;
    bool m_x11Driver = false;  // SDL's X11 driver
    int m_pixelRatio = 1;      // the output's pixels per compositor unit, at start
    int m_dpi = 96;
    SDL_Window* m_window = nullptr;
    SDL_Surface* m_surface = nullptr;
    std::vector<std::uint32_t> m_pixels;
    int m_width = 0;
    int m_height = 0;
    int m_hostW = -1;
    int m_hostH = -1;
    Placement m_place;                   // where the screen shows in the host's pixels
    double m_inputScale = 1.0;           // the host's pixels per unit of pointer position
    bool m_escapeTaken = false;          // Esc left full screen: its release is ours too
    SDL_Renderer* m_renderer = nullptr;  // off X11: the screen as a texture, scaled
    SDL_Texture* m_texture = nullptr;
    XImage* m_hostImage = nullptr;  // on X11, scaled: the window's pixels in shared memory
    XShmSegmentInfo m_hostShm{};
    bool m_hostShmRefused = false;
    bool m_direct = false;  // the screen is the window surface
    std::uint32_t* m_directPixels = nullptr;
    int m_directStride = 0;         // in pixels
    std::vector<SDL_Rect> m_rects;  // kept from one presentation to the next
    Uint32 m_wakeEvent = 0;
    std::atomic<bool> m_wakePending{false};
    int m_xFd = -1;              // the X server's connection, where there is one
    int m_wakeFd = -1;           // an eventfd that Wake writes and Wait polls
    Uint64 m_lastLook = 0;       // SDL_GetTicks64 of the last look at the connection
    bool m_mayHaveInput = true;  // events may wait in Xlib's queue: pump before saying none
    ::Display* m_x11 = nullptr;
    unsigned long m_xWindow = 0;   // the host window on the X server
    XImage* m_shmImage = nullptr;  // the screen in shared memory, while the host is at its size
    XShmSegmentInfo m_shmInfo{};
    XImage* m_slotImages[kImageSlots] = {};  // the images' slots, as the server is told of them
    std::mutex m_segmentLock;                // guards m_segment, which CreateImage reads
    std::shared_ptr<ShmSegment> m_segment;   // written on the UI thread only
    ImageOverlay m_overlay;                  // the image put over the screen, if any
    std::vector<RECT> m_settled;             // screen rectangles to present that images left stale
    GC m_gc = nullptr;
    bool m_shmTried = false;
    bool m_lostSaid = false;
    std::mutex m_lostLock;  // with m_lostCv: waiting once the server is gone
    std::condition_variable m_lostCv;
    bool m_lostWake = false;
};

}  // namespace

std::unique_ptr<Display> CreateSdlDisplay() {
    return std::make_unique<SdlDisplay>();
}

}  // namespace platform::window::display
