// Frame conversion with libyuv (YUV and RGB formats) and TurboJPEG (MJPEG), the colour matrix
// and range chosen by V4L2's rules for the format's colour fields.
#include "platform/media/camera/v4l2/FrameConvert.h"

#include <libyuv.h>
#include <libyuv/row.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <linux/videodev2.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <new>

namespace platform::camera {
namespace {

// The 32-bit RGB formats: where blue, green and red sit in each pixel's four bytes.
struct Rgb32 {
    std::uint32_t fourcc;
    int b, g, r;
};
constexpr Rgb32 kRgb32[] = {
    {V4L2_PIX_FMT_BGR32, 0, 1, 2},  {V4L2_PIX_FMT_ABGR32, 0, 1, 2}, {V4L2_PIX_FMT_XBGR32, 0, 1, 2},
    {V4L2_PIX_FMT_RGB32, 3, 2, 1},  {V4L2_PIX_FMT_ARGB32, 3, 2, 1}, {V4L2_PIX_FMT_XRGB32, 3, 2, 1},
    {V4L2_PIX_FMT_RGBA32, 2, 1, 0}, {V4L2_PIX_FMT_RGBX32, 2, 1, 0}, {V4L2_PIX_FMT_BGRA32, 1, 2, 3},
    {V4L2_PIX_FMT_BGRX32, 1, 2, 3},
};

const Rgb32* FindRgb32(std::uint32_t fourcc) {
    for (const Rgb32& f : kRgb32)
        if (f.fourcc == fourcc) return &f;
    return nullptr;
}

// Packed 4:2:2, two pixels in four bytes: Y0 Cb Y1 Cr in some order.
bool IsPackedYuv(std::uint32_t f) {
    return f == V4L2_PIX_FMT_YUYV || f == V4L2_PIX_FMT_UYVY || f == V4L2_PIX_FMT_YVYU ||
           f == V4L2_PIX_FMT_VYUY;
}
// Those whose chroma comes Cr first.
bool CrFirst(std::uint32_t f) {
    return f == V4L2_PIX_FMT_YVYU || f == V4L2_PIX_FMT_VYUY || f == V4L2_PIX_FMT_NV21 ||
           f == V4L2_PIX_FMT_NV61 || f == V4L2_PIX_FMT_YVU420;
}
// A luma plane and an interleaved chroma plane, 4:2:0 or 4:2:2.
bool IsSemiPlanar(std::uint32_t f) {
    return f == V4L2_PIX_FMT_NV12 || f == V4L2_PIX_FMT_NV21 || f == V4L2_PIX_FMT_NV16 ||
           f == V4L2_PIX_FMT_NV61;
}
// Three planes, 4:2:0 or 4:2:2, the chroma planes' rows half as long as the luma's.
bool IsPlanar(std::uint32_t f) {
    return f == V4L2_PIX_FMT_YUV420 || f == V4L2_PIX_FMT_YVU420 || f == V4L2_PIX_FMT_YUV422P;
}
bool Is422(std::uint32_t f) {
    return IsPackedYuv(f) || f == V4L2_PIX_FMT_NV16 || f == V4L2_PIX_FMT_NV61 ||
           f == V4L2_PIX_FMT_YUV422P;
}
bool IsYuv(std::uint32_t f) {
    return IsPackedYuv(f) || IsSemiPlanar(f) || IsPlanar(f);
}
// Luma alone: 8 bits, or 10 or 16 bits in little-endian 16-bit words.
bool IsGrey(std::uint32_t f) {
    return f == V4L2_PIX_FMT_GREY || f == V4L2_PIX_FMT_Y10 || f == V4L2_PIX_FMT_Y16;
}
bool IsRgb24(std::uint32_t f) {
    return f == V4L2_PIX_FMT_RGB24 || f == V4L2_PIX_FMT_BGR24;
}
bool IsRgb(std::uint32_t f) {
    return IsRgb24(f) || f == V4L2_PIX_FMT_RGB565 || FindRgb32(f);
}
// Bytes per pixel of the formats that are converted whole and then scaled.
std::size_t PixelBytes(std::uint32_t f) {
    if (IsRgb24(f)) return 3;
    if (f == V4L2_PIX_FMT_RGB565 || f == V4L2_PIX_FMT_Y10 || f == V4L2_PIX_FMT_Y16) return 2;
    if (f == V4L2_PIX_FMT_GREY) return 1;
    return 4;
}

// Limited-range R'G'B' (16 to 235) stretched to full range, as a libyuv colour table.
const std::array<std::uint8_t, 256 * 4>& LimitedToFull() {
    static const auto table = [] {
        std::array<std::uint8_t, 256 * 4> t{};
        for (int v = 0; v < 256; ++v) {
            int full = std::clamp(((v - 16) * 255 * 2 + 219) / (219 * 2), 0, 255);
            for (int c = 0; c < 4; ++c) t[v * 4 + c] = std::uint8_t(full);
        }
        return t;
    }();
    return table;
}

// The luma and chroma weights of each Y'CbCr encoding V4L2 names.
struct Weights {
    double kr, kb;
};
Weights WeightsOf(YuvMatrix m) {
    switch (m) {
        case YuvMatrix::Bt709:
            return {0.2126, 0.0722};
        case YuvMatrix::Bt2020:
            return {0.2627, 0.0593};
        case YuvMatrix::Smpte240m:
            return {0.212, 0.087};
        case YuvMatrix::Bt601:
            break;
    }
    return {0.299, 0.114};
}

// libyuv's conversion constants for full-range Y'CbCr with the given weights, laid out as its
// own (row.h) for this processor: each chroma coefficient in 1/64ths, luma at unit gain. The
// full-range coefficients all fit the 8 bits libyuv gives them, the limited-range ones do not.
void MakeFullRangeConstants(YuvMatrix m, libyuv::YuvConstants& k) {
    const Weights w = WeightsOf(m);
    const double kg = 1 - w.kr - w.kb;
    auto q = [](double v) { return std::uint8_t(std::lround(v * 64)); };
    const std::uint8_t ub = q(2 * (1 - w.kb)), vr = q(2 * (1 - w.kr));
    const std::uint8_t ug = q(2 * (1 - w.kb) * w.kb / kg), vg = q(2 * (1 - w.kr) * w.kr / kg);
    // Luma's gain and bias as libyuv's own full-range tables have them.
    const std::int16_t yg = libyuv::kYuvJPEGConstants.kYToRgb[0];
    const std::int16_t yb = libyuv::kYuvJPEGConstants.kYBiasToRgb[0];
    for (std::size_t i = 0; i < sizeof k.kUVToB; i += 2) {
        k.kUVToB[i] = ub, k.kUVToB[i + 1] = 0;
        k.kUVToG[i] = ug, k.kUVToG[i + 1] = vg;
        k.kUVToR[i] = 0, k.kUVToR[i + 1] = vr;
    }
    for (std::size_t i = 0; i < std::size(k.kYToRgb); ++i) k.kYToRgb[i] = yg;
    for (std::size_t i = 0; i < std::size(k.kYBiasToRgb); ++i) k.kYBiasToRgb[i] = yb;
}

// Limited-range samples stretched to full range: luma (16..235) and chroma (16..240 about 128)
// by 255/219 and 255/224 in 1/128ths (149 and 146: within a quarter level of exact at the ends),
// rounded and clamped. Sixteen samples at a time with SSE2, which every x86-64 processor has.
struct Stretch {
    bool chroma;

    static constexpr int kLumaGain = 149, kChromaGain = 146;
    std::uint8_t One(std::uint8_t v) const {
        const int r = chroma ? (((v - 128) * kChromaGain + 64) >> 7) + 128
                             : ((std::max(v - 16, 0) * kLumaGain + 64) >> 7);
        return std::uint8_t(std::clamp(r, 0, 255));
    }
    void Row(const std::uint8_t* s, std::uint8_t* d, int n) const {
        int i = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128(), round = _mm_set1_epi16(64);
        if (chroma) {
            const __m128i gain = _mm_set1_epi16(kChromaGain), mid = _mm_set1_epi16(128);
            const __m128i flip = _mm_set1_epi8(char(0x80));
            for (; i + 16 <= n; i += 16) {
                // Centred on 0 as signed bytes, widened with their sign.
                const __m128i v =
                    _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)), flip);
                __m128i lo = _mm_srai_epi16(_mm_unpacklo_epi8(zero, v), 8);
                __m128i hi = _mm_srai_epi16(_mm_unpackhi_epi8(zero, v), 8);
                lo = _mm_add_epi16(
                    _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(lo, gain), round), 7), mid);
                hi = _mm_add_epi16(
                    _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(hi, gain), round), 7), mid);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(lo, hi));
            }
        } else {
            const __m128i gain = _mm_set1_epi16(kLumaGain), black = _mm_set1_epi8(16);
            for (; i + 16 <= n; i += 16) {
                // Black and below to 0; the products stay within 16 bits unsigned.
                const __m128i v =
                    _mm_subs_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)), black);
                __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
                lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(lo, gain), round), 7);
                hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(hi, gain), round), 7);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(lo, hi));
            }
        }
#endif
        for (; i < n; ++i) d[i] = One(s[i]);
    }
    void Plane(const std::uint8_t* s, int sstride, std::uint8_t* d, int dstride, int width,
               int height) const {
        for (int y = 0; y < height; ++y, s += sstride, d += dstride) Row(s, d, width);
    }
};

// A 32-bit RGB frame copied to B, G, R, A order, opaque whatever its fourth byte says.
void CopyRgb32(const Rgb32& f, const std::uint8_t* src, std::size_t srcStride, std::uint8_t* dst,
               std::size_t dstStride, std::uint32_t w, std::uint32_t h) {
    for (std::uint32_t y = 0; y < h; ++y, src += srcStride, dst += dstStride) {
        const std::uint8_t* s = src;
        std::uint8_t* d = dst;
        for (std::uint32_t x = 0; x < w; ++x, s += 4, d += 4)
            d[0] = s[f.b], d[1] = s[f.g], d[2] = s[f.r], d[3] = 255;
    }
}

}  // namespace

// YUV planes as libyuv takes them: 4:2:2 planar, 4:2:0 planar, or 4:2:0 with interleaved
// chroma (`u` the interleaved plane, in the frame's own order).
struct FrameConverter::Planes {
    enum Kind { I422, I420, Nv12, Nv21 } kind;
    std::uint8_t* y;
    std::uint8_t* u;
    std::uint8_t* v;
    int yStride, uStride, vStride;
    int width, height;

    int ChromaWidth() const { return (width + 1) / 2; }
    int ChromaHeight() const { return kind == I422 ? height : (height + 1) / 2; }
    // Bytes that planes of this kind and size take, packed.
    static std::size_t Bytes(Kind kind, std::size_t w, std::size_t h) {
        const std::size_t cw = (w + 1) / 2, ch = kind == I422 ? h : (h + 1) / 2;
        return w * h + 2 * cw * ch;
    }
    // Packed planes of this kind and size laid out in `at`.
    static Planes At(Kind kind, std::uint8_t* at, int w, int h) {
        Planes p{kind, at, nullptr, nullptr, w, 0, 0, w, h};
        const int cw = p.ChromaWidth(), ch = p.ChromaHeight();
        p.u = at + std::size_t(w) * h;
        if (kind == Nv12 || kind == Nv21) {
            p.uStride = 2 * cw;
        } else {
            p.uStride = p.vStride = cw;
            p.v = p.u + std::size_t(cw) * ch;
        }
        return p;
    }
};

FrameConverter::FrameConverter() {
    static_assert(sizeof(libyuv::YuvConstants) <= sizeof m_constants);
    new (m_constants) libyuv::YuvConstants{};
}

FrameConverter::~FrameConverter() {
    if (m_jpeg) tjDestroy(static_cast<tjhandle>(m_jpeg));
}

bool FrameConverter::CanConvert(std::uint32_t f) {
    return IsYuv(f) || IsGrey(f) || IsRgb(f) || IsCompressed(f);
}

bool FrameConverter::IsCompressed(std::uint32_t f) {
    return f == V4L2_PIX_FMT_MJPEG || f == V4L2_PIX_FMT_JPEG;
}

bool FrameConverter::Prepare(const SourceLayout& layout) {
    m_prepared = false;
    const std::uint32_t f = layout.pixelFormat, w = layout.width, h = layout.height;
    if (!CanConvert(f) || w == 0 || h == 0 || w > kMaxSide || h > kMaxSide) return false;
    m_layout = layout;
    const std::size_t cw = (std::size_t(w) + 1) / 2, ch = (std::size_t(h) + 1) / 2;
    const std::size_t given = layout.bytesPerLine;
    // A line longer than a whole 32-bit frame of the largest size is no line.
    if (given > std::size_t(kMaxSide) * 8) return false;

    if (IsCompressed(f)) {
        m_stride = 0;
        m_minimum = 1;
        if (!m_jpeg) m_jpeg = tjInitDecompress();
        if (!m_jpeg) return false;
    } else if (IsPackedYuv(f)) {
        const std::size_t row = 4 * cw;
        m_stride = std::max(given, row);
        m_minimum = m_stride * (h - 1) + row;
    } else if (IsSemiPlanar(f)) {
        const std::size_t rows = Is422(f) ? h : ch;
        m_stride = std::max(given, 2 * cw);
        m_minimum = m_stride * h + m_stride * (rows - 1) + 2 * cw;
    } else if (IsPlanar(f)) {
        const std::size_t rows = Is422(f) ? h : ch;
        m_stride = std::max(given, 2 * cw) & ~std::size_t(1);
        const std::size_t cstride = m_stride / 2;
        m_minimum = m_stride * h + cstride * rows + cstride * (rows - 1) + cw;
    } else {
        const std::size_t row = std::size_t(w) * PixelBytes(f);
        m_stride = std::max(given, row);
        if (PixelBytes(f) == 2) m_stride &= ~std::size_t(1);  // whole 16-bit words
        m_minimum = m_stride * (h - 1) + row;
    }

    // V4L2's defaults: a colour space left open is SMPTE 170M (BT.601) for standard definition
    // and Rec. 709 for HD; the encoding follows the colour space; R'G'B' and JPEG are full
    // range, other Y'CbCr limited.
    std::uint32_t cs = layout.colorspace;
    if (cs == V4L2_COLORSPACE_DEFAULT)
        cs = h >= 720 ? V4L2_COLORSPACE_REC709 : V4L2_COLORSPACE_SMPTE170M;
    std::uint32_t enc = layout.ycbcrEnc;
    if (enc == V4L2_YCBCR_ENC_DEFAULT) enc = V4L2_MAP_YCBCR_ENC_DEFAULT(cs);
    std::uint32_t quant = layout.quantization;
    if (quant == V4L2_QUANTIZATION_DEFAULT)
        quant = V4L2_MAP_QUANTIZATION_DEFAULT(IsRgb(f), cs, enc);
    // xvYCC is limited range by its definition, whatever the field says: its samples go past
    // 16..235 only for colours outside the gamut.
    if (!IsRgb(f) && (enc == V4L2_YCBCR_ENC_XV601 || enc == V4L2_YCBCR_ENC_XV709))
        quant = V4L2_QUANTIZATION_LIM_RANGE;
    m_fullRange = quant != V4L2_QUANTIZATION_LIM_RANGE;
    m_constantLuminance = enc == V4L2_YCBCR_ENC_BT2020_CONST_LUM;
    switch (enc) {
        case V4L2_YCBCR_ENC_709:
        case V4L2_YCBCR_ENC_XV709:
            m_matrix = YuvMatrix::Bt709;
            break;
        case V4L2_YCBCR_ENC_SMPTE240M:
            m_matrix = YuvMatrix::Smpte240m;
            break;
        case V4L2_YCBCR_ENC_BT2020:
        case V4L2_YCBCR_ENC_BT2020_CONST_LUM:
            m_matrix = YuvMatrix::Bt2020;
            break;
        default:  // BT.601 and xvYCC 601
            m_matrix = YuvMatrix::Bt601;
            break;
    }
    MakeFullRangeConstants(m_matrix,
                           *std::launder(reinterpret_cast<libyuv::YuvConstants*>(m_constants)));

    // Scratch: packed YUV is split into 4:2:2 planes, other YUV is copied only to stretch its
    // range; a smaller picture's planes come after the frame's. RGB and MJPEG that are shown
    // smaller are converted at (or decoded near) their own size first.
    if (IsYuv(f)) {
        const auto kind = Is422(f) ? Planes::I422 : Planes::I420;
        m_scratch.resize(Planes::Bytes(kind, w, h));
        m_small.resize(Planes::Bytes(kind, w, h));
    } else {
        m_scratch.resize(std::size_t(w) * h * 4);
        // Grey is made 8-bit full-range luma here first.
        if (IsGrey(f))
            m_small.resize(std::size_t(w) * h);
        else
            m_small = {};
    }
    m_whole = {};
    m_prepared = true;
    return true;
}

ConvertStatus FrameConverter::Check(const std::uint8_t* src, std::size_t bytes) const {
    if (!m_prepared || !src || bytes < m_minimum) return ConvertStatus::TooShort;
    if (!IsCompressed(m_layout.pixelFormat)) return ConvertStatus::Ok;
    if (bytes < 4 || src[0] != 0xFF || src[1] != 0xD8 || bytes > 0x7FFFFFFF)
        return ConvertStatus::Corrupt;
    auto* tj = static_cast<tjhandle>(m_jpeg);
    int w = 0, h = 0, subsampling = 0, colours = 0;
    if (tjDecompressHeader3(tj, src, static_cast<unsigned long>(bytes), &w, &h, &subsampling,
                            &colours) != 0 &&
        tjGetErrorCode(tj) != TJERR_WARNING)
        return ConvertStatus::Corrupt;
    if (std::uint32_t(w) != m_layout.width || std::uint32_t(h) != m_layout.height)
        return ConvertStatus::Corrupt;
    // The end marker, after which devices may pad the buffer with zeros.
    std::size_t end = bytes;
    while (end > 2 && src[end - 1] == 0) --end;
    return src[end - 2] == 0xFF && src[end - 1] == 0xD9 ? ConvertStatus::Ok
                                                        : ConvertStatus::Corrupt;
}

ConvertStatus FrameConverter::Convert(const std::uint8_t* src, std::size_t bytes, std::uint8_t* dst,
                                      std::size_t dstStride) {
    return ConvertScaled(src, bytes, dst, dstStride, m_layout.width, m_layout.height);
}

ConvertStatus FrameConverter::ConvertScaled(const std::uint8_t* src, std::size_t bytes,
                                            std::uint8_t* dst, std::size_t dstStride,
                                            std::uint32_t width, std::uint32_t height) {
    if (!m_prepared || !src || bytes < m_minimum) return ConvertStatus::TooShort;
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide)
        return ConvertStatus::TooShort;
    const std::uint32_t f = m_layout.pixelFormat;
    if (width > m_layout.width || height > m_layout.height) {
        // A picture larger than the frame (a small camera in a large window): the whole
        // frame, scaled up.
        const std::size_t stride = std::size_t(m_layout.width) * 4;
        if (m_whole.empty()) m_whole.resize(stride * m_layout.height);
        ConvertStatus s =
            ConvertScaled(src, bytes, m_whole.data(), stride, m_layout.width, m_layout.height);
        if (s != ConvertStatus::Ok) return s;
        return libyuv::ARGBScale(m_whole.data(), int(stride), int(m_layout.width),
                                 int(m_layout.height), dst, int(dstStride), int(width), int(height),
                                 libyuv::kFilterNone) == 0
                   ? ConvertStatus::Ok
                   : ConvertStatus::Corrupt;
    }
    if (IsCompressed(f)) return DecodeJpeg(src, bytes, dst, dstStride, width, height);
    if (IsYuv(f)) return ConvertYuv(src, dst, dstStride, width, height);
    const bool whole = width == m_layout.width && height == m_layout.height;
    std::uint8_t* full = whole ? dst : m_scratch.data();
    const std::size_t fullStride = whole ? dstStride : std::size_t(m_layout.width) * 4;
    ConvertStatus s = ConvertRgb(src, full, fullStride);
    if (s != ConvertStatus::Ok || whole) return s;
    return libyuv::ARGBScale(full, int(fullStride), int(m_layout.width), int(m_layout.height), dst,
                             int(dstStride), int(width), int(height), libyuv::kFilterNone) == 0
               ? ConvertStatus::Ok
               : ConvertStatus::Corrupt;
}

ConvertStatus FrameConverter::ConvertRgb(const std::uint8_t* src, std::uint8_t* dst,
                                         std::size_t dstStride) {
    const std::uint32_t f = m_layout.pixelFormat;
    const int w = int(m_layout.width), h = int(m_layout.height);
    const int stride = int(m_stride), out = int(dstStride);
    int r = 0;
    if (IsGrey(f)) {
        // 8-bit luma, stretched to full range when limited, then copied to each colour.
        const std::uint8_t* y = src;
        int yStride = stride;
        if (f != V4L2_PIX_FMT_GREY) {
            libyuv::Convert16To8Plane(reinterpret_cast<const std::uint16_t*>(src), stride / 2,
                                      m_small.data(), w, f == V4L2_PIX_FMT_Y10 ? 16384 : 256, w, h);
            y = m_small.data(), yStride = w;
        }
        if (!m_fullRange) {
            Stretch{false}.Plane(y, yStride, m_small.data(), w, w, h);
            y = m_small.data(), yStride = w;
        }
        return libyuv::J400ToARGB(y, yStride, dst, out, w, h) == 0 ? ConvertStatus::Ok
                                                                   : ConvertStatus::Corrupt;
    }
    if (f == V4L2_PIX_FMT_RGB24) {
        r = libyuv::RAWToARGB(src, stride, dst, out, w, h);  // libyuv's RAW is R, G, B in memory
    } else if (f == V4L2_PIX_FMT_BGR24) {
        r = libyuv::RGB24ToARGB(src, stride, dst, out, w, h);  // and its RGB24 is B, G, R
    } else if (f == V4L2_PIX_FMT_RGB565) {
        r = libyuv::RGB565ToARGB(src, stride, dst, out, w, h);  // little-endian, blue lowest
    } else if (const Rgb32* rgb32 = FindRgb32(f)) {
        CopyRgb32(*rgb32, src, m_stride, dst, dstStride, m_layout.width, m_layout.height);
    }
    if (r != 0) return ConvertStatus::Corrupt;
    if (!m_fullRange) libyuv::RGBColorTable(dst, out, LimitedToFull().data(), 0, 0, w, h);
    return ConvertStatus::Ok;
}

// The frame's planes, scaled to the picture when it is smaller and stretched to full range
// when they are limited, then through the matrix. Each step that copies writes scratch, and
// the steps after it work there in place.
ConvertStatus FrameConverter::ConvertYuv(const std::uint8_t* src, std::uint8_t* dst,
                                         std::size_t dstStride, std::uint32_t width,
                                         std::uint32_t height) {
    const std::uint32_t f = m_layout.pixelFormat;
    const int w = int(m_layout.width), h = int(m_layout.height), stride = int(m_stride);
    auto* in = const_cast<std::uint8_t*>(src);  // only read: scratch planes are written
    bool own = false;                           // whether the planes are scratch
    Planes p{};
    if (IsPackedYuv(f)) {
        p = Planes::At(Planes::I422, m_scratch.data(), w, h);
        own = true;
        const bool lumaFirst = f == V4L2_PIX_FMT_YUYV || f == V4L2_PIX_FMT_YVYU;
        const int r = lumaFirst ? libyuv::YUY2ToI422(src, stride, p.y, p.yStride, p.u, p.uStride,
                                                     p.v, p.vStride, w, h)
                                : libyuv::UYVYToI422(src, stride, p.y, p.yStride, p.u, p.uStride,
                                                     p.v, p.vStride, w, h);
        // Cr first: the same split, its planes named the other way round.
        if (CrFirst(f)) std::swap(p.u, p.v);
        if (r != 0) return ConvertStatus::Corrupt;
    } else if (IsSemiPlanar(f) && Is422(f)) {
        // 4:2:2 with interleaved chroma: the chroma split into planes beside the frame's luma.
        Planes split = Planes::At(Planes::I422, m_scratch.data(), w, h);
        p = {Planes::I422, in, split.u, split.v, stride, split.uStride, split.vStride, w, h};
        if (CrFirst(f)) std::swap(p.u, p.v);
        libyuv::SplitUVPlane(in + m_stride * h, stride, p.u, p.uStride, p.v, p.vStride,
                             p.ChromaWidth(), h);
        if (CrFirst(f)) std::swap(p.u, p.v);
        own = false;  // the luma is the frame's
    } else if (IsSemiPlanar(f)) {
        p = {f == V4L2_PIX_FMT_NV12 ? Planes::Nv12 : Planes::Nv21,
             in,
             in + m_stride * h,
             nullptr,
             stride,
             stride,
             0,
             w,
             h};
    } else {
        const int cstride = stride / 2;
        const int rows = Is422(f) ? h : (h + 1) / 2;
        std::uint8_t* first = in + m_stride * h;
        std::uint8_t* second = first + std::size_t(cstride) * rows;
        if (CrFirst(f)) std::swap(first, second);
        p = {Is422(f) ? Planes::I422 : Planes::I420,
             in,
             first,
             second,
             stride,
             cstride,
             cstride,
             w,
             h};
    }

    if (int(width) != w || int(height) != h) {
        Planes s = Planes::At(p.kind, m_small.data(), int(width), int(height));
        int r = 0;
        if (p.kind == Planes::I422)
            r = libyuv::I422Scale(p.y, p.yStride, p.u, p.uStride, p.v, p.vStride, w, h, s.y,
                                  s.yStride, s.u, s.uStride, s.v, s.vStride, s.width, s.height,
                                  libyuv::kFilterNone);
        else if (p.kind == Planes::I420)
            r = libyuv::I420Scale(p.y, p.yStride, p.u, p.uStride, p.v, p.vStride, w, h, s.y,
                                  s.yStride, s.u, s.uStride, s.v, s.vStride, s.width, s.height,
                                  libyuv::kFilterNone);
        else {
            // Interleaved chroma is split first (a quarter of the luma's bytes): libyuv's own
            // scaler for it repeats samples when it halves them by nearest sample.
            Planes split = Planes::At(Planes::I420, m_scratch.data(), w, h);
            if (p.kind == Planes::Nv21) std::swap(split.u, split.v);
            libyuv::SplitUVPlane(p.u, p.uStride, split.u, split.uStride, split.v, split.vStride,
                                 split.ChromaWidth(), split.ChromaHeight());
            if (p.kind == Planes::Nv21) std::swap(split.u, split.v);
            s = Planes::At(Planes::I420, m_small.data(), int(width), int(height));
            r = libyuv::I420Scale(p.y, p.yStride, split.u, split.uStride, split.v, split.vStride, w,
                                  h, s.y, s.yStride, s.u, s.uStride, s.v, s.vStride, s.width,
                                  s.height, libyuv::kFilterNone);
        }
        if (r != 0) return ConvertStatus::Corrupt;
        p = s;
        own = true;
    }

    if (!m_fullRange) {
        const int cw = p.ChromaWidth(), ch = p.ChromaHeight();
        const int chromaBytes = p.kind == Planes::Nv12 || p.kind == Planes::Nv21 ? 2 * cw : cw;
        // In place in scratch, or from the frame into scratch.
        Planes s = own ? p : Planes::At(p.kind, m_scratch.data(), p.width, p.height);
        const Stretch luma{false}, chroma{true};
        luma.Plane(p.y, p.yStride, s.y, s.yStride, p.width, p.height);
        chroma.Plane(p.u, p.uStride, s.u, s.uStride, chromaBytes, ch);
        if (p.v) chroma.Plane(p.v, p.vStride, s.v, s.vStride, chromaBytes, ch);
        p = s;
    }

    const auto* k = std::launder(reinterpret_cast<const libyuv::YuvConstants*>(m_constants));
    const int out = int(dstStride);
    int r = 0;
    switch (p.kind) {
        case Planes::I422:
            r = libyuv::I422ToARGBMatrix(p.y, p.yStride, p.u, p.uStride, p.v, p.vStride, dst, out,
                                         k, p.width, p.height);
            break;
        case Planes::I420:
            r = libyuv::I420ToARGBMatrix(p.y, p.yStride, p.u, p.uStride, p.v, p.vStride, dst, out,
                                         k, p.width, p.height);
            break;
        case Planes::Nv12:
            r = libyuv::NV12ToARGBMatrix(p.y, p.yStride, p.u, p.uStride, dst, out, k, p.width,
                                         p.height);
            break;
        case Planes::Nv21:
            r = libyuv::NV21ToARGBMatrix(p.y, p.yStride, p.u, p.uStride, dst, out, k, p.width,
                                         p.height);
            break;
    }
    return r == 0 ? ConvertStatus::Ok : ConvertStatus::Corrupt;
}

// Decodes at the smallest of TurboJPEG's reduced sizes that covers the picture (the frame's own
// size for a still), straight into the picture when that is its size. A frame of another size,
// a truncated one or one the decoder had to patch up is corrupt; stray bytes between markers,
// which many webcams send in every frame, are not.
ConvertStatus FrameConverter::DecodeJpeg(const std::uint8_t* src, std::size_t bytes,
                                         std::uint8_t* dst, std::size_t dstStride,
                                         std::uint32_t width, std::uint32_t height) {
    auto* tj = static_cast<tjhandle>(m_jpeg);
    if (bytes < 4 || src[0] != 0xFF || src[1] != 0xD8 || bytes > 0x7FFFFFFF)
        return ConvertStatus::Corrupt;
    auto tolerable = [tj] {
        return tjGetErrorCode(tj) == TJERR_WARNING &&
               std::strstr(tjGetErrorStr2(tj), "extraneous bytes") != nullptr;
    };
    int w = 0, h = 0, subsampling = 0, colours = 0;
    if (tjDecompressHeader3(tj, src, static_cast<unsigned long>(bytes), &w, &h, &subsampling,
                            &colours) != 0 &&
        !tolerable())
        return ConvertStatus::Corrupt;
    if (std::uint32_t(w) != m_layout.width || std::uint32_t(h) != m_layout.height)
        return ConvertStatus::Corrupt;

    // A half, a quarter or an eighth: the decoder's reduced inverse DCTs that have SIMD code
    // (its other eighths are plain C and cost nearly a whole decode).
    int sw = w, sh = h;
    for (int denom : {2, 4, 8}) {
        const tjscalingfactor sf{1, denom};
        const int fw = TJSCALED(w, sf), fh = TJSCALED(h, sf);
        if (fw < int(width) || fh < int(height)) break;
        sw = fw, sh = fh;
    }
    const bool direct = sw == int(width) && sh == int(height);
    std::uint8_t* out = direct ? dst : m_scratch.data();
    const std::size_t outStride = direct ? dstStride : std::size_t(sw) * 4;
    if (tjDecompress2(tj, src, static_cast<unsigned long>(bytes), out, sw, int(outStride), sh,
                      TJPF_BGRA, 0) != 0 &&
        !tolerable())
        return ConvertStatus::Corrupt;
    if (direct) return ConvertStatus::Ok;
    return libyuv::ARGBScale(out, int(outStride), sw, sh, dst, int(dstStride), int(width),
                             int(height), libyuv::kFilterNone) == 0
               ? ConvertStatus::Ok
               : ConvertStatus::Corrupt;
}

}  // namespace platform::camera
