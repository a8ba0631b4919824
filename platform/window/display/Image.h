// A picture of 32-bit pixels that a display driver may show straight from its memory.
#pragma once

#include <cstdint>
#include <vector>

namespace platform::window::display {

// Pixels 0x00RRGGBB (bytes B, G, R, X in memory; the top byte is ignored), `Stride()` pixels per
// row. Any thread may make one and write its pixels, one thread at a time.
class Image {
public:
    // In ordinary memory.
    Image(int width, int height)
        : m_own(std::size_t(width) * std::size_t(height)),
          m_pixels(m_own.data()),
          m_width(width),
          m_height(height),
          m_stride(width) {}
    virtual ~Image() = default;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    std::uint32_t* Pixels() const { return m_pixels; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int Stride() const { return m_stride; }

protected:
    // In memory a driver owns.
    Image(std::uint32_t* pixels, int width, int height, int stride)
        : m_pixels(pixels), m_width(width), m_height(height), m_stride(stride) {}

private:
    std::vector<std::uint32_t> m_own;
    std::uint32_t* m_pixels;
    int m_width;
    int m_height;
    int m_stride;
};

}  // namespace platform::window::display
