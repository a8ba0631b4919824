// The image shown over the screen from its own memory, and the settling of the screen's pixels
// under it.
#include "platform/window/display/ImageOverlay.h"

#include <algorithm>

namespace platform::window::display {

// Keeps one image in front of the framebuffer and puts off copying its pixels until the screen
// beneath is needed. Put stores the image and marks it pending, TakePending hands it out once for
// sending, and Settle copies it into the screen and drops it. The methods take no lock, so their
// callers must serialise them.
RECT ImageOverlay::Put(std::shared_ptr<const Image> image, const RECT& at,
                       const Framebuffer& screen) {
    RECT left{};
    // An image replaced in the very same rectangle is dropped uncopied; a move settles the old one
    // while m_image still holds it.
    if (m_image && (m_at.left != at.left || m_at.top != at.top || m_at.right != at.right ||
                    m_at.bottom != at.bottom))
        left = Settle(screen, m_at);
    m_image = std::move(image);
    m_at = at;
    m_pending = true;
    return left;
}

const Image* ImageOverlay::TakePending(RECT& at) {
    if (!m_image || !m_pending) return nullptr;
    m_pending = false;
    at = m_at;
    // Borrowed: m_image keeps its ownership, so a later Put, Settle or Clear may free it.
    return m_image.get();
}

RECT ImageOverlay::Settle(const Framebuffer& screen, const RECT& area) {
    if (!m_image || area.left >= m_at.right || m_at.left >= area.right || area.top >= m_at.bottom ||
        m_at.top >= area.bottom)
        return RECT{};
    // Clipped to the screen, as every rectangle given to a driver is.
    const int left = std::max<int>(0, m_at.left), top = std::max<int>(0, m_at.top);
    const int right = std::min<int>({screen.width, m_at.right, m_at.left + m_image->Width()});
    const int bottom = std::min<int>({screen.height, m_at.bottom, m_at.top + m_image->Height()});
    // Copies the whole visible image, not just `area`, because the image is forgotten afterwards.
    for (int y = top; y < bottom; ++y) {
        const std::uint32_t* from =
            m_image->Pixels() + std::size_t(y - m_at.top) * m_image->Stride();
        std::uint32_t* to = screen.pixels + std::size_t(y) * screen.stride;
        for (int x = left; x < right; ++x) to[x] = from[x - m_at.left] & 0x00FFFFFFu;
    }
    const RECT settled =
        m_pending && left < right && top < bottom ? RECT{left, top, right, bottom} : RECT{};
    // Resets m_pending and m_at, so `settled` is computed before it; Put passes m_at itself as
    // `area`.
    Clear();
    return settled;
}

std::uint32_t ImageOverlay::Shown(const Framebuffer& screen, int x, int y) const {
    if (m_image && x >= m_at.left && x < m_at.right && y >= m_at.top && y < m_at.bottom &&
        x - m_at.left < m_image->Width() && y - m_at.top < m_image->Height())
        return m_image->Pixels()[std::size_t(y - m_at.top) * m_image->Stride() + (x - m_at.left)] &
               0x00FFFFFFu;
    return screen.pixels[std::size_t(y) * screen.stride + x] & 0x00FFFFFFu;
}

}  // namespace platform::window::display
