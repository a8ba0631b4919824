// The headless display: the screen in memory, input injected by tests, and the screen written to a
// PNG (CAMGLIMPSE_SCREENSHOT) after every present and when the display closes.
#include <png.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/core/Settings.h"
#include "platform/core/Trace.h"
#include "platform/window/display/Display.h"
#include "platform/window/display/ImageOverlay.h"
#include "platform/window/display/headless/Headless.h"
#include "platform/window/display/headless/InputScript.h"

namespace platform::window::display {
namespace {

const auto kAnyPath = [](std::string_view) { return true; };
const settings::Text kScreenshotSetting{"SCREENSHOT", "", "a file path", kAnyPath};
const settings::Text kInputSetting{"INPUT", "", "a named pipe (FIFO)", kAnyPath};

class HeadlessDisplay;
std::mutex g_activeLock;
HeadlessDisplay* g_active = nullptr;

class HeadlessDisplay final : public Display {
public:
    ~HeadlessDisplay() override {
        m_input.reset();  // no more script input once closing
        if (!m_pixels.empty()) WriteScreenshot();
        std::lock_guard<std::mutex> guard(g_activeLock);
        if (g_active == this) g_active = nullptr;
    }

    // Without a host, what the settings leave open is the default device screen.
    bool Open(const ScreenSpec& spec, const ScreenSpec& fallback, std::string&) override {
        m_width = spec.width ? spec.width : fallback.width;
        m_height = spec.height ? spec.height : fallback.height;
        m_dpi = spec.dpi ? spec.dpi : fallback.dpi;
        m_pixels.assign(std::size_t(m_width) * m_height, 0);
        m_screenshot = kScreenshotSetting.Get();
        if (std::string path = kInputSetting.Get(); !path.empty()) {
            std::string expected;
            m_input = headless::InputFifo::Open(
                path, [this](const InputEvent& e) { Inject(e); }, expected);
            // Whether the path is a FIFO is known only once opened, so this one is said here.
            if (!m_input) trace::SayBadSetting("INPUT", path, expected);
        }
        std::lock_guard<std::mutex> guard(g_activeLock);
        g_active = this;
        return true;
    }

    int Dpi() const override { return m_dpi; }

    Framebuffer Screen() override {
        return Framebuffer{m_pixels.data(), m_width, m_height, m_width};
    }

    // Any image, shown as the host would: over the screen, from its own memory.
    bool PutImage(const std::shared_ptr<const Image>& image, const RECT& at) override {
        std::lock_guard<std::mutex> guard(m_overlayLock);
        m_overlay.Put(image, at, Screen());
        return true;
    }

    void Settle(const RECT& area) override {
        std::lock_guard<std::mutex> guard(m_overlayLock);
        m_overlay.Settle(Screen(), area);
    }

    // An image put is shown at once: nothing waits to be sent.
    void Present(const std::vector<RECT>&) override {
        ++m_presents;
        WriteScreenshot();
    }

    bool PollEvent(InputEvent& e) override {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_events.empty()) return false;
            e = m_events.front();
            m_events.pop_front();
        }
        // A new size is taken here, on the UI thread, where the screen is drawn: as a host window
        // resized, the screen starts out black and the window system paints all of it again.
        if (e.kind == InputEvent::Kind::Resize) {
            std::lock_guard<std::mutex> guard(m_overlayLock);
            m_overlay.Clear();
            m_width = e.x;
            m_height = e.y;
            m_pixels.assign(std::size_t(m_width) * m_height, 0);
        }
        return true;
    }

    void Wait(int timeoutMs) override {
        std::unique_lock<std::mutex> lock(m_lock);
        auto ready = [&] { return m_wake || !m_events.empty(); };
        if (timeoutMs < 0)
            m_cv.wait(lock, ready);
        else
            m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
        m_wake = false;
    }

    // Any thread.
    void Wake() override {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_wake = true;
        }
        m_cv.notify_all();
    }

    // Any thread.
    void Inject(const InputEvent& e) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_events.push_back(e);
        }
        m_cv.notify_all();
    }

    // Any thread.
    std::uint32_t Pixel(int x, int y) {
        std::lock_guard<std::mutex> guard(m_overlayLock);  // the size may change meanwhile
        if (x < 0 || y < 0 || x >= m_width || y >= m_height) return 0;
        return m_overlay.Shown(Screen(), x, y);
    }

    int Presents() const { return m_presents; }

    bool WritePng(const std::string& path) {
        std::lock_guard<std::mutex> guard(m_overlayLock);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return false;
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png ? png_create_info_struct(png) : nullptr;
        if (!png || !info || setjmp(png_jmpbuf(png))) {
            png_destroy_write_struct(&png, &info);
            std::fclose(f);
            return false;
        }
        png_init_io(png, f);
        png_set_IHDR(png, info, png_uint_32(m_width), png_uint_32(m_height), 8, PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        std::vector<png_byte> row(std::size_t(m_width) * 3);
        for (int y = 0; y < m_height; ++y) {
            for (int x = 0; x < m_width; ++x) {
                std::uint32_t p = m_overlay.Shown(Screen(), x, y);
                row[std::size_t(x) * 3] = png_byte(p >> 16);
                row[std::size_t(x) * 3 + 1] = png_byte(p >> 8);
                row[std::size_t(x) * 3 + 2] = png_byte(p);
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        return std::fclose(f) == 0;
    }

private:
    // The screenshot setting's file; a file that cannot be written is said once.
    void WriteScreenshot() {
        if (m_screenshot.empty()) return;
        errno = 0;
        if (WritePng(m_screenshot) || m_screenshotFailed) return;
        m_screenshotFailed = true;
        const int err = errno;
        trace::Say("screenshot", "cannot write the screenshot \"" + trace::Shorten(m_screenshot) +
                                     "\" (CAMGLIMPSE_SCREENSHOT): " +
                                     (err ? std::strerror(err) : "the image could not be made"));
    }

    int m_width = 0;
    int m_height = 0;
    int m_dpi = 0;
    std::vector<std::uint32_t> m_pixels;
    // Guards m_overlay, and the screen's size and pixels against a resize, which tests read from
    // their own threads.
    std::mutex m_overlayLock;
    ImageOverlay m_overlay;  // an image shown over the screen, as a host would
    std::string m_screenshot;
    bool m_screenshotFailed = false;
    int m_presents = 0;
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::deque<InputEvent> m_events;
    bool m_wake = false;
    std::unique_ptr<headless::InputFifo> m_input;  // CAMGLIMPSE_INPUT, when set
};

template <class F>
auto WithActive(F f, decltype(f(std::declval<HeadlessDisplay&>())) fallback) {
    std::lock_guard<std::mutex> guard(g_activeLock);
    return g_active ? f(*g_active) : fallback;
}

bool Inject(InputEvent::Kind kind, int x, int y, UINT key = 0) {
    return WithActive(
        [&](HeadlessDisplay& d) {
            InputEvent e;
            e.kind = kind;
            e.x = x;
            e.y = y;
            e.key = key;
            d.Inject(e);
            return true;
        },
        false);
}

}  // namespace

std::unique_ptr<Display> CreateHeadlessDisplay() {
    return std::make_unique<HeadlessDisplay>();
}

}  // namespace platform::window::display

namespace platform::window::headless {

using display::InputEvent;

bool IsActive() {
    return display::WithActive([](display::HeadlessDisplay&) { return true; }, false);
}
bool InjectTapDown(int x, int y) {
    return display::Inject(InputEvent::Kind::TapDown, x, y);
}
bool InjectTapUp(int x, int y) {
    return display::Inject(InputEvent::Kind::TapUp, x, y);
}
bool InjectTap(int x, int y) {
    return InjectTapDown(x, y) && InjectTapUp(x, y);
}
bool InjectKeyDown(UINT vk) {
    return display::Inject(InputEvent::Kind::KeyDown, 0, 0, vk);
}
bool InjectKeyUp(UINT vk) {
    return display::Inject(InputEvent::Kind::KeyUp, 0, 0, vk);
}
bool InjectKey(UINT vk) {
    return InjectKeyDown(vk) && InjectKeyUp(vk);
}
bool InjectResize(int width, int height) {
    return display::Inject(InputEvent::Kind::Resize, width, height);
}
bool InjectClose() {
    return display::Inject(InputEvent::Kind::Close, 0, 0);
}
std::uint32_t Pixel(int x, int y) {
    return display::WithActive([&](display::HeadlessDisplay& d) { return d.Pixel(x, y); },
                               std::uint32_t(0));
}
int PresentCount() {
    return display::WithActive([](display::HeadlessDisplay& d) { return d.Presents(); }, 0);
}
bool WritePng(const std::string& path) {
    return display::WithActive([&](display::HeadlessDisplay& d) { return d.WritePng(path); },
                               false);
}

}  // namespace platform::window::headless
