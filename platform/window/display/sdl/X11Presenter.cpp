// The SDL display's presentation on X11 through shared memory with the server: the screen as an
// image there with slots for images shown straight from it, and an image of the window's size.
#include "platform/window/display/sdl/X11Presenter.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include "platform/window/display/sdl/HostDesktop.h"

namespace platform::window::display {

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

void X11Presenter::Bind(::Display* x11, unsigned long window, int width, int height) {
    m_x11 = x11;
    m_xWindow = window;
    m_width = width;
    m_height = height;
}

// The host window as an image of its size in shared memory, into which the screen is scaled:
// the server reads it from there.
bool X11Presenter::CreateHostImage(int width, int height) {
    FreeHostImage();
    if (!m_x11 || HostGone() || m_hostShmRefused) return false;
    XWindowAttributes attributes{};
    if (!XShmQueryExtension(m_x11) || !XGetWindowAttributes(m_x11, m_xWindow, &attributes))
        return false;
    m_mayHaveInput = true;  // a round trip may have read events
    XImage* image = XShmCreateImage(m_x11, attributes.visual, unsigned(attributes.depth), ZPixmap,
                                    nullptr, &m_hostShm, unsigned(width), unsigned(height));
    if (!image) return false;
    if (image->bits_per_pixel != 32 || image->byte_order != LSBFirst ||
        image->red_mask != 0xFF0000 || image->green_mask != 0xFF00 || image->blue_mask != 0xFF ||
        image->bytes_per_line % 4 != 0) {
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
    WatchShmRequest(major);
    XShmAttach(m_x11, &m_hostShm);
    XSync(m_x11, False);  // a refusal comes as an error
    EndShmWatch();
    shmctl(m_hostShm.shmid, IPC_RMID, nullptr);
    if (ShmRefused() || HostGone()) {
        shmdt(memory);
        image->data = nullptr;
        XDestroyImage(image);
        m_hostShmRefused = ShmRefused();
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

void X11Presenter::FreeHostImage() {
    if (!m_hostImage) return;
    if (!ServerLost()) XShmDetach(m_x11, &m_hostShm);
    shmdt(m_hostShm.shmaddr);
    m_hostImage->data = nullptr;
    XDestroyImage(m_hostImage);
    m_hostImage = nullptr;
}

// Our own shared-memory image of the screen's size for the host window, when the server
// offers the extension, takes our memory and has the window in 32-bit 0x00RRGGBB pixels.
bool X11Presenter::CreateScreenImage() {
    if (m_shmTried || !m_x11 || HostGone()) return false;
    m_shmTried = true;
    int major = 0, event = 0, error = 0;
    XWindowAttributes attributes{};
    if (!XQueryExtension(m_x11, "MIT-SHM", &major, &event, &error) || !XShmQueryExtension(m_x11) ||
        !XGetWindowAttributes(m_x11, m_xWindow, &attributes))
        return false;
    m_mayHaveInput = true;  // a round trip may have read events
    XImage* image = XShmCreateImage(m_x11, attributes.visual, unsigned(attributes.depth), ZPixmap,
                                    nullptr, &m_shmInfo, unsigned(m_width), unsigned(m_height));
    if (!image) return false;
    if (image->bits_per_pixel != 32 || image->byte_order != LSBFirst ||
        image->red_mask != 0xFF0000 || image->green_mask != 0xFF00 || image->blue_mask != 0xFF ||
        image->bytes_per_line % 4 != 0) {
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
    WatchShmRequest(major);
    XShmAttach(m_x11, &m_shmInfo);
    XSync(m_x11, False);  // a refusal comes as an error
    EndShmWatch();
    // Freed by the system once both sides let go of it, however the process ends.
    shmctl(m_shmInfo.shmid, IPC_RMID, nullptr);
    if (ShmRefused() || HostGone()) {
        shmdt(memory);
        XDestroyImage(image);
        return false;
    }
    int slots = kImageSlots;
    for (int i = 0; i < kImageSlots; ++i) {
        m_slotImages[i] =
            XShmCreateImage(m_x11, attributes.visual, unsigned(attributes.depth), ZPixmap,
                            static_cast<char*>(memory) + std::size_t(i + 1) * slotBytes, &m_shmInfo,
                            unsigned(m_width), unsigned(m_height));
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
    m_segment = std::make_shared<ShmSegment>(static_cast<char*>(memory), slotBytes,
                                             image->bytes_per_line / 4, m_width, m_height, slots);
    return true;
}

// Our side of the shared memory: unmapped once the last image made in it goes too. The
// server's side is let go by detaching (or by its going away).
void X11Presenter::FreeScreenImage() {
    if (!m_shmImage) return;
    FreeSlotImages();
    XDestroyImage(m_shmImage);
    m_shmImage = nullptr;
    std::lock_guard<std::mutex> lock(m_segmentLock);
    m_segment.reset();
}
void X11Presenter::FreeSlotImages() {
    for (XImage*& slot : m_slotImages) {
        if (slot) XDestroyImage(slot);
        slot = nullptr;
    }
}

std::shared_ptr<Image> X11Presenter::CreateImage(int width, int height) {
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

bool X11Presenter::Holds(const Image* image) const {
    const auto* shm = dynamic_cast<const ShmImage*>(image);
    return shm && m_shmImage && shm->Segment() == m_segment.get();
}

// Straight from our shared memory, without waiting for the server: it reads the pixels when it
// takes the request, well before the next frame is painted over them.
void X11Presenter::PutScreen(const std::vector<RECT>& dirty) {
    for (const RECT& r : dirty)
        XShmPutImage(m_x11, m_xWindow, m_gc, m_shmImage, r.left, r.top, r.left, r.top,
                     unsigned(r.right - r.left), unsigned(r.bottom - r.top), False);
}

void X11Presenter::PutImage(const Image& image, const RECT& at) {
    XShmPutImage(m_x11, m_xWindow, m_gc, m_slotImages[static_cast<const ShmImage&>(image).Slot()],
                 0, 0, at.left, at.top, unsigned(image.Width()), unsigned(image.Height()), False);
}

void X11Presenter::PutHost(const std::vector<SDL_Rect>& rects) {
    for (const SDL_Rect& r : rects)
        XShmPutImage(m_x11, m_xWindow, m_gc, m_hostImage, r.x, r.y, r.x, r.y, unsigned(r.w),
                     unsigned(r.h), False);
}

// Xlib's flush reads the connection too and moves whatever XCB read while sending into its own
// queue, so that queue alone says whether events came meanwhile.
void X11Presenter::Flush() {
    XFlush(m_x11);
    if (XQLength(m_x11) > 0) m_mayHaveInput = true;
}

void X11Presenter::Detach() {
    if (m_shmImage) XShmDetach(m_x11, &m_shmInfo);
    FreeHostImage();
    if (m_gc) XFreeGC(m_x11, m_gc);
}

}  // namespace platform::window::display
