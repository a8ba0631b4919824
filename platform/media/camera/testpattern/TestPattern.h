// The test-pattern picture: colour bars, a moving square, the frame number in digits and as a
// block code. Frame n always has the same pixels, whatever was drawn before.
#pragma once

#include <cstdint>
#include <vector>

namespace platform::camera {

class TestPattern {
public:
    TestPattern(int width, int height);

    // Draws frame n into the buffer this object owns (BGRA, stride Width()*4) and returns it.
    // Only what changes from the frame before is drawn; the buffer is never reallocated.
    const std::uint8_t* Render(std::uint64_t n);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int Stride() const { return m_width * 4; }

    struct Rect {
        int x0, y0, x1, y1;
    };
    // Where frame n has its moving square.
    Rect SquareAt(std::uint64_t n) const;

private:
    void DrawBackground();
    void Restore(const Rect& r);
    void DrawSquare(const Rect& r);
    void MoveSquare(const Rect& from, const Rect& to);
    Rect DigitRect(int position) const;
    void DrawDigit(int position, int digit);
    void DrawDigits(std::uint32_t value);
    void DrawChangedDigits(std::uint32_t before, std::uint32_t value);
    int DigitX(double column) const;
    int DigitY(double row) const;

    int m_width;
    int m_height;
    std::vector<std::uint8_t> m_background;
    std::vector<std::uint8_t> m_frame;
    bool m_drawn = false;
    Rect m_lastSquare{};
    std::uint32_t m_lastNumber = 0;  // the frame number the buffer shows, as drawn
};

}  // namespace platform::camera
