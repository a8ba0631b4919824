// The SDL display's presentation on X11 through shared memory with the server: the screen as an
// image there with slots for images shown straight from it, and an image of the window's size.
#pragma once

#include <SDL_rect.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/window/display/Display.h"
#include "platform/window/display/Image.h"

// Last, and this header after every other: Xlib defines names (None, Bool, Status...) as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace platform::window::display {

// Images shown straight from shared memory: room for the video renderer's three pictures and
// one more while a picture changes size.
constexpr int kImageSlots = 4;

class ShmSegment;

// Everything here runs on the UI thread, but CreateImage (any thread).
class X11Presenter {
public:
    // `mayHaveInput` is set whenever a round trip to the server may have read events.
    explicit X11Presenter(bool& mayHaveInput) : m_mayHaveInput(mayHaveInput) {}
    X11Presenter(const X11Presenter&) = delete;
    X11Presenter& operator=(const X11Presenter&) = delete;

    // The connection, the host window on it and the screen's size; until then nothing is made.
    void Bind(::Display* x11, unsigned long window, int width, int height);

    // Our own shared-memory image of the screen's size for the host window (tried once).
    bool CreateScreenImage();
    bool HasScreenImage() const { return m_shmImage != nullptr; }
    std::uint32_t* ScreenPixels() const {
        return reinterpret_cast<std::uint32_t*>(m_shmImage->data);
    }
    int ScreenStride() const { return m_shmImage->bytes_per_line / 4; }  // in pixels
    void FreeScreenImage();

    // The host window as an image of its size in shared memory, into which the screen is scaled.
    bool CreateHostImage(int width, int height);
    bool HasHostImage() const { return m_hostImage != nullptr; }
    bool HostImageIs(int width, int height) const {
        return m_hostImage && m_hostImage->width == width && m_hostImage->height == height;
    }
    std::uint8_t* HostPixels() const { return reinterpret_cast<std::uint8_t*>(m_hostImage->data); }
    int HostPitch() const { return m_hostImage->bytes_per_line; }
    void FreeHostImage();

    // Any thread (under the window system's lock): an image in a free slot of the segment.
    std::shared_ptr<Image> CreateImage(int width, int height);
    // Whether an image is one of ours that the screen's image can show straight from its slot.
    bool Holds(const Image* image) const;

    // Sends the screen's rectangles, an image of ours at `at`, or the host image's rectangles;
    // then Flush, without waiting for the server.
    void PutScreen(const std::vector<RECT>& dirty);
    void PutImage(const Image& image, const RECT& at);
    void PutHost(const std::vector<SDL_Rect>& rects);
    void Flush();

    // Lets the server's side go, before the window is destroyed (the server still there).
    void Detach();

private:
    void FreeSlotImages();

    bool& m_mayHaveInput;
    ::Display* m_x11 = nullptr;
    unsigned long m_xWindow = 0;  // the host window on the X server
    int m_width = 0;              // the screen's
    int m_height = 0;
    XImage* m_hostImage = nullptr;  // scaled: the window's pixels in shared memory
    XShmSegmentInfo m_hostShm{};
    bool m_hostShmRefused = false;
    XImage* m_shmImage = nullptr;  // the screen in shared memory, while the host is at its size
    XShmSegmentInfo m_shmInfo{};
    XImage* m_slotImages[kImageSlots] = {};  // the images' slots, as the server is told of them
    mutable std::mutex m_segmentLock;        // guards m_segment, which CreateImage reads
    std::shared_ptr<ShmSegment> m_segment;   // written on the UI thread only
    GC m_gc = nullptr;
    bool m_shmTried = false;
};

}  // namespace platform::window::display
