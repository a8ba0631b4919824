// The frame number as a block code that survives JPEG and scaling, so a test can tell which
// frame a picture holds.
#pragma once

#include <cstdint>

namespace platform::camera {

// The code sits at a fixed place relative to the frame: the frame is read as a grid of 40 x 30
// cells, and the code takes cell rows 26 and 27 across columns 1 to 38. Row 26 holds a start
// guard (black, white, black), the 32 bits of the number, most significant first (white is 1),
// and an end guard (white, black, white); row 27 holds the same cells inverted. Cell rows 25 to
// 28 around it are a plain grey quiet zone.
inline constexpr int kGridColumns = 40;
inline constexpr int kGridRows = 30;
inline constexpr int kCodeRow = 26;
inline constexpr int kCodeFirstColumn = 1;
inline constexpr int kCodeBits = 32;
inline constexpr int kCodeColumns = 3 + kCodeBits + 3;

// Draws the code for `frameNumber` into a BGRA frame.
void DrawFrameCode(std::uint8_t* bgra, int width, int height, int stride,
                   std::uint32_t frameNumber);
// Draws only the 32 bit cells of both rows: the quiet zone and the guards never change, so a
// frame drawn over a background that has them needs no more.
void DrawFrameCodeBits(std::uint8_t* bgra, int width, int height, int stride,
                       std::uint32_t frameNumber);
// Draws only the bit cells that differ between the code for `before`, already in the frame, and
// the one for `frameNumber`: usually one or two of the 32.
void DrawFrameCodeBitsChanged(std::uint8_t* bgra, int width, int height, int stride,
                              std::uint32_t before, std::uint32_t frameNumber);

// Reads the code from a picture that shows the whole frame at any scale down to about a third
// (JPEG artefacts are fine). `bytesPerPixel` is 1 (grey), 3 (RGB or BGR) or 4 (BGRA, RGBA...);
// the colour order does not matter. False when no valid code is found.
bool ReadFrameCode(const std::uint8_t* pixels, int width, int height, int stride, int bytesPerPixel,
                   std::uint32_t& frameNumber);

}  // namespace platform::camera
