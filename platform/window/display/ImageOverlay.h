// The one image a driver shows over part of the screen straight from the image's memory. The
// screen's own pixels under it are stale until they are settled: copied from the image before
// anything reads them, draws over them or shows them again.
#pragma once

#include <memory>

#include "platform/com/Types.h"
#include "platform/window/display/Display.h"

namespace platform::window::display {

class ImageOverlay {
public:
    // Shows `image` at `at` (its size) from the next presentation on. An image shown elsewhere
    // until now is settled into `screen` first; the rectangle it leaves to present from the
    // screen is returned (empty when there is none).
    RECT Put(std::shared_ptr<const Image> image, const RECT& at, const Framebuffer& screen);
    // The image still to be sent to the host, with its place; null when there is none. Taking it
    // marks it sent.
    const Image* TakePending(RECT& at);
    // When the image lies over `area`: copies it into `screen` and forgets it. Returns the
    // rectangle to present from the screen now that the image will not be sent (empty when it
    // was sent already or lies elsewhere).
    RECT Settle(const Framebuffer& screen, const RECT& area);
    // The pixel the host shows at screen point (x, y): the image's where it lies, the screen's
    // elsewhere.
    std::uint32_t Shown(const Framebuffer& screen, int x, int y) const;
    // Forgets the image without copying it (the screen is going away).
    void Clear() { *this = ImageOverlay(); }
    bool Empty() const { return !m_image; }

private:
    std::shared_ptr<const Image> m_image;
    RECT m_at{};
    bool m_pending = false;
};

}  // namespace platform::window::display
