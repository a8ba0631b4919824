// Filling rectangles of a BGRA picture, the one drawing primitive of the test pattern.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace platform::camera {

// Fills [x0, x1) x [y0, y1), clipped to the picture, with one opaque colour: the first row
// word by word, the others copied from it.
inline void FillBgra(std::uint8_t* px, int stride, int width, int height, int x0, int y0, int x1,
                     int y1, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min(x1, width), y1 = std::min(y1, height);
    if (x1 <= x0 || y1 <= y0) return;
    const std::uint8_t pixel[4] = {b, g, r, 255};
    std::uint32_t word;
    std::memcpy(&word, pixel, 4);
    std::uint8_t* first = px + std::size_t(y0) * stride + std::size_t(x0) * 4;
    for (int x = 0; x < x1 - x0; ++x) std::memcpy(first + std::size_t(x) * 4, &word, 4);
    const std::size_t bytes = std::size_t(x1 - x0) * 4;
    for (int y = y0 + 1; y < y1; ++y)
        std::memcpy(px + std::size_t(y) * stride + std::size_t(x0) * 4, first, bytes);
}

}  // namespace platform::camera
