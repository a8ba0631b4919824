// Drawing and reading the block code of the test-pattern frames.
#include "platform/media/camera/testpattern/FrameCode.h"

#include <algorithm>
#include <cstdlib>

#include "platform/media/camera/testpattern/Fill.h"

namespace platform::camera {
namespace {

constexpr std::uint8_t kQuietGrey = 128;
// The weakest difference between a cell and its inverted twin that still counts as a bit.
constexpr int kMinContrast = 40;

// Cell edges in pixels: cell c spans [Edge(c), Edge(c + 1)).
int Edge(int cell, int size, int cells) {
    return int(std::int64_t(cell) * size / cells);
}

// Row 26's cells: guard, bits, guard; true is white.
bool CellValue(int column, std::uint32_t n) {
    if (column < 3) return column == 1;
    if (column >= 3 + kCodeBits) return column != 3 + kCodeBits + 1;
    return (n >> (kCodeBits - 1 - (column - 3))) & 1u;
}

// Mean luminance over the middle half of a cell whose centre is at (cx, cy) and size (cw, ch).
int Sample(const std::uint8_t* px, int width, int height, int stride, int bpp, double cx, double cy,
           double cw, double ch) {
    int x0 = std::clamp(int(cx - cw / 4 + 0.5), 0, width - 1);
    int x1 = std::clamp(int(cx + cw / 4 + 0.5), x0 + 1, width);
    int y0 = std::clamp(int(cy - ch / 4 + 0.5), 0, height - 1);
    int y1 = std::clamp(int(cy + ch / 4 + 0.5), y0 + 1, height);
    long sum = 0;
    long count = 0;
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* p = px + std::size_t(y) * stride + std::size_t(x0) * bpp;
        for (int x = x0; x < x1; ++x, p += bpp) {
            // Red and blue weigh the same, so the colour order does not matter.
            sum += bpp >= 3 ? (p[0] + 2 * p[1] + p[2]) / 4 : p[0];
            ++count;
        }
    }
    return int(sum / count);
}

bool ReadAt(const std::uint8_t* px, int width, int height, int stride, int bpp, double dx,
            double dy, std::uint32_t& out) {
    double cw = double(width) / kGridColumns;
    double ch = double(height) / kGridRows;
    std::uint32_t n = 0;
    for (int c = 0; c < kCodeColumns; ++c) {
        double cx = (kCodeFirstColumn + c + 0.5 + dx) * cw;
        int top = Sample(px, width, height, stride, bpp, cx, (kCodeRow + 0.5 + dy) * ch, cw, ch);
        int bottom = Sample(px, width, height, stride, bpp, cx, (kCodeRow + 1.5 + dy) * ch, cw, ch);
        if (std::abs(top - bottom) < kMinContrast) return false;
        bool white = top > bottom;
        if (c < 3 || c >= 3 + kCodeBits) {
            if (white != CellValue(c, 0)) return false;
        } else {
            n = (n << 1) | (white ? 1u : 0u);
        }
    }
    out = n;
    return true;
}

}  // namespace

namespace {

void DrawCells(std::uint8_t* bgra, int width, int height, int stride, std::uint32_t n, int first,
               int last) {
    auto ex = [&](int c) { return Edge(c, width, kGridColumns); };
    auto ey = [&](int r) { return Edge(r, height, kGridRows); };
    for (int c = first; c < last; ++c) {
        std::uint8_t top = CellValue(c, n) ? 255 : 0;
        int x0 = ex(kCodeFirstColumn + c), x1 = ex(kCodeFirstColumn + c + 1);
        FillBgra(bgra, stride, width, height, x0, ey(kCodeRow), x1, ey(kCodeRow + 1), top, top,
                 top);
        std::uint8_t bottom = std::uint8_t(255 - top);
        FillBgra(bgra, stride, width, height, x0, ey(kCodeRow + 1), x1, ey(kCodeRow + 2), bottom,
                 bottom, bottom);
    }
}

}  // namespace

void DrawFrameCode(std::uint8_t* bgra, int width, int height, int stride,
                   std::uint32_t frameNumber) {
    FillBgra(bgra, stride, width, height, 0, Edge(kCodeRow - 1, height, kGridRows), width,
             Edge(kCodeRow + 3, height, kGridRows), kQuietGrey, kQuietGrey, kQuietGrey);
    DrawCells(bgra, width, height, stride, frameNumber, 0, kCodeColumns);
}

void DrawFrameCodeBits(std::uint8_t* bgra, int width, int height, int stride,
                       std::uint32_t frameNumber) {
    DrawCells(bgra, width, height, stride, frameNumber, 3, 3 + kCodeBits);
}

void DrawFrameCodeBitsChanged(std::uint8_t* bgra, int width, int height, int stride,
                              std::uint32_t before, std::uint32_t frameNumber) {
    for (int c = 3; c < 3 + kCodeBits; ++c)
        if (CellValue(c, before) != CellValue(c, frameNumber))
            DrawCells(bgra, width, height, stride, frameNumber, c, c + 1);
}

bool ReadFrameCode(const std::uint8_t* pixels, int width, int height, int stride, int bytesPerPixel,
                   std::uint32_t& frameNumber) {
    if (!pixels || width < kGridColumns || height < kGridRows || bytesPerPixel < 1 ||
        bytesPerPixel > 4 || stride < width * bytesPerPixel)
        return false;
    // A picture cut a little off the frame's edges is still read: try shifts of a quarter cell.
    static constexpr double kShifts[] = {0.0, -0.25, 0.25};
    for (double dy : kShifts)
        for (double dx : kShifts)
            if (ReadAt(pixels, width, height, stride, bytesPerPixel, dx, dy, frameNumber))
                return true;
    return false;
}

}  // namespace platform::camera
