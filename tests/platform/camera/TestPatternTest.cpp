// The test-pattern picture: the same frame number always gives the same pixels, the square
// moves, and the frame number can be read back as digits and as the block code, also after
// JPEG and downscaling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "Images.h"
#include "platform/media/camera/testpattern/FrameCode.h"
#include "platform/media/camera/testpattern/TestPattern.h"

using platform::camera::ReadFrameCode;
using platform::camera::TestPattern;

namespace {

// Copies the whole buffer, stride included, because one renderer draws its next frame over its
// last: a picture that is to be compared later has to be taken out first.
std::vector<std::uint8_t> Copy(const std::uint8_t* p, const TestPattern& t) {
    return std::vector<std::uint8_t>(p, p + std::size_t(t.Stride()) * t.Height());
}

images::Image Frame(TestPattern& t, std::uint64_t n) {
    return images::FromBgra(t.Render(n), t.Width(), t.Height(), t.Stride());
}

struct Size {
    int width, height;
};
// 333x257 does not divide evenly by the 40 by 30 grid ReadDigits uses (8.325 by about 8.57 pixels
// a cell), so cell edges fall between pixels there.
const Size kSizes[] = {{640, 480}, {1280, 720}, {333, 257}};

TEST(TestPattern, FrameNumberAloneDecidesThePixels) {
    for (Size s : kSizes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        TestPattern walked(s.width, s.height);
        // Leaves the renderer with frame 89 drawn, so 90 and 91 below are single steps and the
        // rest are jumps. 4294967296 + 17 needs more than 32 bits; its low 32 bits alone would be
        // 17.
        for (std::uint64_t n = 0; n < 90; ++n) walked.Render(n);
        // Jumps forward, backward and far, each against a renderer that draws it first.
        for (std::uint64_t n :
             {90ull, 91ull, 3ull, 500ull, 4294967295ull, 4294967296ull + 17, 0ull}) {
            SCOPED_TRACE(n);
            TestPattern fresh(s.width, s.height);
            auto a = Copy(walked.Render(n), walked);
            auto b = Copy(fresh.Render(n), fresh);
            ASSERT_TRUE(a == b);
        }
    }
}

// Each frame drawn over the one before (only what changed is drawn) equals the frame drawn
// alone: along a walk with steps of one, two and three frames, past the square's turn at the
// right edge and the digits' carries from 9 to 10 and 99 to 100.
TEST(TestPattern, EachFrameOfAWalkEqualsTheFrameDrawnAlone) {
    for (Size s : {Size{640, 480}, Size{333, 257}, Size{40, 30}}) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        TestPattern walked(s.width, s.height);
        std::uint64_t n = 0;
        // The increment raises i first, so the step uses the new i: n goes from 6 to 8 at i = 7
        // and from 11 to 14 at i = 11. At i = 77 both terms apply and 98 goes to 102, across the
        // carry to three digits.
        for (int i = 0; n < 160; ++i, n += 1 + (i % 7 == 0) + 2 * (i % 11 == 0)) {
            SCOPED_TRACE(n);
            TestPattern fresh(s.width, s.height);
            ASSERT_TRUE(Copy(walked.Render(n), walked) == Copy(fresh.Render(n), fresh));
        }
    }
}

TEST(TestPattern, TheSquareMovesAcrossTheWholeWidthAndBack) {
    TestPattern t(640, 480);
    // Both start at the far end from what they should reach, so the edges count as touched only
    // when some frame really put the square there.
    int minX = 640, maxX = 0;
    bool leftward = false, rightward = false;
    for (std::uint64_t n = 0; n < 400; ++n) {
        auto a = t.SquareAt(n), b = t.SquareAt(n + 1);
        // Not even the frame at a turn may repeat a position: two frames in a row with the square
        // in one place would look like a stalled picture.
        ASSERT_NE(a.x0, b.x0) << "frame " << n;
        ASSERT_GE(a.x0, 0);
        ASSERT_LE(a.x1, 640);
        (b.x0 > a.x0 ? rightward : leftward) = true;
        minX = std::min(minX, a.x0);
        maxX = std::max(maxX, a.x1);
    }
    EXPECT_EQ(minX, 0);
    EXPECT_EQ(maxX, 640);
    EXPECT_TRUE(leftward && rightward);

    // The pixels follow: where the square was, the background shows again.
    auto before = Copy(t.Render(10), t);
    auto after = Copy(t.Render(30), t);
    auto sq = t.SquareAt(10);
    // Byte offset of the blue value of the pixel two right of and two below the square's top left
    // corner, which lies in its black edge. The alpha byte is at corner + 3.
    std::size_t corner = std::size_t(sq.y0 + 2) * t.Stride() + std::size_t(sq.x0 + 2) * 4;
    EXPECT_EQ(before[corner], 0) << "the square's black edge";
    EXPECT_NE(after[corner], 0);
    EXPECT_EQ(after[corner + 3], 255);
}

TEST(TestPattern, FramesAreOpaque) {
    TestPattern t(320, 240);
    const std::uint8_t* p = t.Render(42);
    // Starts at the first pixel's alpha byte and goes on pixel by pixel through every row.
    for (std::size_t i = 3; i < std::size_t(t.Stride()) * t.Height(); i += 4)
        ASSERT_EQ(p[i], 255) << i;
}

// The extremes have all bits equal, 0x80000001 sets just the outermost two, and 0x5A5A5A5A mixes
// set and clear bits in each byte.
const std::uint32_t kNumbers[] = {0, 1, 2, 0x80000001u, 0x5A5A5A5Au, 123456789, 0xFFFFFFFFu};

TEST(FrameCode, ReadsTheNumberAtAnySize) {
    for (Size s : kSizes) {
        TestPattern t(s.width, s.height);
        for (std::uint32_t n : kNumbers) {
            SCOPED_TRACE(std::to_string(s.width) + " " + std::to_string(n));
            // A value that is not in kNumbers, so a reader that reports success without writing
            // its result is caught for each number, 0 included.
            std::uint32_t got = 0xDEADBEEF;
            ASSERT_TRUE(ReadFrameCode(t.Render(n), t.Width(), t.Height(), t.Stride(), 4, got));
            EXPECT_EQ(got, n);
        }
    }
}

TEST(FrameCode, SurvivesJpegAtQuality75) {
    for (Size s : {Size{640, 480}, Size{1280, 720}}) {
        TestPattern t(s.width, s.height);
        for (std::uint32_t n : kNumbers) {
            for (int bpp : {3, 4}) {
                SCOPED_TRACE(std::to_string(s.width) + " " + std::to_string(n) + " bpp " +
                             std::to_string(bpp));
                images::Image jpeg =
                    images::JpegRoundTrip(t.Render(n), t.Width(), t.Height(), t.Stride(), 75, bpp);
                // The picture must come back at its own size, or the reading below would test
                // another case than the trace names.
                ASSERT_EQ(jpeg.width, s.width);
                std::uint32_t got = 0;
                ASSERT_TRUE(ReadFrameCode(jpeg.pixels.data(), jpeg.width, jpeg.height,
                                          jpeg.stride(), bpp, got));
                EXPECT_EQ(got, n);
            }
        }
    }
}

// At 640x480 a code cell is 16 pixels wide, as the damaged-cell test below uses it, so the scale
// 0.45 leaves 7.2 pixels for a cell: cells no longer start on whole pixels.
TEST(FrameCode, SurvivesDownscaling) {
    struct Case {
        Size frame;
        double scale;
        bool jpegFirst;
    } cases[] = {
        {{640, 480}, 0.5, false},  {{640, 480}, 0.75, false}, {{640, 480}, 0.6, true},
        {{640, 480}, 0.5, true},   {{1280, 720}, 0.5, true},  {{1280, 720}, 0.375, true},
        {{640, 480}, 0.45, false},
    };
    for (const Case& c : cases) {
        TestPattern t(c.frame.width, c.frame.height);
        for (std::uint32_t n : {0x13579BDFu, 7u, 0xFFFF0000u}) {
            SCOPED_TRACE(std::to_string(c.frame.width) + " x" + std::to_string(c.scale) +
                         (c.jpegFirst ? " jpeg" : "") + " " + std::to_string(n));
            // The JPEG path yields 3 bytes a pixel and Frame 4, which is why the reader below is
            // given the picture's own bytesPerPixel.
            images::Image src = c.jpegFirst ? images::JpegRoundTrip(t.Render(n), t.Width(),
                                                                    t.Height(), t.Stride(), 75, 3)
                                            : Frame(t, n);
            images::Image small =
                images::Scale(src, int(c.frame.width * c.scale), int(c.frame.height * c.scale));
            std::uint32_t got = 0;
            ASSERT_TRUE(ReadFrameCode(small.pixels.data(), small.width, small.height,
                                      small.stride(), small.bytesPerPixel, got));
            EXPECT_EQ(got, n);
        }
    }
}

TEST(FrameCode, ReadsAPictureCutSlightlyOffTheFrame) {
    TestPattern t(640, 480);
    images::Image full = Frame(t, 0xC0FFEEu);
    // Two pixels lost on the left and at the top, as a letterboxed preview might do.
    images::Image cut{636, 476, 4, {}};
    // Rows 2 to 477 and, from byte 8 on, 636 pixels of each: two pixels go on every side. A
    // fortieth of the width is then 15.9 pixels instead of 16, and the grid starts 2 pixels early.
    for (int y = 2; y < 478; ++y)
        cut.pixels.insert(cut.pixels.end(),
                          full.pixels.begin() + std::size_t(y) * full.stride() + 8,
                          full.pixels.begin() + std::size_t(y) * full.stride() + 8 + 636 * 4);
    std::uint32_t got = 0;
    ASSERT_TRUE(ReadFrameCode(cut.pixels.data(), cut.width, cut.height, cut.stride(), 4, got));
    EXPECT_EQ(got, 0xC0FFEEu);
}

TEST(FrameCode, RejectsPicturesWithoutAValidCode) {
    TestPattern t(640, 480);
    images::Image frame = Frame(t, 0x0F0F0F0Fu);
    std::uint32_t got = 0;

    // One even grey has no light and dark cells to tell apart, so there is no code to find.
    images::Image grey{640, 480, 4, std::vector<std::uint8_t>(640 * 480 * 4, 128)};
    EXPECT_FALSE(ReadFrameCode(grey.pixels.data(), 640, 480, grey.stride(), 4, got));

    // One bit cell whose inverted twin agrees with it: the code is damaged.
    images::Image damaged = frame;
    // The centre of the cell in column 8, row 27 of the 16-pixel grid. The loop overwrites rows
    // 432 to 447 with the cell 16 rows above, so the bit and its twin become equal.
    int x = 8 * 16 + 8, y = 27 * 16 + 8;  // the second row's cell under bit 4
    for (int yy = y - 8; yy < y + 8; ++yy)
        for (int xx = x - 8; xx < x + 8; ++xx)
            std::memcpy(&damaged.pixels[std::size_t(yy) * damaged.stride() + xx * 4],
                        &damaged.pixels[std::size_t(yy - 16) * damaged.stride() + xx * 4], 4);
    EXPECT_FALSE(ReadFrameCode(damaged.pixels.data(), 640, 480, damaged.stride(), 4, got));

    // A broken start guard.
    images::Image guard = frame;
    // Inverts column 1 over both code rows, colours only; the alpha byte is left alone.
    for (int yy = 26 * 16; yy < 28 * 16; ++yy)
        for (int xx = 16; xx < 32; ++xx)
            for (int c = 0; c < 3; ++c)
                guard.pixels[std::size_t(yy) * guard.stride() + xx * 4 + c] ^= 0xFF;
    EXPECT_FALSE(ReadFrameCode(guard.pixels.data(), 640, 480, guard.stride(), 4, got));

    // The stride stays that of the full frame, so the small size describes a real corner of it and
    // the refusal is about size alone.
    EXPECT_FALSE(ReadFrameCode(frame.pixels.data(), 20, 10, frame.stride(), 4, got)) << "too small";
    EXPECT_FALSE(ReadFrameCode(nullptr, 640, 480, frame.stride(), 4, got));
    // The untouched frame still reads, so the refusals above come from the damage and not from the
    // frame they were made of.
    EXPECT_TRUE(ReadFrameCode(frame.pixels.data(), 640, 480, frame.stride(), 4, got));
    EXPECT_EQ(got, 0x0F0F0F0Fu);
}

// Reads the seven-segment digits the way a person would: which segments are lit.
std::string ReadDigits(const images::Image& img) {
    // Entry d is the mask of lit segments for the digit d; bit s belongs to probes[s] below, so
    // the two tables must keep the same order.
    static const std::uint8_t kSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66,
                                               0x6D, 0x7D, 0x07, 0x7F, 0x6F};
    double cw = img.width / 40.0, ch = img.height / 30.0;
    // Takes cell coordinates and samples one pixel. All three colours must be bright, so a
    // coloured background does not pass for a white segment.
    auto lit = [&](double cx, double cy) {
        const std::uint8_t* p =
            &img.pixels[std::size_t(cy * ch) * img.stride() + std::size_t(cx * cw) * 4];
        return p[0] > 128 && p[1] > 128 && p[2] > 128;
    };
    std::string text;
    for (int i = 0; i < 10; ++i) {
        // Each digit has two columns from column 10 on, with a quarter cell free on both sides:
        // digit 0 spans 10.25 to 11.75 with its middle at 11, which is pixel 176 in a 640 wide
        // frame.
        double l = 10 + 2.0 * i + 0.25, r = l + 1.5, m = (l + r) / 2, top = 21.5, mid = 23.0,
               bottom = 24.5;
        const double probes[7][2] = {{m, top + 0.12},
                                     {r - 0.12, top + 0.75},
                                     {r - 0.12, mid + 0.75},
                                     {m, bottom - 0.12},
                                     {l + 0.12, mid + 0.75},
                                     {l + 0.12, top + 0.75},
                                     {m, mid}};
        int mask = 0;
        for (int s = 0; s < 7; ++s)
            if (lit(probes[s][0], probes[s][1])) mask |= 1 << s;
        // A place with nothing lit is skipped, which lets the unused places of a short number
        // vanish from the text.
        if (mask == 0) continue;
        auto d =
            std::find(std::begin(kSegments), std::end(kSegments), mask) - std::begin(kSegments);
        text += d < 10 ? char('0' + d) : '?';
    }
    return text;
}

TEST(TestPattern, ShowsTheFrameNumberInDigits) {
    for (Size s : {Size{640, 480}, Size{1280, 720}}) {
        TestPattern t(s.width, s.height);
        // One renderer shows them all, so 86 after a ten-digit number also proves that the old
        // digits are wiped. 0 must show one digit, not an empty field.
        for (std::uint64_t n : {0ull, 7ull, 1234567890ull, 4294967295ull, 86ull}) {
            SCOPED_TRACE(n);
            EXPECT_EQ(ReadDigits(Frame(t, n)), std::to_string(n));
        }
    }
}

}  // namespace

namespace {

// Sizes too small for the layout still draw inside the frame (checked under the sanitizers).
TEST(TestPattern, TinySizesDrawInsideTheFrame) {
    for (Size s : {Size{1, 1}, Size{7, 5}, Size{40, 30}, Size{41, 3}, Size{3, 200}}) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        TestPattern t(s.width, s.height);
        TestPattern fresh(s.width, s.height);
        // Leaves earlier pictures in the buffer, so the comparison with a fresh renderer also
        // covers redrawing at sizes where parts of the layout fall outside.
        for (std::uint64_t n = 0; n < 5; ++n) t.Render(n);
        EXPECT_EQ(Copy(t.Render(9), t), Copy(fresh.Render(9), fresh));
    }
}

}  // namespace
