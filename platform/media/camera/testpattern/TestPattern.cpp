// Drawing the test-pattern frames from a pre-rendered background.
#include "platform/media/camera/testpattern/TestPattern.h"

#include <algorithm>
#include <cstring>

#include "platform/media/camera/testpattern/Fill.h"
#include "platform/media/camera/testpattern/FrameCode.h"

namespace platform::camera {
namespace {

struct Bgr {
    std::uint8_t b, g, r;
};

// The classic bars at 75%: white, yellow, cyan, green, magenta, red, blue.
constexpr Bgr kBars[] = {{191, 191, 191}, {0, 191, 191}, {191, 191, 0}, {0, 191, 0},
                         {191, 0, 191},   {0, 0, 191},   {191, 0, 0}};
constexpr int kBarRows = 20;      // grid rows 0..19 hold the bars, the rest a grey ramp
constexpr int kSquareRow = 7;     // top of the moving square, in grid rows
constexpr int kSquareRows = 6;    // its side, in grid rows
constexpr int kDigitsRow = 21;    // the digit box: grid rows 21..24
constexpr int kDigitsColumn = 9;  // and columns 9..30
constexpr int kDigitCount = 10;

// Segments a to g of each digit, bit 0 = a.
constexpr std::uint8_t kSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

int Edge(int cell, int size, int cells) {
    return int(std::int64_t(cell) * size / cells);
}

void FillRect(std::uint8_t* px, int stride, int width, int height, int x0, int y0, int x1, int y1,
              Bgr c) {
    FillBgra(px, stride, width, height, x0, y0, x1, y1, c.b, c.g, c.r);
}

}  // namespace

TestPattern::TestPattern(int width, int height)
    : m_width(std::max(width, 1)),
      m_height(std::max(height, 1)),
      m_background(std::size_t(m_width) * m_height * 4),
      m_frame(m_background.size()) {
    DrawBackground();
}

void TestPattern::DrawBackground() {
    std::uint8_t* px = m_background.data();
    int barsBottom = Edge(kBarRows, m_height, kGridRows);
    for (int i = 0; i < 7; ++i)
        FillRect(px, Stride(), m_width, m_height, Edge(i, m_width, 7), 0, Edge(i + 1, m_width, 7),
                 barsBottom, kBars[i]);
    for (int x = 0; x < m_width; ++x) {
        auto v = std::uint8_t(16 + (219 * x) / std::max(m_width - 1, 1));
        FillRect(px, Stride(), m_width, m_height, x, barsBottom, x + 1, m_height, Bgr{v, v, v});
    }
    // What never changes of the digit box and the code is part of the background.
    FillRect(px, Stride(), m_width, m_height, DigitX(kDigitsColumn), DigitY(kDigitsRow),
             DigitX(kDigitsColumn + 2 * kDigitCount + 2), DigitY(kDigitsRow + 4), Bgr{0, 0, 0});
    DrawFrameCode(px, m_width, m_height, Stride(), 0);
}

TestPattern::Rect TestPattern::SquareAt(std::uint64_t n) const {
    int side = Edge(kSquareRows, m_height, kGridRows);
    int y0 = Edge(kSquareRow, m_height, kGridRows);
    std::uint64_t travel = std::uint64_t(std::max(m_width - side, 0));
    std::uint64_t step = std::uint64_t(std::max(m_width / 80, 1));
    std::uint64_t x = 0;
    if (travel > 0) {
        std::uint64_t pos = (n % (2 * travel)) * step % (2 * travel);
        x = pos <= travel ? pos : 2 * travel - pos;
    }
    return Rect{int(x), y0, int(x) + side, y0 + side};
}

void TestPattern::Restore(const Rect& r) {
    int x0 = std::max(r.x0, 0), x1 = std::min(r.x1, m_width);
    if (x1 <= x0) return;
    for (int y = std::max(r.y0, 0); y < std::min(r.y1, m_height); ++y) {
        std::size_t at = std::size_t(y) * Stride() + std::size_t(x0) * 4;
        std::memcpy(m_frame.data() + at, m_background.data() + at, std::size_t(x1 - x0) * 4);
    }
}

void TestPattern::DrawSquare(const Rect& r) {
    // Black with a white core, so it shows on every bar.
    FillRect(m_frame.data(), Stride(), m_width, m_height, r.x0, r.y0, r.x1, r.y1, Bgr{0, 0, 0});
    int inset = (r.x1 - r.x0) / 4;
    FillRect(m_frame.data(), Stride(), m_width, m_height, r.x0 + inset, r.y0 + inset, r.x1 - inset,
             r.y1 - inset, Bgr{255, 255, 255});
}

int TestPattern::DigitX(double column) const {
    return int(column * m_width / kGridColumns);
}
int TestPattern::DigitY(double row) const {
    return int(row * m_height / kGridRows);
}

// A column's part in a square: 0 outside it, 1 its black edge, 2 its white core (black at the
// top and bottom).
namespace {
int SquarePart(const TestPattern::Rect& r, int x) {
    if (x < r.x0 || x >= r.x1) return 0;
    const int inset = (r.x1 - r.x0) / 4;
    return x < r.x0 + inset || x >= r.x1 - inset ? 1 : 2;
}
}  // namespace

// The square only slides along its rows, so from one frame to the next only the columns whose
// part changes are drawn again: the strip it leaves, the strip it enters and the core's edges.
void TestPattern::MoveSquare(const Rect& from, const Rect& to) {
    if (from.y0 != to.y0 || from.y1 != to.y1 || from.x1 - from.x0 != to.x1 - to.x0) {
        Restore(from);
        DrawSquare(to);
        return;
    }
    const int inset = (to.x1 - to.x0) / 4;
    const int first = std::max(std::min(from.x0, to.x0), 0);
    const int last = std::min(std::max(from.x1, to.x1), m_width);
    for (int x = first; x < last;) {
        const int part = SquarePart(to, x);
        if (part == SquarePart(from, x)) {
            ++x;
            continue;
        }
        int end = x + 1;
        while (end < last && SquarePart(to, end) == part && SquarePart(from, end) != part) ++end;
        if (part == 0) {
            Restore(Rect{x, to.y0, end, to.y1});
        } else {
            FillRect(m_frame.data(), Stride(), m_width, m_height, x, to.y0, end, to.y1,
                     Bgr{0, 0, 0});
            if (part == 2)
                FillRect(m_frame.data(), Stride(), m_width, m_height, x, to.y0 + inset, end,
                         to.y1 - inset, Bgr{255, 255, 255});
        }
        x = end;
    }
}

// Digit `position` (0 the leftmost of the ten): 1.5 cells wide and 3 cells tall; every pixel its
// segments may take lies inside.
TestPattern::Rect TestPattern::DigitRect(int position) const {
    const double left = kDigitsColumn + 1 + 2.0 * position + 0.25;
    const double top = kDigitsRow + 0.5;
    return Rect{DigitX(left), DigitY(top), DigitX(left + 1.5), DigitY(top + 3)};
}

void TestPattern::DrawDigit(int position, int digit) {
    const Bgr on{255, 255, 255};
    const double t = 0.25;  // segment thickness in cells
    const double left = kDigitsColumn + 1 + 2.0 * position + 0.25;
    const double top = kDigitsRow + 0.5;
    const double right = left + 1.5, mid = top + 1.5, bottom = top + 3;
    struct Seg {
        double x0, y0, x1, y1;
    };
    const Seg segs[7] = {
        {left, top, right, top + t},              // a
        {right - t, top, right, mid},             // b
        {right - t, mid, right, bottom},          // c
        {left, bottom - t, right, bottom},        // d
        {left, mid, left + t, bottom},            // e
        {left, top, left + t, mid},               // f
        {left, mid - t / 2, right, mid + t / 2},  // g
    };
    for (int s = 0; s < 7; ++s)
        if (kSegments[digit] & (1 << s))
            FillRect(m_frame.data(), Stride(), m_width, m_height, DigitX(segs[s].x0),
                     DigitY(segs[s].y0), DigitX(segs[s].x1), DigitY(segs[s].y1), on);
}

namespace {
// The digit `value` shows at `position` (right-aligned, no leading zeros), or -1 for none.
int DigitAt(std::uint32_t value, int position) {
    std::uint32_t v = value;
    for (int p = kDigitCount - 1; p > position; --p) v /= 10;
    return position == kDigitCount - 1 || v > 0 ? int(v % 10) : -1;
}
}  // namespace

void TestPattern::DrawDigits(std::uint32_t value) {
    // Only the digits' own area is cleared; the box around them is background.
    Restore(Rect{DigitX(kDigitsColumn + 1), DigitY(kDigitsRow + 0.5),
                 DigitX(kDigitsColumn + 1 + 2 * kDigitCount), DigitY(kDigitsRow + 3.5)});
    for (int position = 0; position < kDigitCount; ++position)
        if (const int digit = DigitAt(value, position); digit >= 0) DrawDigit(position, digit);
}

// Only the digits that differ: usually the last one alone.
void TestPattern::DrawChangedDigits(std::uint32_t before, std::uint32_t value) {
    for (int position = 0; position < kDigitCount; ++position) {
        const int digit = DigitAt(value, position);
        if (digit == DigitAt(before, position)) continue;
        Restore(DigitRect(position));
        if (digit >= 0) DrawDigit(position, digit);
    }
}

// Runs on the camera's streaming thread. Only what differs from the frame the buffer holds is
// drawn: the square's changed columns, the changed digits and the changed code cells.
const std::uint8_t* TestPattern::Render(std::uint64_t n) {
    const Rect square = SquareAt(n);
    const auto number = std::uint32_t(n);
    if (!m_drawn) {
        std::memcpy(m_frame.data(), m_background.data(), m_frame.size());
        DrawSquare(square);
        DrawDigits(number);
        DrawFrameCodeBits(m_frame.data(), m_width, m_height, Stride(), number);
        m_drawn = true;
    } else {
        MoveSquare(m_lastSquare, square);
        DrawChangedDigits(m_lastNumber, number);
        DrawFrameCodeBitsChanged(m_frame.data(), m_width, m_height, Stride(), m_lastNumber, number);
    }
    m_lastSquare = square;
    m_lastNumber = number;
    return m_frame.data();
}

}  // namespace platform::camera
