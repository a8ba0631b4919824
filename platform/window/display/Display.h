// The display driver interface: a screen framebuffer, presentation of dirty rectangles, input
// events and a wake-up; implemented by the headless and the SDL drivers, chosen by name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/Types.h"
#include "platform/window/display/Image.h"

namespace platform::window::display {

struct InputEvent {
    // Resize: the host gave the screen a new size (x by y pixels), which Screen() has already.
    enum class Kind { None, TapDown, TapUp, TapMove, KeyDown, KeyUp, Char, Close, Resize };
    Kind kind = Kind::None;
    int x = 0;  // screen pixels, for taps; the new width and height for Resize
    int y = 0;
    UINT key = 0;     // virtual key for KeyDown/KeyUp
    char16_t ch = 0;  // for Char
};

// The largest side of a screen, in pixels.
inline constexpr int kMaxScreenSide = 8192;

// The screen is 32-bit: each pixel a uint32_t 0x00RRGGBB (bytes B, G, R, X in memory).
struct Framebuffer {
    std::uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;  // in pixels
};

// The screen asked for: a size and a density the settings fix, or 0 for what the host gives
// (a host window's size, the desktop's scale).
struct ScreenSpec {
    int width = 0;
    int height = 0;
    int dpi = 0;
};

class Display {
public:
    virtual ~Display() = default;
    // Opens the screen; false with a reason when the host cannot show one. A driver without a
    // host of its own takes `fallback` for what `spec` leaves to the host.
    virtual bool Open(const ScreenSpec& spec, const ScreenSpec& fallback, std::string& error) = 0;
    // The screen's dots per inch, fixed at Open.
    virtual int Dpi() const = 0;
    // The screen's pixels. A driver may move them to another buffer, with the same contents,
    // during PollEvent or Present; the window system asks again after each of those.
    virtual Framebuffer Screen() = 0;
    // Shows the given screen rectangles (already clipped to the screen).
    virtual void Present(const std::vector<RECT>& dirty) = 0;
    // Any thread; the window system keeps the display open meanwhile.
    // An image of width x height in memory this driver can show without a copy (PutImage), or
    // null when it has none to give.
    virtual std::shared_ptr<Image> CreateImage(int width, int height) {
        (void)width, (void)height;
        return nullptr;
    }
    // Shows `image` (one this driver can show: the SDL driver shows only its own) at `at`, a
    // rectangle of its size inside the screen, at the next Present after that Present's
    // rectangles, straight from the image's memory and without a copy into the screen; false when
    // the driver cannot now (the caller then draws it into the screen). The image is shown from
    // its memory until another is put or Settle copies it into the screen: it must not be written
    // meanwhile.
    virtual bool PutImage(const std::shared_ptr<const Image>& image, const RECT& at) {
        (void)image, (void)at;
        return false;
    }
    // The screen's pixels in `area` are about to be read, drawn over or presented: an image put
    // over them is copied into the screen first.
    virtual void Settle(const RECT& area) { (void)area; }
    // Takes one pending input event; false when there is none.
    virtual bool PollEvent(InputEvent& event) = 0;
    // Blocks until an input event may be pending or Wake is called; a Wake that comes before the
    // wait is not lost. timeoutMs < 0 waits without limit.
    virtual void Wait(int timeoutMs) = 0;
    // Any thread.
    // Ends a Wait now or makes the next one return at once.
    virtual void Wake() = 0;
    // The first frame of video is on the screen: the host may be told the program is up.
    virtual void FirstFrameShown() {}
    // The host window's title and icon, where there is a host window. The icon comes as every
    // size it has, one picture a size (0xAARRGGBB, width x height), so that a dock or a task
    // switcher shows the nearest one rather than one enlarged.
    struct IconPicture {
        const std::uint32_t* argb;
        int width;
        int height;
    };
    virtual void SetTitle(const std::u16string& title) { (void)title; }
    virtual void SetIcon(const std::vector<IconPicture>& pictures) { (void)pictures; }
};

// A driver by name: "sdl" or "headless"; null for an unknown name.
std::unique_ptr<Display> CreateDisplay(const std::string& name);

}  // namespace platform::window::display
