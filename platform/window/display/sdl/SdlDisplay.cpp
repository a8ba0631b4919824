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
#include "platform/window/display/ImageOverlay.h"
#include "platform/window/display/ScreenFit.h"
#include "platform/window/display/sdl/HostDesktop.h"
#include "platform/window/display/sdl/SdlKeys.h"

// Last: Xlib defines names (None, Bool, Status...) as macros.
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/window/display/sdl/X11Presenter.h"

namespace platform::window::display {

int WaylandHasSeat();  // WaylandSeat.cpp

namespace {

class SdlDisplay final : public Display {
public:
    ~SdlDisplay() override {
        m_overlay.Clear();
        if (m_wakeFd >= 0) close(m_wakeFd);
        if (m_surface) SDL_FreeSurface(m_surface);
        if (ServerLost()) {
            // Nothing can be said to a server that is gone: the window and the connection are
            // left to the process's end.
            ForgetHostWindow(true);
            m_presenter.FreeScreenImage();
            return;
        }
        m_presenter.Detach();
        if (m_texture) SDL_DestroyTexture(m_texture);
        if (m_renderer) SDL_DestroyRenderer(m_renderer);
        if (m_window) SDL_DestroyWindow(m_window);
        // The replies to the last requests (errors, if the window was destroyed from outside)
        // must reach our handler before SDL puts the default one back and closes the connection.
        if (m_x11) XSync(m_x11, False);
        m_presenter.FreeScreenImage();
        ForgetHostWindow(false);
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
        SetWakeEventType(m_wakeEvent);
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (SDL_GetWindowWMInfo(m_window, &info) && info.subsystem == SDL_SYSWM_X11) {
            m_x11 = info.info.x11.display;
            m_xWindow = info.info.x11.window;
            WatchHostWindow(m_x11, info.info.x11.window);
            m_presenter.Bind(m_x11, m_xWindow, m_width, m_height);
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
        return m_presenter.CreateImage(width, height);
    }

    bool PutImage(const std::shared_ptr<const Image>& image, const RECT& at) override {
        if (!m_direct || !m_presenter.Holds(image.get()) || HostGone() ||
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
        if (m_direct && m_presenter.HasScreenImage()) {
            m_presenter.PutScreen(dirty);
            m_settled.clear();
            // Then an image put since, over whatever the rectangles held there.
            RECT at{};
            if (const Image* image = m_overlay.TakePending(at)) m_presenter.PutImage(*image, at);
            m_presenter.Flush();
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
        if (!m_presenter.HasHostImage()) {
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
                        ev.syswm.msg->msg.x11.event.xdestroywindow.window == HostWindowId())
                        MarkHostWindowLost();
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
        if (ServerLost()) {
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
        if (ServerLost()) return;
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
        SendStartupRemove(m_x11, m_xWindow, id);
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
        SetIconProperty(m_x11, m_xWindow, pictures);
    }

private:
    // The smallest host window side: the screen is scaled down to it.
    static constexpr int kMinHostSide = 160;
    // Around the scaled screen.
    static constexpr std::uint32_t kBackground = 0x101010;

    // SDL gave up the window's surface: nothing can be shown any more, so the program is told to
    // close (once, and said) rather than run on unseen.
    void SurfaceLost() {
        if (MarkHostWindowLost()) return;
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
        if (hostW == m_width && hostH == m_height &&
            (m_presenter.HasScreenImage() || m_presenter.CreateScreenImage())) {
            // At the screen's own size the screen is our shared-memory image.
            if (!m_direct) {
                m_directPixels = m_presenter.ScreenPixels();
                m_directStride = m_presenter.ScreenStride();
                CopyRows(m_directPixels, m_directStride, m_pixels.data(), m_width);
                m_direct = true;
            }
            m_presenter.FreeHostImage();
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
            (m_presenter.HostImageIs(hostW, hostH) || m_presenter.CreateHostImage(hostW, hostH))) {
            m_hostW = hostW;
            m_hostH = hostH;
            m_place = PlaceScreen(m_width, m_height, hostW, hostH);
            FillBars(m_presenter.HostPixels(), m_presenter.HostPitch());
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
        if (m_presenter.HasHostImage()) {
            host = m_presenter.HostPixels();
            pitch = m_presenter.HostPitch();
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
        if (m_presenter.HasHostImage()) {
            m_presenter.PutHost(m_rects);
            m_presenter.Flush();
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
        const bool found = WmFullScreen(m_x11, m_xWindow);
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
        RequestWmFullScreen(m_x11, m_xWindow, on);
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
    unsigned long m_xWindow = 0;               // the host window on the X server
    X11Presenter m_presenter{m_mayHaveInput};  // on X11: the screen through shared memory
    ImageOverlay m_overlay;                    // the image put over the screen, if any
    std::vector<RECT> m_settled;  // screen rectangles to present that images left stale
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
