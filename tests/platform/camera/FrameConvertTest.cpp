// Frame conversion: the levels and colours of YUV frames in each colour matrix and range,
// MJPEG decoding, and frames too short or corrupt to show.
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <sys/mman.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/media/camera/v4l2/FrameConvert.h"

using namespace platform::camera;

namespace {

// Samples as they are stored in the frame, chroma centred on 128. SolidYuv narrows them to bytes,
// so they must lie in 0 to 255.
struct Yuv {
    int y, u, v;
};

// A frame of one colour in a YUV pixel format, rows padded to `stride` bytes (first plane).
std::vector<std::uint8_t> SolidYuv(std::uint32_t format, int w, int h, int stride, Yuv c) {
    // Chroma sizes round up, so that the last pixel of an odd row or column still has a chroma
    // sample: 33 pixels need 17. For the packed formats this makes 17 groups of four bytes, 68
    // bytes, so the stride has to be at least that and not just twice the width.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<std::uint8_t> f;
    switch (format) {
        case V4L2_PIX_FMT_YUYV:
        case V4L2_PIX_FMT_UYVY:
            // The padding stays at zero, for chroma as well, where neutral is 128. A decoder that
            // steps by the width and not by the stride takes those zeros for samples.
            f.assign(std::size_t(stride) * h, 0);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < cw; ++x) {
                    std::uint8_t* p = f.data() + y * stride + x * 4;
                    if (format == V4L2_PIX_FMT_YUYV)
                        p[0] = c.y, p[1] = c.u, p[2] = c.y, p[3] = c.v;
                    else
                        p[0] = c.u, p[1] = c.y, p[2] = c.v, p[3] = c.y;
                }
            break;
        case V4L2_PIX_FMT_NV12:
        case V4L2_PIX_FMT_NV21:
            // The interleaved chroma rows have the same stride as the luma rows and start right
            // after the last of them, hence h + ch rows in one block.
            f.assign(std::size_t(stride) * (h + ch), 0);
            for (int y = 0; y < h; ++y) std::fill_n(f.data() + y * stride, w, c.y);
            for (int y = 0; y < ch; ++y)
                for (int x = 0; x < cw; ++x) {
                    std::uint8_t* p = f.data() + (h + y) * stride + x * 2;
                    p[0] = format == V4L2_PIX_FMT_NV12 ? c.u : c.v;
                    p[1] = format == V4L2_PIX_FMT_NV12 ? c.v : c.u;
                }
            break;
        case V4L2_PIX_FMT_YUV420:
        case V4L2_PIX_FMT_YVU420: {
            // The chroma planes have half the luma stride, so callers must pass an even one. At 40
            // pixels YuvStride gives 50, and so chroma rows of 25 bytes, 20 of them samples.
            const int cs = stride / 2;
            f.assign(std::size_t(stride) * h + 2 * std::size_t(cs) * ch, 0);
            for (int y = 0; y < h; ++y) std::fill_n(f.data() + y * stride, w, c.y);
            std::uint8_t* first = f.data() + std::size_t(stride) * h;
            std::uint8_t* second = first + std::size_t(cs) * ch;
            for (int y = 0; y < ch; ++y) {
                // The two planar formats differ just in which chroma plane comes first: U for
                // YUV420, V for YVU420.
                std::fill_n(first + y * cs, cw, format == V4L2_PIX_FMT_YUV420 ? c.u : c.v);
                std::fill_n(second + y * cs, cw, format == V4L2_PIX_FMT_YUV420 ? c.v : c.u);
            }
            break;
        }
    }
    // A format without a case gives an empty frame, so a format added to kYuvFormats needs a case
    // here too.
    return f;
}

// Kept as doubles so that the expected colour adds no rounding of its own to the difference being
// measured.
struct Rgb {
    double r, g, b;
};

// The textbook conversion, to check the library's against.
Rgb Expected(Yuv c, double kr, double kb, bool full) {
    // Limited range is stretched so that luma 16..235 becomes 0..255 and chroma 16..240 becomes
    // -127.5..127.5; full range needs just the chroma offset. Luma 180 gives (180 - 16) * 255 /
    // 219, about 191.
    double y = full ? c.y : (c.y - 16) * 255.0 / 219;
    double u = full ? c.u - 128 : (c.u - 128) * 255.0 / 224;
    double v = full ? c.v - 128 : (c.v - 128) * 255.0 / 224;
    // Cr is red minus luma divided by 2 * (1 - kr), so multiplying back and adding luma gives red;
    // blue goes the same way with kb. Y 81, U 90, V 240 in limited BT.601 gives red 75.7 + 1.402 *
    // 127.5, about 254, and blue about -1.
    double r = y + 2 * (1 - kr) * v, b = y + 2 * (1 - kb) * u;
    // Green is what remains of luma once the red and blue shares are taken out, divided by its own
    // weight. It has to use red and blue before clamping; a clamped value would shift green for
    // colours outside the picture's range.
    double g = (y - kr * r - kb * b) / (1 - kr - kb);
    auto clamp = [](double x) { return std::clamp(x, 0.0, 255.0); };
    return {clamp(r), clamp(g), clamp(b)};
}

// The weights of red and blue in luma. Green's weight is not stored: the three add up to 1, and
// Expected derives it from these two.
struct Matrix {
    double kr, kb;
};
constexpr Matrix k601{0.299, 0.114}, k709{0.2126, 0.0722}, k2020{0.2627, 0.0593},
    k240{0.212, 0.087};

// Colours across the whole range: greys, primaries and their mixes at full strength (the blue
// and red that drive the largest coefficients), chroma at its nominal ends, and luma past its
// own. (Limited-range chroma beyond its nominal ends, which only xvYCC sends, is taken as at
// them: such colours lie outside what an 8-bit picture shows.)
const Yuv kColours[] = {{16, 128, 128}, {180, 128, 128}, {235, 128, 128}, {81, 90, 240},
                        {145, 54, 34},  {41, 240, 110},  {128, 160, 96},  {63, 240, 102},
                        {210, 16, 146}, {32, 118, 240},  {170, 166, 16},  {128, 16, 240},
                        {0, 128, 128},  {255, 128, 128}, {100, 240, 16}};
// The formats SolidYuv can build; the tests that loop over this list depend on the two staying in
// step.
const std::uint32_t kYuvFormats[] = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_UYVY,   V4L2_PIX_FMT_NV12,
                                     V4L2_PIX_FMT_NV21, V4L2_PIX_FMT_YUV420, V4L2_PIX_FMT_YVU420};

// Row length with padding: two bytes a pixel plus 8 for the packed formats, one luma byte a pixel
// plus 10 for the others. For an even width the result is even, which the half-stride chroma
// planes of SolidYuv need.
int YuvStride(std::uint32_t format, int w) {
    return (format == V4L2_PIX_FMT_YUYV || format == V4L2_PIX_FMT_UYVY) ? w * 2 + 8 : w + 10;
}

// Every pixel of a BGRA picture within `tolerance` of the textbook colour, opaque.
void ExpectPicture(const std::vector<std::uint8_t>& dst, int w, int h, int stride, Rgb want,
                   double tolerance) {
    // A failed ASSERT leaves just this function, so a bad picture is reported once, at its first
    // bad pixel, and the caller's loop goes on to the next combination.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* d = dst.data() + y * stride + x * 4;
            ASSERT_NEAR(d[2], want.r, tolerance) << "red at " << x << "," << y;
            ASSERT_NEAR(d[1], want.g, tolerance) << "green at " << x << "," << y;
            ASSERT_NEAR(d[0], want.b, tolerance) << "blue at " << x << "," << y;
            ASSERT_EQ(d[3], 255) << "alpha at " << x << "," << y;
        }
}

// Every encoding V4L2 names, each in both ranges, in every YUV layout, against the textbook
// decode of the same samples; the encoding given outright and left to V4L2's defaults.
TEST(FrameConvert, YuvLevelsAndColoursFollowTheFormatsColourFields) {
    // The colour fields go into the layout as a driver would report them, 0 standing for
    // unspecified; matrix and full are what the converter must make of them. The first two rows
    // differ in height alone, and that picks BT.601 or BT.709. The sRGB row has the HD height too,
    // yet stays BT.601, because a stated colour space outweighs the height.
    struct Case {
        const char* name;
        std::uint32_t colorspace, ycbcrEnc, quantization;
        int height;  // 720 and above is HD
        Matrix matrix;
        bool full;
    } cases[] = {
        {"all default, standard definition: BT.601 limited", 0, 0, 0, 48, k601, false},
        {"all default, HD: BT.709 limited", 0, 0, 0, 720, k709, false},
        {"sRGB, as webcams say: BT.601 limited", V4L2_COLORSPACE_SRGB, 0, 0, 720, k601, false},
        {"Rec. 709", V4L2_COLORSPACE_REC709, 0, 0, 48, k709, false},
        {"JPEG colour space: full range", V4L2_COLORSPACE_JPEG, 0, 0, 48, k601, true},
        {"BT.2020 colour space", V4L2_COLORSPACE_BT2020, 0, 0, 48, k2020, false},
        {"SMPTE 240M colour space", V4L2_COLORSPACE_SMPTE240M, 0, 0, 48, k240, false},
        {"601 limited", V4L2_COLORSPACE_SRGB, V4L2_YCBCR_ENC_601, V4L2_QUANTIZATION_LIM_RANGE, 48,
         k601, false},
        {"601 full", V4L2_COLORSPACE_SRGB, V4L2_YCBCR_ENC_601, V4L2_QUANTIZATION_FULL_RANGE, 48,
         k601, true},
        {"xvYCC 601 limited", V4L2_COLORSPACE_SRGB, V4L2_YCBCR_ENC_XV601,
         V4L2_QUANTIZATION_LIM_RANGE, 48, k601, false},
        {"709 limited", V4L2_COLORSPACE_SRGB, V4L2_YCBCR_ENC_709, V4L2_QUANTIZATION_LIM_RANGE, 720,
         k709, false},
        {"709 full", V4L2_COLORSPACE_SRGB, V4L2_YCBCR_ENC_709, V4L2_QUANTIZATION_FULL_RANGE, 48,
         k709, true},
        {"xvYCC 709 limited", V4L2_COLORSPACE_REC709, V4L2_YCBCR_ENC_XV709,
         V4L2_QUANTIZATION_LIM_RANGE, 48, k709, false},
        // xvYCC is limited range by its definition, whatever the field says.
        {"xvYCC 709 said full", V4L2_COLORSPACE_REC709, V4L2_YCBCR_ENC_XV709,
         V4L2_QUANTIZATION_FULL_RANGE, 48, k709, false},
        {"xvYCC 601 said full", V4L2_COLORSPACE_SRGB, V4L2_YCBCR_ENC_XV601,
         V4L2_QUANTIZATION_FULL_RANGE, 48, k601, false},
        {"BT.2020 limited", V4L2_COLORSPACE_BT2020, V4L2_YCBCR_ENC_BT2020,
         V4L2_QUANTIZATION_LIM_RANGE, 48, k2020, false},
        {"BT.2020 full", V4L2_COLORSPACE_BT2020, V4L2_YCBCR_ENC_BT2020,
         V4L2_QUANTIZATION_FULL_RANGE, 48, k2020, true},
        {"SMPTE 240M limited", V4L2_COLORSPACE_SMPTE240M, V4L2_YCBCR_ENC_SMPTE240M,
         V4L2_QUANTIZATION_LIM_RANGE, 48, k240, false},
        {"SMPTE 240M full", V4L2_COLORSPACE_SMPTE240M, V4L2_YCBCR_ENC_SMPTE240M,
         V4L2_QUANTIZATION_FULL_RANGE, 48, k240, true},
    };
    const int w = 40;  // chroma rows of 20: sixteen samples at a time and the rest one by one
    // A frame of one colour gives the same result however chroma is spread between neighbouring
    // pixels. A mismatch therefore points at the matrix, the range or the place a sample was read
    // from.
    for (const Case& c : cases)
        for (std::uint32_t format : kYuvFormats)
            for (Yuv colour : kColours) {
                SCOPED_TRACE(testing::Message()
                             << c.name << ", format " << std::hex << format << std::dec << ", Y "
                             << colour.y << " U " << colour.u << " V " << colour.v);
                const int stride = YuvStride(format, w);
                // A new converter for each combination, so nothing prepared for the previous
                // format or range can carry over and hide a mistake.
                FrameConverter conv;
                SourceLayout layout{
                    format,       std::uint32_t(w), std::uint32_t(c.height), std::uint32_t(stride),
                    c.colorspace, c.ycbcrEnc,       c.quantization};
                ASSERT_TRUE(conv.Prepare(layout));
                // This is the range after the fields have been resolved, not the one asked for:
                // the xvYCC rows that say full range must report false here.
                EXPECT_EQ(conv.FullRange(), c.full);
                EXPECT_FALSE(conv.ConstantLuminance());
                auto src = SolidYuv(format, w, c.height, stride, colour);
                std::vector<std::uint8_t> dst(std::size_t(w) * c.height * 4, 0);
                ASSERT_EQ(conv.Convert(src.data(), src.size(), dst.data(), w * 4),
                          ConvertStatus::Ok);
                // Three levels leave room for rounding, while a wrong matrix goes well beyond them
                // on strong colours. Limited Cr of 240 adds about 179 to red in BT.601 and about
                // 201 in BT.709, 22 levels apart.
                ExpectPicture(dst, w, c.height, w * 4,
                              Expected(colour, c.matrix.kr, c.matrix.kb, c.full), 3.0);
            }
}

// ---- Every layout, sample by sample ----------------------------------------------------------

// A frame's samples, different at every place: luma per pixel, chroma per chroma sample (of a
// 4:2:0 or 4:2:2 grid), or red, green and blue per pixel; within the range the frame declares.
// Or, given the frame's size, four quarters of one colour each (chroma rows standing for
// `chromaRows` rows of pixels).
struct Samples {
    bool full;
    int width = 0, height = 0, chromaRows = 1;  // 0: the pattern

    int Y(int x, int y) const {
        // The pattern moves by 37 from one column to the next and by 53 from row to row, so a
        // sample read one place off has a clearly different value. At x 3, y 2 it is 217, stored
        // as 233 in limited range and 253 in full.
        return Scale(width ? kQuarters[Quarter(x, y)][0] : (x * 37 + y * 53) % 220, 219);
    }
    int Cb(int cx, int cy) const {
        // Chroma positions are turned back into pixel positions before the quarter is looked up:
        // twice the column, and the row times chromaRows, which is 2 for 4:2:0. The pattern's
        // factors differ from those of Cr, so swapped chroma planes show.
        return Scale(
            width ? kQuarters[Quarter(2 * cx, cy * chromaRows)][1] : (cx * 29 + cy * 71 + 40) % 225,
            224);
    }
    int Cr(int cx, int cy) const {
        return Scale(
            width ? kQuarters[Quarter(2 * cx, cy * chromaRows)][2] : (cx * 47 + cy * 19 + 90) % 225,
            224);
    }
    // Red, green and blue do not pass through Scale: they span 0..255 whatever `full` says, and
    // the tests treat RGB frames as full range to match.
    int R(int x, int y) const {
        return width ? kQuarters[Quarter(x, y)][3] : (x * 41 + y * 13) % 256;
    }
    int G(int x, int y) const {
        return width ? kQuarters[Quarter(x, y)][4] : (x * 23 + y * 61 + 100) % 256;
    }
    int B(int x, int y) const {
        return width ? kQuarters[Quarter(x, y)][5] : (x * 7 + y * 89 + 200) % 256;
    }
    // A value of 0..n within the range: 16 + it for limited, spread over 0..255 for full.
    int Scale(int v, int n) const { return full ? (v * 255 + n / 2) / n : 16 + v; }
    // Numbers the quarters 0 and 1 along the top, 2 and 3 along the bottom. With an odd size the
    // middle column or row belongs to the right or lower half: at width 75 the right half starts
    // at column 37.
    int Quarter(int x, int y) const { return (y >= height / 2) * 2 + (x >= width / 2); }

    // Each quarter's luma (of 0..219), chroma (of 0..224) and red, green and blue.
    static constexpr int kQuarters[4][6] = {{65, 74, 224, 200, 30, 60},
                                            {129, 38, 18, 20, 180, 90},
                                            {25, 224, 94, 90, 40, 230},
                                            {164, 112, 112, 250, 250, 250}};
};

// One entry of AllLayouts. The tests add their padding to rowBytes to get the stride, so it has to
// cover the rounded-up chroma of an odd width.
struct Layout {
    const char* name;
    std::uint32_t format;
    int rowBytes;  // of the first plane at the test's width, before padding
};

// The frame as the device lays it out, rows `stride` bytes apart (first plane).
std::vector<std::uint8_t> LayOut(const Layout& l, int w, int h, int stride, const Samples& s) {
    const int cw = (w + 1) / 2;
    const std::uint32_t f = l.format;
    // These have a chroma row for each row of pixels, where the 4:2:0 formats share one between
    // two. The packed formats are 4:2:2 as well but keep chroma inside the luma rows, so they do
    // not use ch.
    const bool is422 =
        f == V4L2_PIX_FMT_NV16 || f == V4L2_PIX_FMT_NV61 || f == V4L2_PIX_FMT_YUV422P;
    const int ch = is422 ? h : (h + 1) / 2;
    std::vector<std::uint8_t> out;
    // Grows the frame as far as a write needs and fills the gaps with 0xEE, so padding holds a
    // value that shows if it is decoded. A later call may move the buffer, so the reference is
    // good for one immediate write and must not be kept.
    auto at = [&](std::size_t offset) -> std::uint8_t& {
        if (out.size() <= offset) out.resize(offset + 1, 0xEE);
        return out[offset];
    };
    switch (f) {
        case V4L2_PIX_FMT_YUYV:
        case V4L2_PIX_FMT_YVYU:
        case V4L2_PIX_FMT_UYVY:
        case V4L2_PIX_FMT_VYUY: {
            // Where Y0, Cb, Y1 and Cr lie in each group of four bytes.
            static constexpr int kYuyv[4] = {0, 1, 2, 3}, kYvyu[4] = {0, 3, 2, 1},
                                 kUyvy[4] = {1, 0, 3, 2}, kVyuy[4] = {1, 2, 3, 0};
            // The table gives the byte positions of the first luma, Cb, the second luma and Cr, in
            // that order. For UYVY it is {1, 0, 3, 2}: Cb lies at byte 0 and the first luma at
            // byte 1.
            const int* o = f == V4L2_PIX_FMT_YUYV   ? kYuyv
                           : f == V4L2_PIX_FMT_YVYU ? kYvyu
                           : f == V4L2_PIX_FMT_UYVY ? kUyvy
                                                    : kVyuy;
            for (int y = 0; y < h; ++y)
                for (int k = 0; k < cw; ++k) {
                    const std::size_t g = std::size_t(y) * stride + 4 * k;
                    at(g + o[0]) = std::uint8_t(s.Y(2 * k, y));
                    at(g + o[1]) = std::uint8_t(s.Cb(k, y));
                    // At an odd width the last group still has a second luma sample, one pixel
                    // beyond the picture. It is written as a device would fill it, and the decoder
                    // must not turn it into a pixel.
                    at(g + o[2]) = std::uint8_t(s.Y(2 * k + 1, y));
                    at(g + o[3]) = std::uint8_t(s.Cr(k, y));
                }
            break;
        }
        case V4L2_PIX_FMT_NV12:
        case V4L2_PIX_FMT_NV21:
        case V4L2_PIX_FMT_NV16:
        case V4L2_PIX_FMT_NV61: {
            // Used as a byte offset of 0 or 1 below: Cb goes to g + crFirst and Cr to the other
            // byte of the pair.
            const bool crFirst = f == V4L2_PIX_FMT_NV21 || f == V4L2_PIX_FMT_NV61;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    at(std::size_t(y) * stride + x) = std::uint8_t(s.Y(x, y));
            for (int y = 0; y < ch; ++y)
                for (int k = 0; k < cw; ++k) {
                    const std::size_t g = std::size_t(h + y) * stride + 2 * k;
                    at(g + crFirst) = std::uint8_t(s.Cb(k, y));
                    at(g + !crFirst) = std::uint8_t(s.Cr(k, y));
                }
            break;
        }
        case V4L2_PIX_FMT_YUV420:
        case V4L2_PIX_FMT_YVU420:
        case V4L2_PIX_FMT_YUV422P: {
            // Halving is exact because rowBytes is 2 * cw for these layouts and the tests add an
            // even padding: at width 37 the stride is 38 + 6 = 44 and the chroma stride 22, for
            // rows of 19 samples.
            const int cs = stride / 2;
            const std::size_t first = std::size_t(stride) * h,
                              second = first + std::size_t(cs) * ch;
            // YVU420 is the one planar layout here with Cr first; YUV420 and YUV422P start with
            // Cb.
            const std::size_t cb = f == V4L2_PIX_FMT_YVU420 ? second : first;
            const std::size_t cr = f == V4L2_PIX_FMT_YVU420 ? first : second;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    at(std::size_t(y) * stride + x) = std::uint8_t(s.Y(x, y));
            for (int y = 0; y < ch; ++y)
                for (int k = 0; k < cw; ++k) {
                    at(cb + std::size_t(y) * cs + k) = std::uint8_t(s.Cb(k, y));
                    at(cr + std::size_t(y) * cs + k) = std::uint8_t(s.Cr(k, y));
                }
            break;
        }
        case V4L2_PIX_FMT_GREY:
        case V4L2_PIX_FMT_Y10:
        case V4L2_PIX_FMT_Y16:
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const int v = s.Y(x, y);
                    const std::size_t p = std::size_t(y) * stride;
                    if (f == V4L2_PIX_FMT_GREY) {
                        at(p + x) = std::uint8_t(v);
                    } else {
                        // The 8-bit level in the word's own precision.
                        const int word = f == V4L2_PIX_FMT_Y10 ? v * 4 + x % 4 : v * 256 + x;
                        // The low byte comes first, as V4L2 defines these two formats.
                        at(p + 2 * x) = std::uint8_t(word);
                        at(p + 2 * x + 1) = std::uint8_t(word >> 8);
                    }
                }
            break;
        default:
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const std::size_t p = std::size_t(y) * stride;
                    const int r = s.R(x, y), g = s.G(x, y), b = s.B(x, y);
                    if (f == V4L2_PIX_FMT_RGB24) {
                        at(p + 3 * x) = std::uint8_t(r), at(p + 3 * x + 1) = std::uint8_t(g);
                        at(p + 3 * x + 2) = std::uint8_t(b);
                    } else if (f == V4L2_PIX_FMT_BGR24) {
                        at(p + 3 * x) = std::uint8_t(b), at(p + 3 * x + 1) = std::uint8_t(g);
                        at(p + 3 * x + 2) = std::uint8_t(r);
                    } else if (f == V4L2_PIX_FMT_RGB565) {
                        // Keeps the top 5, 6 and 5 bits of red, green and blue, the same cut
                        // TextbookPixel makes. Colour 200, 30, 60 becomes 25, 7 and 7, the word
                        // 0xC8E7, stored as E7 then C8.
                        const int v = (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3);
                        at(p + 2 * x) = std::uint8_t(v), at(p + 2 * x + 1) = std::uint8_t(v >> 8);
                    } else if (f == V4L2_PIX_FMT_XBGR32) {  // B, G, R, X in memory
                        at(p + 4 * x) = std::uint8_t(b), at(p + 4 * x + 1) = std::uint8_t(g);
                        // The unused byte is 0 while the output must be opaque, so a decoder that
                        // copies it through as alpha fails the comparison. ARGB32 below does the
                        // same with its first byte.
                        at(p + 4 * x + 2) = std::uint8_t(r), at(p + 4 * x + 3) = 0;
                    } else {  // ARGB32: A, R, G, B in memory
                        at(p + 4 * x) = 0, at(p + 4 * x + 1) = std::uint8_t(r);
                        at(p + 4 * x + 2) = std::uint8_t(g), at(p + 4 * x + 3) = std::uint8_t(b);
                    }
                }
            break;
    }
    // The largest layouts here, 4:2:2 in separate planes, take 2 * stride * h bytes, so this
    // resize adds room and cuts nothing off. It also means that Convert has to accept a buffer
    // longer than the frame.
    out.resize(std::size_t(stride) * h * 3, 0xEE);  // room past the last plane, as buffers have
    return out;
}

// The textbook colour of the pixel at x, y.
Rgb TextbookPixel(const Layout& l, int x, int y, const Samples& s, Matrix m) {
    const std::uint32_t f = l.format;
    if (f == V4L2_PIX_FMT_GREY || f == V4L2_PIX_FMT_Y10 || f == V4L2_PIX_FMT_Y16) {
        // Without chroma no matrix applies; luma alone, stretched if the range is limited, gives
        // all three channels.
        const double v = s.full ? s.Y(x, y) : (s.Y(x, y) - 16) * 255.0 / 219;
        return {v, v, v};
    }
    if (f == V4L2_PIX_FMT_RGB565) {
        // Drops the bits the format cannot hold, then spreads what is left over 0..255. Red 200 in
        // 5 bits is 25, which gives 25 * 255 / 31, about 205.6: the expected colour is what the
        // frame holds, not what went into it.
        auto level = [](int v, int bits) {
            const int n = (1 << bits) - 1;
            return (v >> (8 - bits)) * 255.0 / n;
        };
        return {level(s.R(x, y), 5), level(s.G(x, y), 6), level(s.B(x, y), 5)};
    }
    if (f == V4L2_PIX_FMT_RGB24 || f == V4L2_PIX_FMT_BGR24 || f == V4L2_PIX_FMT_XBGR32 ||
        f == V4L2_PIX_FMT_ARGB32)
        return {double(s.R(x, y)), double(s.G(x, y)), double(s.B(x, y))};
    const bool is420 = f == V4L2_PIX_FMT_NV12 || f == V4L2_PIX_FMT_NV21 ||
                       f == V4L2_PIX_FMT_YUV420 || f == V4L2_PIX_FMT_YVU420;
    // A chroma row covers two pixel rows in 4:2:0 and one in the other layouts. The nearest sample
    // is taken as it is, so this expects a decoder that repeats chroma over its pixels and does
    // not blend neighbours.
    const int cy = is420 ? y / 2 : y;
    return Expected({s.Y(x, y), s.Cb(x / 2, cy), s.Cr(x / 2, cy)}, m.kr, m.kb, s.full);
}

// Every layout read, at an odd width and height with padded rows, against the textbook decode of
// its own samples pixel by pixel: each sample read from where the layout puts it, none from the
// padding, in the range and matrix the colour fields name.
// Every layout the conversion reads, with its first plane's row length at width w.
std::vector<Layout> AllLayouts(int w) {
    // At width 37 there are 19 chroma columns. A packed row is therefore 76 bytes and not 74, and
    // the planar luma rows count 38, so that half of one is exactly a chroma row.
    const int cw = (w + 1) / 2;
    return {
        {"YUYV", V4L2_PIX_FMT_YUYV, 4 * cw},    {"YVYU", V4L2_PIX_FMT_YVYU, 4 * cw},
        {"UYVY", V4L2_PIX_FMT_UYVY, 4 * cw},    {"VYUY", V4L2_PIX_FMT_VYUY, 4 * cw},
        {"NV12", V4L2_PIX_FMT_NV12, 2 * cw},    {"NV21", V4L2_PIX_FMT_NV21, 2 * cw},
        {"NV16", V4L2_PIX_FMT_NV16, 2 * cw},    {"NV61", V4L2_PIX_FMT_NV61, 2 * cw},
        {"YU12", V4L2_PIX_FMT_YUV420, 2 * cw},  {"YV12", V4L2_PIX_FMT_YVU420, 2 * cw},
        {"422P", V4L2_PIX_FMT_YUV422P, 2 * cw}, {"GREY", V4L2_PIX_FMT_GREY, w},
        {"Y10", V4L2_PIX_FMT_Y10, 2 * w},       {"Y16", V4L2_PIX_FMT_Y16, 2 * w},
        {"RGB3", V4L2_PIX_FMT_RGB24, 3 * w},    {"BGR3", V4L2_PIX_FMT_BGR24, 3 * w},
        {"RGBP", V4L2_PIX_FMT_RGB565, 2 * w},   {"XR24", V4L2_PIX_FMT_XBGR32, 4 * w},
        {"BA24", V4L2_PIX_FMT_ARGB32, 4 * w},
    };
}

// The tests treat these apart because their samples are full range whatever the YUV fields say,
// and the range report is not checked for them.
bool IsRgbLayout(const Layout& l) {
    return l.format == V4L2_PIX_FMT_RGB24 || l.format == V4L2_PIX_FMT_BGR24 ||
           l.format == V4L2_PIX_FMT_RGB565 || l.format == V4L2_PIX_FMT_XBGR32 ||
           l.format == V4L2_PIX_FMT_ARGB32;
}

// The largest difference of a BGRA pixel from a colour, in levels; opacity wrong counts as far.
double Off(const std::uint8_t* d, Rgb want) {
    // 255 is far above the tolerance the tests use, so a pixel that is not opaque counts as wrong
    // even if its colour is right.
    if (d[3] != 255) return 255;
    return std::max({std::abs(d[2] - want.r), std::abs(d[1] - want.g), std::abs(d[0] - want.b)});
}

// Gives red, green and blue in that order although the pixel is stored blue first. The bytes are
// cast to int so that they print as numbers and not as characters.
std::string Shown(const std::uint8_t* d, Rgb want) {
    return testing::PrintToString(int(d[2])) + " " + testing::PrintToString(int(d[1])) + " " +
           testing::PrintToString(int(d[0])) + " for " + testing::PrintToString(want.r) + " " +
           testing::PrintToString(want.g) + " " + testing::PrintToString(want.b);
}

TEST(FrameConvert, EveryLayoutAtAnOddWidthMatchesTheTextbookDecode) {
    // Both sizes are odd, so the last column and the last row each use a chroma sample that in
    // 4:2:0 serves no second pixel. This is where a decoder that handles pixels in pairs is
    // likeliest to slip.
    const int w = 37, h = 5;
    struct Fields {
        const char* name;
        std::uint32_t colorspace, ycbcrEnc, quantization;
        Matrix matrix;
        bool full;
    } const fields[] = {
        {"left to V4L2's defaults", 0, 0, 0, k601, false},
        {"BT.709 full range", V4L2_COLORSPACE_REC709, V4L2_YCBCR_ENC_709,
         V4L2_QUANTIZATION_FULL_RANGE, k709, true},
    };
    for (const Layout& l : AllLayouts(w))
        for (const Fields& c : fields) {
            const bool rgb = IsRgbLayout(l);
            SCOPED_TRACE(testing::Message() << l.name << ", " << c.name);
            const int stride = l.rowBytes + 6;  // padding the decode must skip
            // Leaving out the size keeps width at 0, which selects the pattern that differs from
            // place to place and not the four quarters.
            const Samples samples{rgb || c.full};
            FrameConverter conv;
            ASSERT_TRUE(
                conv.Prepare({l.format, std::uint32_t(w), std::uint32_t(h), std::uint32_t(stride),
                              c.colorspace, c.ycbcrEnc, c.quantization}));
            if (!rgb) {
                EXPECT_EQ(conv.FullRange(), c.full);
            }
            const auto src = LayOut(l, w, h, stride, samples);
            std::vector<std::uint8_t> dst(std::size_t(w) * h * 4, 0);
            ASSERT_EQ(conv.Convert(src.data(), src.size(), dst.data(), w * 4), ConvertStatus::Ok);
            // Wrong pixels are counted and the first one described, so a failure tells whether one
            // edge or the whole picture is off without a message for each pixel.
            int wrong = 0;
            std::string first;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const Rgb want = TextbookPixel(l, x, y, samples, c.matrix);
                    const std::uint8_t* d = dst.data() + (y * w + x) * 4;
                    if (Off(d, want) > 3 && wrong++ == 0)
                        first = testing::PrintToString(x) + "," + testing::PrintToString(y) + ": " +
                                Shown(d, want);
                }
            EXPECT_EQ(wrong, 0) << "the first: " << first;
        }
}

// A picture smaller than the frame, in every layout, at odd sizes: each pixel has the colour of
// the quarter of the frame it was taken from (next to a quarter's edge, luma and chroma may
// come from either side).
TEST(FrameConvert, EveryLayoutMadeSmallerKeepsEachQuartersColour) {
    const int w = 75, h = 41;
    // The sizes go from about half down to a few pixels, and the last keeps the full width and
    // shrinks the height alone, so the two directions are also tested apart.
    struct Size {
        int w, h;
    } const sizes[] = {{38, 21}, {19, 11}, {7, 5}, {75, 13}};
    for (const Layout& l : AllLayouts(w))
        for (bool full : {false, true})
            for (Size size : sizes) {
                const bool rgb = IsRgbLayout(l);
                if (rgb && !full) continue;  // R'G'B' is full range by default
                SCOPED_TRACE(testing::Message() << l.name << " to " << size.w << "x" << size.h
                                                << (full ? ", full range" : ", limited range"));
                const bool is420 = l.format == V4L2_PIX_FMT_NV12 || l.format == V4L2_PIX_FMT_NV21 ||
                                   l.format == V4L2_PIX_FMT_YUV420 ||
                                   l.format == V4L2_PIX_FMT_YVU420;
                // With a size given, the samples form four flat quarters. Chroma rows count double
                // for 4:2:0, so that luma and chroma change colour at the same place in the
                // picture.
                const Samples samples{full, w, h, is420 ? 2 : 1};
                const int stride = l.rowBytes + 10;
                FrameConverter conv;
                ASSERT_TRUE(conv.Prepare(
                    {l.format, w, h, std::uint32_t(stride), V4L2_COLORSPACE_REC709, 0,
                     full ? V4L2_QUANTIZATION_FULL_RANGE : V4L2_QUANTIZATION_LIM_RANGE}));
                const auto src = LayOut(l, w, h, stride, samples);
                const int out = size.w * 4 + 12;
                // The buffer starts out filled with 7 and is 4 bytes longer than the padded rows,
                // which lets the check after the conversion notice a write that reaches its end.
                std::vector<std::uint8_t> dst(std::size_t(out) * size.h + 4, 7);
                ASSERT_EQ(
                    conv.ConvertScaled(src.data(), src.size(), dst.data(), out, size.w, size.h),
                    ConvertStatus::Ok);
                EXPECT_EQ(dst.back(), 7) << "nothing is written past the picture";
                int wrong = 0, checked = 0;
                std::string first;
                for (int y = 0; y < size.h; ++y)
                    for (int x = 0; x < size.w; ++x) {
                        // The frame pixel under the centre of the output pixel, (x + 0.5) * w /
                        // size.w rounded down. Shrinking 75 columns to 38, output column 10 comes
                        // from 21 * 75 / 76, column 20.
                        const int sx = (2 * x + 1) * w / (2 * size.w);
                        const int sy = (2 * y + 1) * h / (2 * size.h);
                        // Skips output pixels taken from within three pixels of the middle lines.
                        // At width 75 the middle is 37, so source columns 34 to 40 are left out.
                        if (std::abs(sx - w / 2) < 4 || std::abs(sy - h / 2) < 4) continue;
                        ++checked;
                        const Rgb want = TextbookPixel(l, sx, sy, samples, k709);
                        const std::uint8_t* d = dst.data() + y * out + x * 4;
                        if (Off(d, want) > 3 && wrong++ == 0)
                            first = testing::PrintToString(x) + "," + testing::PrintToString(y) +
                                    ": " + Shown(d, want);
                    }
                // Guards against a size at which the skip above leaves nothing to compare, where
                // zero wrong pixels would prove nothing.
                EXPECT_GT(checked, 0);
                EXPECT_EQ(wrong, 0) << "the first: " << first;
            }
}

// BT.2020's constant-luminance form is said, and decoded with its non-constant matrix.
TEST(FrameConvert, ConstantLuminanceIsSaidAndDecodedAsBt2020) {
    FrameConverter conv;
    // The bytes per line are given as 0, which the converter takes as rows without padding: 8
    // pixels of 2 bytes, the stride of 16 that the source is built with.
    ASSERT_TRUE(conv.Prepare({V4L2_PIX_FMT_YUYV, 8, 2, 0, V4L2_COLORSPACE_BT2020,
                              V4L2_YCBCR_ENC_BT2020_CONST_LUM, V4L2_QUANTIZATION_LIM_RANGE}));
    EXPECT_TRUE(conv.ConstantLuminance());
    EXPECT_EQ(conv.Matrix(), YuvMatrix::Bt2020);
    auto src = SolidYuv(V4L2_PIX_FMT_YUYV, 8, 2, 16, {180, 128, 128});
    std::vector<std::uint8_t> dst(8 * 2 * 4);
    ASSERT_EQ(conv.Convert(src.data(), src.size(), dst.data(), 32), ConvertStatus::Ok);
    // Neutral chroma gives the same grey under any of the matrices, (180 - 16) * 255 / 219 or
    // about 191, so this shows the levels. The choice of matrix is proved by the Matrix() check
    // before it.
    ExpectPicture(dst, 8, 2, 32, {191, 191, 191}, 1.0);
}

// A picture smaller than the frame has the same colours, whatever the layout and range, and
// each of its pixels is one of the frame's: here a frame of four coloured quarters.
TEST(FrameConvert, ASmallerPictureHasTheFramesColours) {
    const Yuv quarters[4] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {180, 128, 128}};
    const int w = 64, h = 48;
    struct Size {
        int w, h;
    } sizes[] = {{32, 24}, {21, 13}, {64, 20}, {1, 1}};
    for (bool full : {false, true})
        for (std::uint32_t format : kYuvFormats)
            for (Size size : sizes) {
                SCOPED_TRACE(testing::Message() << std::hex << format << std::dec << " to "
                                                << size.w << "x" << size.h << " full " << full);
                const int stride = YuvStride(format, w);
                // The quarters, built from four solid frames.
                std::vector<std::uint8_t> src = SolidYuv(format, w, h, stride, quarters[0]);
                for (int q = 1; q < 4; ++q) {
                    auto other = SolidYuv(format, w, h, stride, quarters[q]);
                    const bool packed = format == V4L2_PIX_FMT_YUYV || format == V4L2_PIX_FMT_UYVY;
                    // Copies quarter q of one plane from the other solid frame. pw and ph are the
                    // plane's size in units of bpp bytes and ps is its stride. For q = 3 in a
                    // 64x48 luma plane these are rows 24 to 47, bytes 32 to 63 of each.
                    auto copy = [&](std::size_t plane, int pw, int ph, int ps, int bpp) {
                        for (int y = (q / 2) * ph / 2; y < ((q / 2) + 1) * ph / 2; ++y)
                            std::memcpy(src.data() + plane + y * ps + (q % 2) * pw / 2 * bpp,
                                        other.data() + plane + y * ps + (q % 2) * pw / 2 * bpp,
                                        pw / 2 * bpp);
                    };
                    if (packed) {
                        copy(0, w, h, stride, 2);
                    } else {
                        copy(0, w, h, stride, 1);
                        const std::size_t chroma = std::size_t(stride) * h;
                        if (format == V4L2_PIX_FMT_NV12 || format == V4L2_PIX_FMT_NV21) {
                            // A row of interleaved chroma is w bytes, w / 2 pairs. Half of it is
                            // 32 bytes, a whole number of pairs, so no pair is split between two
                            // colours.
                            copy(chroma, w, h / 2, stride, 1);
                        } else {
                            // Each chroma plane is half as wide and half as high, with half the
                            // stride. The second starts after the h / 2 rows of the first: at a
                            // stride of 74 that is 37 * 24 = 888 bytes on.
                            copy(chroma, w / 2, h / 2, stride / 2, 1);
                            copy(chroma + std::size_t(stride / 2) * h / 2, w / 2, h / 2, stride / 2,
                                 1);
                        }
                    }
                }
                FrameConverter conv;
                ASSERT_TRUE(conv.Prepare(
                    {format, w, h, std::uint32_t(stride), V4L2_COLORSPACE_REC709, 0,
                     full ? V4L2_QUANTIZATION_FULL_RANGE : V4L2_QUANTIZATION_LIM_RANGE}));
                const int out = size.w * 4 + 12;
                std::vector<std::uint8_t> dst(std::size_t(out) * size.h, 0);
                ASSERT_EQ(
                    conv.ConvertScaled(src.data(), src.size(), dst.data(), out, size.w, size.h),
                    ConvertStatus::Ok);
                // Each pixel shows the quarter it was taken from; next to a quarter's edge,
                // luma and chroma may come from either side.
                for (int y = 0; y < size.h; ++y)
                    for (int x = 0; x < size.w; ++x) {
                        // The same centre rule as in the test above. With 21 output columns,
                        // column 10 comes from 21 * 64 / 42 = 32, right on the middle line, and is
                        // skipped below.
                        const int sx = (2 * x + 1) * w / (2 * size.w);
                        const int sy = (2 * y + 1) * h / (2 * size.h);
                        if (std::abs(sx - w / 2) < 4 || std::abs(sy - h / 2) < 4) continue;
                        const std::uint8_t* d = dst.data() + y * out + x * 4;
                        Rgb want = Expected(quarters[(sy >= h / 2) * 2 + (sx >= w / 2)], k709.kr,
                                            k709.kb, full);
                        ASSERT_NEAR(d[2], want.r, 3) << "red at " << x << "," << y;
                        ASSERT_NEAR(d[1], want.g, 3) << "green at " << x << "," << y;
                        ASSERT_NEAR(d[0], want.b, 3) << "blue at " << x << "," << y;
                        ASSERT_EQ(d[3], 255);
                    }
                // The picture's corners keep the quarters' places.
                auto corner = [&](int x, int y, Yuv q) {
                    const std::uint8_t* d = dst.data() + y * out + x * 4;
                    Rgb want = Expected(q, k709.kr, k709.kb, full);
                    EXPECT_NEAR(d[2], want.r, 3) << x << "," << y;
                    EXPECT_NEAR(d[0], want.b, 3) << x << "," << y;
                };
                // A single pixel has no corners to tell apart, and its source lies on both middle
                // lines, so for the 1x1 size the test checks just that the conversion succeeds.
                if (size.w > 1) {
                    // Opposite corners with different colours show a picture that is mirrored or
                    // upside down. They lie outside the skipped bands, so they can be compared
                    // directly.
                    corner(0, 0, quarters[0]);
                    corner(size.w - 1, size.h - 1, quarters[3]);
                }
            }
}

TEST(FrameConvert, LimitedRangeBlackIsBlackAnd75PercentWhiteIs191) {
    FrameConverter conv;
    ASSERT_TRUE(conv.Prepare({V4L2_PIX_FMT_YUYV, 8, 2, 16, V4L2_COLORSPACE_SRGB, 0, 0}));
    // Black, then 75% white as a colour-bar generator makes it (16 + 0.75 * 219).
    std::vector<std::uint8_t> src = {16,  128, 16,  128, 16,  128, 16,  128,
                                     180, 128, 180, 128, 180, 128, 180, 128};
    src.insert(src.end(), src.begin(), src.end());
    std::vector<std::uint8_t> dst(8 * 2 * 4);
    ASSERT_EQ(conv.Convert(src.data(), src.size(), dst.data(), 32), ConvertStatus::Ok);
    // A row is four black pixels and then four white ones, so byte 4 * 4 is the first white pixel.
    // Black must be exactly 0: if the range were taken as full it would come out as 16, and the
    // white as 180.
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(dst[c], 0) << "black, channel " << c;
        EXPECT_NEAR(dst[4 * 4 + c], 191, 1) << "75% white, channel " << c;
    }
}

TEST(FrameConvert, RgbFormatsInEveryByteOrderAndRange) {
    // b, g and r are the byte positions of the channels within a pixel of bpp bytes. The last row
    // repeats RGB24 with limited range stated, the one case where the levels must be stretched.
    struct Case {
        std::uint32_t format;
        int bpp;
        int b, g, r;
        std::uint32_t quantization;
    } cases[] = {
        {V4L2_PIX_FMT_BGR24, 3, 0, 1, 2, 0},
        {V4L2_PIX_FMT_RGB24, 3, 2, 1, 0, 0},
        {V4L2_PIX_FMT_XBGR32, 4, 0, 1, 2, 0},
        {V4L2_PIX_FMT_ABGR32, 4, 0, 1, 2, 0},
        {V4L2_PIX_FMT_XRGB32, 4, 3, 2, 1, 0},
        {V4L2_PIX_FMT_RGBX32, 4, 2, 1, 0, 0},
        {V4L2_PIX_FMT_BGRX32, 4, 1, 2, 3, 0},
        {V4L2_PIX_FMT_RGBA32, 4, 2, 1, 0, 0},
        {V4L2_PIX_FMT_RGB24, 3, 2, 1, 0, V4L2_QUANTIZATION_LIM_RANGE},
    };
    // A padding of 7 puts the rows at odd distances, 22 bytes for three-byte pixels and 27 for
    // four-byte ones, so rows do not all start on a pixel or word boundary.
    const int w = 5, h = 3, pad = 7;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.format << " q" << c.quantization);
        const int stride = w * c.bpp + pad;
        // The last row has no padding after it: 22 * 2 + 15 = 59 bytes for the three-byte formats.
        // The converter must accept such a frame and not demand a whole stride for the last row.
        std::vector<std::uint8_t> src(std::size_t(stride) * (h - 1) + w * c.bpp);
        // The values stay within 16..235, so the limited-range case is stretched without clipping.
        // The alpha or unused bytes get pattern values as well, and the output must be opaque all
        // the same.
        for (std::size_t i = 0; i < src.size(); ++i) src[i] = std::uint8_t(16 + (i * 37) % 220);
        FrameConverter conv;
        ASSERT_TRUE(conv.Prepare({c.format, w, h, std::uint32_t(stride), 0, 0, c.quantization}));
        std::vector<std::uint8_t> dst(w * h * 4);
        ASSERT_EQ(conv.Convert(src.data(), src.size(), dst.data(), w * 4), ConvertStatus::Ok);
        // Without a stated range the bytes must pass through unchanged; in limited range 126
        // becomes 110 * 255 / 219, which rounds to 128.
        auto level = [&](std::uint8_t v) {
            return c.quantization == V4L2_QUANTIZATION_LIM_RANGE
                       ? std::clamp(int(std::lround((v - 16) * 255.0 / 219)), 0, 255)
                       : int(v);
        };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::uint8_t* s = src.data() + y * stride + x * c.bpp;
                const std::uint8_t* d = dst.data() + (y * w + x) * 4;
                ASSERT_NEAR(d[0], level(s[c.b]), 1) << x << "," << y;
                ASSERT_NEAR(d[1], level(s[c.g]), 1) << x << "," << y;
                ASSERT_NEAR(d[2], level(s[c.r]), 1) << x << "," << y;
                ASSERT_EQ(d[3], 255);
            }
    }
}

// A BGRA picture of four coloured quarters, and its JPEG.
std::vector<std::uint8_t> Quarters(int w, int h) {
    std::vector<std::uint8_t> p(std::size_t(w) * h * 4);
    // Each colour is in blue, green, red order, so the first quarter is red and the third blue. A
    // swap of the two channels puts them in each other's place.
    const std::uint8_t colours[4][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {40, 200, 220}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* c = colours[(y >= h / 2) * 2 + (x >= w / 2)];
            std::uint8_t* d = p.data() + (y * w + x) * 4;
            d[0] = c[0], d[1] = c[1], d[2] = c[2], d[3] = 255;
        }
    return p;
}

std::vector<std::uint8_t> Jpeg(const std::vector<std::uint8_t>& bgra, int w, int h) {
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // With a null output pointer the library allocates the buffer itself, so it has to go back
    // through tjFree. The bytes are copied into a vector first, and the caller has nothing to
    // release.
    EXPECT_EQ(tjCompress2(tj, bgra.data(), w, w * 4, h, TJPF_BGRA, &out, &size, TJSAMP_422, 90, 0),
              0);
    std::vector<std::uint8_t> jpeg(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return jpeg;
}

TEST(FrameConvert, MjpegDecodesIntoTheFrameAndBadOnesAreRefused) {
    const int w = 64, h = 48;
    const auto picture = Quarters(w, h);
    const auto jpeg = Jpeg(picture, w, h);
    FrameConverter conv;
    ASSERT_TRUE(conv.Prepare({V4L2_PIX_FMT_MJPEG, w, h, 0, 0, 0, 0}));
    // Rows wider than the picture: the decoder writes each at its place.
    const int stride = w * 4 + 32;
    std::vector<std::uint8_t> dst(std::size_t(stride) * h, 0);
    ASSERT_EQ(conv.Convert(jpeg.data(), jpeg.size(), dst.data(), stride), ConvertStatus::Ok);
    // Looks at four points, each 4 pixels in from a corner and so well inside one quarter, since
    // JPEG blurs the edges between colours. Channel 3 is compared too, and is 255 in the source
    // picture.
    for (int y : {4, h - 5})
        for (int x : {4, w - 5})
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(dst[y * stride + x * 4 + c], picture[(y * w + x) * 4 + c], 12)
                    << x << "," << y << " channel " << c;

    // The last one is a valid JPEG, refused because its 32x48 does not match the 64x48 the
    // converter was prepared for.
    struct Bad {
        const char* name;
        std::vector<std::uint8_t> data;
    } bad[] = {
        {"cut off halfway", {jpeg.begin(), jpeg.begin() + jpeg.size() / 2}},
        {"only the start marker", {0xFF, 0xD8, 0xFF, 0xD9}},
        {"not a JPEG", std::vector<std::uint8_t>(300, 0x5A)},
        {"another size", Jpeg(Quarters(32, 48), 32, 48)},
    };
    // The same converter goes on to decode good frames after these, so a corrupt frame must not
    // leave it in a state that spoils the next one.
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(conv.Convert(b.data.data(), b.data.size(), dst.data(), stride),
                  ConvertStatus::Corrupt);
    }
    // A smaller picture, from a reduced decode and a small scale or from the reduced decode
    // alone (1/4 of 64x48 is 16x12), and a larger one, from the whole frame scaled up, have the
    // quarters at their places.
    for (auto [pw, ph] : {std::pair{20, 15}, std::pair{16, 12}, std::pair{50, 40},
                          std::pair{65, 48}, std::pair{128, 96}}) {
        SCOPED_TRACE(testing::Message() << "a picture of " << pw << "x" << ph);
        // The 64 extra bytes hold 7, and the first of them is checked after the conversion, so a
        // picture that overruns its size by even one byte is noticed.
        std::vector<std::uint8_t> small(std::size_t(pw) * ph * 4 + 64, 7);
        ASSERT_EQ(conv.ConvertScaled(jpeg.data(), jpeg.size(), small.data(), pw * 4, pw, ph),
                  ConvertStatus::Ok);
        // One pixel in from each corner, compared with the frame pixel at the same relative place:
        // in a picture 20 wide, column 18 stands for 18 * 64 / 20, column 57.
        for (int y : {1, ph - 2})
            for (int x : {1, pw - 2})
                for (int c = 0; c < 4; ++c)
                    EXPECT_NEAR(small[(y * pw + x) * 4 + c],
                                picture[((y * h / ph) * w + x * w / pw) * 4 + c], 12)
                        << x << "," << y << " channel " << c;
        EXPECT_EQ(small[std::size_t(pw) * ph * 4], 7) << "nothing is written past the picture";
    }

    // Stray bytes between markers, which some webcams send in every frame, are no fault.
    std::vector<std::uint8_t> stray = jpeg;
    const std::uint8_t marker[] = {0xFF, 0xDA};  // start of scan
    auto sos = std::search(stray.begin(), stray.end(), std::begin(marker), std::end(marker));
    ASSERT_NE(sos, stray.end());
    // The zeros stand where the decoder looks for its next marker and has to skip them. The JPEG
    // library treats this as a warning and the pixels are intact, so a warning of this kind must
    // not be taken for a corrupt frame.
    stray.insert(sos, {0x00, 0x00, 0x00});
    EXPECT_EQ(conv.Convert(stray.data(), stray.size(), dst.data(), stride), ConvertStatus::Ok);
}

// A smaller MJPEG picture is decoded at the smallest reduced size that still covers it, never one
// step smaller: a grey checkerboard whose squares are one pixel of the picture keeps every square,
// where a decode too small and scaled back up shows an even grey between the two.
TEST(FrameConvert, AReducedMjpegDecodeKeepsThePicturesFinestDetail) {
    const int w = 128, h = 96;
    // The pictures are the frame at 1/1, 1/2, 1/4 and 1/8, sizes a reduced JPEG decode can give
    // directly, and in each of them one square is one pixel.
    for (int square : {1, 2, 4, 8}) {
        const int pw = w / square, ph = h / square;
        SCOPED_TRACE(testing::Message() << "a picture of " << pw << "x" << ph);
        std::vector<std::uint8_t> board(std::size_t(w) * h * 4, 255);
        // Writes three bytes of each pixel and leaves alpha at 255. The board is grey, so the
        // chroma that the 4:2:2 encoding thins out carries no detail that could be lost.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                std::fill_n(board.data() + (y * w + x) * 4, 3,
                            (x / square + y / square) % 2 ? 220 : 30);
        const auto jpeg = Jpeg(board, w, h);
        FrameConverter conv;
        ASSERT_TRUE(conv.Prepare({V4L2_PIX_FMT_MJPEG, w, h, 0, 0, 0, 0}));
        std::vector<std::uint8_t> picture(std::size_t(pw) * ph * 4);
        ASSERT_EQ(conv.ConvertScaled(jpeg.data(), jpeg.size(), picture.data(), pw * 4, pw, ph),
                  ConvertStatus::Ok);
        int wrong = 0;
        std::string first;
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x)
                for (int c = 0; c < 3; ++c) {
                    const int want = (x + y) % 2 ? 220 : 30;
                    const int got = picture[(y * pw + x) * 4 + c];
                    // The squares are 30 and 220, and the even grey of a decode that is too small
                    // lies near 125, some 95 levels from either. A tolerance of 30 allows for JPEG
                    // loss and still tells them apart.
                    if (std::abs(got - want) > 30 && wrong++ == 0)
                        first = std::to_string(x) + "," + std::to_string(y) + " channel " +
                                std::to_string(c) + ": " + std::to_string(got) + " for " +
                                std::to_string(want);
                }
        EXPECT_EQ(wrong, 0) << "the first: " << first;
    }
}

// Bytes that end right before an inaccessible page: the libraries come prebuilt, so only a
// guard page shows a read past the end (as a crash).
class Guarded {
public:
    explicit Guarded(std::size_t size) {
        const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
        // Rounds the size up to whole pages and adds one for the guard. With pages of 4096 bytes,
        // a size of 1000 maps 8192.
        m_mapped = (size + page - 1) / page * page + page;
        void* base =
            mmap(nullptr, m_mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(base, MAP_FAILED);
        m_base = static_cast<std::uint8_t*>(base);
        EXPECT_EQ(mprotect(m_base + m_mapped - page, page, PROT_NONE), 0);
        // Pushes the data up against the guard page, so the byte after the last one is already
        // inaccessible. In the example above it starts at 4096 - 1000 = 3096.
        m_data = m_base + (m_mapped - page - size);
        std::memset(m_data, 128, size);
    }
    ~Guarded() { munmap(m_base, m_mapped); }
    // Two copies would unmap the same pages twice, so the object cannot be copied.
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;
    std::uint8_t* data() { return m_data; }

private:
    std::size_t m_mapped;
    // The start of the mapping, which munmap needs; the data begins somewhere after it, not
    // necessarily on a page boundary.
    std::uint8_t* m_base;
    std::uint8_t* m_data;
};

TEST(FrameConvert, AFrameShorterThanItsFormatNeedsIsRefusedAndNothingPastItsEndIsRead) {
    // A bytesPerLine of 0 means rows without padding. Odd sizes are mixed in because their
    // rounded-up chroma is easy to leave out of the minimum size.
    struct Case {
        std::uint32_t format;
        std::uint32_t width, height, bytesPerLine;
    } cases[] = {
        {V4L2_PIX_FMT_YUYV, 33, 7, 0},   {V4L2_PIX_FMT_UYVY, 32, 8, 80},
        {V4L2_PIX_FMT_NV12, 33, 7, 40},  {V4L2_PIX_FMT_NV21, 32, 8, 0},
        {V4L2_PIX_FMT_YUV420, 33, 7, 0}, {V4L2_PIX_FMT_YVU420, 32, 9, 48},
        {V4L2_PIX_FMT_RGB24, 31, 5, 0},  {V4L2_PIX_FMT_XBGR32, 31, 5, 130},
        {V4L2_PIX_FMT_YUYV, 16, 4, 1},  // a line shorter than its pixels is taken as packed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.format << std::dec << " " << c.width << "x"
                                        << c.height << " / " << c.bytesPerLine);
        FrameConverter conv;
        ASSERT_TRUE(conv.Prepare({c.format, c.width, c.height, c.bytesPerLine, 0, 0, 0}));
        // The converter's own minimum is put to the test from both sides. If it were too small,
        // converting the exact buffer would run into the guard page; with one byte less the frame
        // has to be refused.
        const std::size_t need = conv.MinimumBytes();
        std::vector<std::uint8_t> dst(std::size_t(c.width) * c.height * 4);
        Guarded exact(need);
        EXPECT_EQ(conv.Convert(exact.data(), need, dst.data(), c.width * 4), ConvertStatus::Ok);
        // The refusal has to come from the size alone, before the pixels are read: touching the
        // missing last byte would crash here.
        Guarded shorter(need - 1);
        EXPECT_EQ(conv.Convert(shorter.data(), need - 1, dst.data(), c.width * 4),
                  ConvertStatus::TooShort);
    }
}

TEST(FrameConvert, FormatsAndSizesItCannotTakeAreRefused) {
    FrameConverter conv;
    EXPECT_FALSE(conv.Prepare({V4L2_PIX_FMT_SGRBG8, 64, 48, 64, 0, 0, 0}));
    EXPECT_FALSE(conv.Prepare({V4L2_PIX_FMT_H264, 64, 48, 0, 0, 0, 0}));
    EXPECT_FALSE(conv.Prepare({V4L2_PIX_FMT_YUYV, 0, 48, 0, 0, 0, 0}));
    // One past the largest side, with a valid format and width, so the height is the one reason
    // left to refuse it.
    EXPECT_FALSE(conv.Prepare({V4L2_PIX_FMT_YUYV, 64, FrameConverter::kMaxSide + 1, 0, 0, 0, 0}));
    std::uint8_t byte = 0;
    // The Prepare calls so far have all failed, so the converter still has no layout and must turn
    // down even a valid pointer and size.
    EXPECT_EQ(conv.Convert(&byte, 1, &byte, 4), ConvertStatus::TooShort)
        << "nothing is converted without a layout";
}

}  // namespace
