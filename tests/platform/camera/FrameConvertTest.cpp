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
#include <vector>

#include "platform/media/camera/v4l2/FrameConvert.h"

using namespace platform::camera;

namespace {

struct Yuv {
    int y, u, v;
};

// A frame of one colour in a YUV pixel format, rows padded to `stride` bytes (first plane).
std::vector<std::uint8_t> SolidYuv(std::uint32_t format, int w, int h, int stride, Yuv c) {
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<std::uint8_t> f;
    switch (format) {
        case V4L2_PIX_FMT_YUYV:
        case V4L2_PIX_FMT_UYVY:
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
            const int cs = stride / 2;
            f.assign(std::size_t(stride) * h + 2 * std::size_t(cs) * ch, 0);
            for (int y = 0; y < h; ++y) std::fill_n(f.data() + y * stride, w, c.y);
            std::uint8_t* first = f.data() + std::size_t(stride) * h;
            std::uint8_t* second = first + std::size_t(cs) * ch;
            for (int y = 0; y < ch; ++y) {
                std::fill_n(first + y * cs, cw, format == V4L2_PIX_FMT_YUV420 ? c.u : c.v);
                std::fill_n(second + y * cs, cw, format == V4L2_PIX_FMT_YUV420 ? c.v : c.u);
            }
            break;
        }
    }
    return f;
}

struct Rgb {
    double r, g, b;
};

// The textbook conversion, to check the library's against.
Rgb Expected(Yuv c, double kr, double kb, bool full) {
    double y = full ? c.y : (c.y - 16) * 255.0 / 219;
    double u = full ? c.u - 128 : (c.u - 128) * 255.0 / 224;
    double v = full ? c.v - 128 : (c.v - 128) * 255.0 / 224;
    double r = y + 2 * (1 - kr) * v, b = y + 2 * (1 - kb) * u;
    double g = (y - kr * r - kb * b) / (1 - kr - kb);
    auto clamp = [](double x) { return std::clamp(x, 0.0, 255.0); };
    return {clamp(r), clamp(g), clamp(b)};
}

TEST(FrameConvert, YuvLevelsAndColoursFollowTheFormatsColourFields) {
    struct Matrix {
        double kr, kb;
    };
    constexpr Matrix k601{0.299, 0.114}, k709{0.2126, 0.0722}, k2020{0.2627, 0.0593};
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
        {"full range asked for", V4L2_COLORSPACE_SRGB, 0, V4L2_QUANTIZATION_FULL_RANGE, 48, k601,
         true},
        {"709 encoding in full range", V4L2_COLORSPACE_SRGB, V4L2_YCBCR_ENC_709,
         V4L2_QUANTIZATION_FULL_RANGE, 48, k709, true},
        {"BT.2020", V4L2_COLORSPACE_BT2020, 0, 0, 48, k2020, false},
    };
    const Yuv colours[] = {{16, 128, 128}, {180, 128, 128}, {235, 128, 128}, {81, 90, 240},
                           {145, 54, 34},  {41, 240, 110},  {128, 160, 96}};
    const std::uint32_t formats[] = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_UYVY,   V4L2_PIX_FMT_NV12,
                                     V4L2_PIX_FMT_NV21, V4L2_PIX_FMT_YUV420, V4L2_PIX_FMT_YVU420};
    const int w = 22;
    for (const Case& c : cases)
        for (std::uint32_t format : formats)
            for (Yuv colour : colours) {
                SCOPED_TRACE(testing::Message()
                             << c.name << ", format " << std::hex << format << std::dec << ", Y "
                             << colour.y << " U " << colour.u << " V " << colour.v);
                const int stride = (format == V4L2_PIX_FMT_YUYV || format == V4L2_PIX_FMT_UYVY)
                                       ? w * 2 + 8
                                       : w + 10;
                FrameConverter conv;
                SourceLayout layout{
                    format,       std::uint32_t(w), std::uint32_t(c.height), std::uint32_t(stride),
                    c.colorspace, c.ycbcrEnc,       c.quantization};
                ASSERT_TRUE(conv.Prepare(layout));
                EXPECT_EQ(conv.FullRange(), c.full);
                auto src = SolidYuv(format, w, c.height, stride, colour);
                std::vector<std::uint8_t> dst(std::size_t(w) * c.height * 4, 0);
                ASSERT_EQ(conv.Convert(src.data(), src.size(), dst.data(), w * 4),
                          ConvertStatus::Ok);
                Rgb want = Expected(colour, c.matrix.kr, c.matrix.kb, c.full);
                for (int i : {0, w / 2 * 4 + 4, int(dst.size()) - 4}) {
                    EXPECT_NEAR(dst[i + 2], want.r, 6.0) << "red at byte " << i;
                    EXPECT_NEAR(dst[i + 1], want.g, 6.0) << "green at byte " << i;
                    EXPECT_NEAR(dst[i + 0], want.b, 6.0) << "blue at byte " << i;
                    EXPECT_EQ(dst[i + 3], 255);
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
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(dst[c], 0) << "black, channel " << c;
        EXPECT_NEAR(dst[4 * 4 + c], 191, 1) << "75% white, channel " << c;
    }
}

TEST(FrameConvert, RgbFormatsInEveryByteOrderAndRange) {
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
    const int w = 5, h = 3, pad = 7;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.format << " q" << c.quantization);
        const int stride = w * c.bpp + pad;
        std::vector<std::uint8_t> src(std::size_t(stride) * (h - 1) + w * c.bpp);
        for (std::size_t i = 0; i < src.size(); ++i) src[i] = std::uint8_t(16 + (i * 37) % 220);
        FrameConverter conv;
        ASSERT_TRUE(conv.Prepare({c.format, w, h, std::uint32_t(stride), 0, 0, c.quantization}));
        std::vector<std::uint8_t> dst(w * h * 4);
        ASSERT_EQ(conv.Convert(src.data(), src.size(), dst.data(), w * 4), ConvertStatus::Ok);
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
    for (int y : {4, h - 5})
        for (int x : {4, w - 5})
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(dst[y * stride + x * 4 + c], picture[(y * w + x) * 4 + c], 12)
                    << x << "," << y << " channel " << c;

    struct Bad {
        const char* name;
        std::vector<std::uint8_t> data;
    } bad[] = {
        {"cut off halfway", {jpeg.begin(), jpeg.begin() + jpeg.size() / 2}},
        {"only the start marker", {0xFF, 0xD8, 0xFF, 0xD9}},
        {"not a JPEG", std::vector<std::uint8_t>(300, 0x5A)},
        {"another size", Jpeg(Quarters(32, 48), 32, 48)},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(conv.Convert(b.data.data(), b.data.size(), dst.data(), stride),
                  ConvertStatus::Corrupt);
    }
    // Stray bytes between markers, which some webcams send in every frame, are no fault.
    std::vector<std::uint8_t> stray = jpeg;
    const std::uint8_t marker[] = {0xFF, 0xDA};  // start of scan
    auto sos = std::search(stray.begin(), stray.end(), std::begin(marker), std::end(marker));
    ASSERT_NE(sos, stray.end());
    stray.insert(sos, {0x00, 0x00, 0x00});
    EXPECT_EQ(conv.Convert(stray.data(), stray.size(), dst.data(), stride), ConvertStatus::Ok);
}

// Bytes that end right before an inaccessible page: the libraries come prebuilt, so only a
// guard page shows a read past the end (as a crash).
class Guarded {
public:
    explicit Guarded(std::size_t size) {
        const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
        m_mapped = (size + page - 1) / page * page + page;
        void* base =
            mmap(nullptr, m_mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(base, MAP_FAILED);
        m_base = static_cast<std::uint8_t*>(base);
        EXPECT_EQ(mprotect(m_base + m_mapped - page, page, PROT_NONE), 0);
        m_data = m_base + (m_mapped - page - size);
        std::memset(m_data, 128, size);
    }
    ~Guarded() { munmap(m_base, m_mapped); }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;
    std::uint8_t* data() { return m_data; }

private:
    std::size_t m_mapped;
    std::uint8_t* m_base;
    std::uint8_t* m_data;
};

TEST(FrameConvert, AFrameShorterThanItsFormatNeedsIsRefusedAndNothingPastItsEndIsRead) {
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
        const std::size_t need = conv.MinimumBytes();
        std::vector<std::uint8_t> dst(std::size_t(c.width) * c.height * 4);
        Guarded exact(need);
        EXPECT_EQ(conv.Convert(exact.data(), need, dst.data(), c.width * 4), ConvertStatus::Ok);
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
    EXPECT_FALSE(conv.Prepare({V4L2_PIX_FMT_YUYV, 64, FrameConverter::kMaxSide + 1, 0, 0, 0, 0}));
    std::uint8_t byte = 0;
    EXPECT_EQ(conv.Convert(&byte, 1, &byte, 4), ConvertStatus::TooShort)
        << "nothing is converted without a layout";
}

}  // namespace
