// Frame conversion with libyuv (YUV and RGB formats) and TurboJPEG (MJPEG), the colour matrix
// and range chosen by V4L2's rules for the format's colour fields.
#include "platform/media/camera/v4l2/FrameConvert.h"

#include <libyuv.h>
#include <linux/videodev2.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cstring>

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

bool IsPackedYuv(std::uint32_t f) {
    return f == V4L2_PIX_FMT_YUYV || f == V4L2_PIX_FMT_UYVY;
}
bool IsSemiPlanar(std::uint32_t f) {
    return f == V4L2_PIX_FMT_NV12 || f == V4L2_PIX_FMT_NV21;
}
bool IsPlanar(std::uint32_t f) {
    return f == V4L2_PIX_FMT_YUV420 || f == V4L2_PIX_FMT_YVU420;
}
bool IsRgb24(std::uint32_t f) {
    return f == V4L2_PIX_FMT_RGB24 || f == V4L2_PIX_FMT_BGR24;
}
bool IsRgb(std::uint32_t f) {
    return IsRgb24(f) || FindRgb32(f);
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

FrameConverter::FrameConverter() = default;

FrameConverter::~FrameConverter() {
    if (m_jpeg) tjDestroy(static_cast<tjhandle>(m_jpeg));
}

bool FrameConverter::CanConvert(std::uint32_t f) {
    return IsPackedYuv(f) || IsSemiPlanar(f) || IsPlanar(f) || IsRgb(f) || IsCompressed(f);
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
        m_stride = std::max(given, 2 * cw);
        m_minimum = m_stride * h + m_stride * (ch - 1) + 2 * cw;
    } else if (IsPlanar(f)) {
        m_stride = std::max(given, 2 * cw) & ~std::size_t(1);
        const std::size_t cstride = m_stride / 2;
        m_minimum = m_stride * h + cstride * ch + cstride * (ch - 1) + cw;
    } else {
        const std::size_t row = std::size_t(w) * (IsRgb24(f) ? 3 : 4);
        m_stride = std::max(given, row);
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
    m_fullRange = quant != V4L2_QUANTIZATION_LIM_RANGE;
    switch (enc) {
        case V4L2_YCBCR_ENC_709:
        case V4L2_YCBCR_ENC_XV709:
        case V4L2_YCBCR_ENC_SMPTE240M:
            m_matrix = YuvMatrix::Bt709;
            break;
        case V4L2_YCBCR_ENC_BT2020:
        case V4L2_YCBCR_ENC_BT2020_CONST_LUM:
            m_matrix = YuvMatrix::Bt2020;
            break;
        default:
            m_matrix = YuvMatrix::Bt601;
            break;
    }

    // libyuv reads packed 4:2:2 directly only with the BT.601 limited-range matrix; any other
    // goes through planar 4:2:2.
    if (IsPackedYuv(f) && (m_matrix != YuvMatrix::Bt601 || m_fullRange))
        m_planes.resize(std::size_t(w) * h + 2 * cw * h);
    else
        m_planes = {};
    m_prepared = true;
    return true;
}

const void* FrameConverter::Constants() const {
    switch (m_matrix) {
        case YuvMatrix::Bt709:
            return m_fullRange ? &libyuv::kYuvF709Constants : &libyuv::kYuvH709Constants;
        case YuvMatrix::Bt2020:
            return m_fullRange ? &libyuv::kYuvV2020Constants : &libyuv::kYuv2020Constants;
        case YuvMatrix::Bt601:
            break;
    }
    return m_fullRange ? &libyuv::kYuvJPEGConstants : &libyuv::kYuvI601Constants;
}

ConvertStatus FrameConverter::Convert(const std::uint8_t* src, std::size_t bytes, std::uint8_t* dst,
                                      std::size_t dstStride) {
    if (!m_prepared || !src || bytes < m_minimum) return ConvertStatus::TooShort;
    const std::uint32_t f = m_layout.pixelFormat;
    const int w = int(m_layout.width), h = int(m_layout.height);
    const int stride = int(m_stride), out = int(dstStride);
    const auto* k = static_cast<const libyuv::YuvConstants*>(Constants());
    int r = 0;

    if (IsCompressed(f)) return DecodeJpeg(src, bytes, dst, dstStride);
    if (IsPackedYuv(f)) {
        const bool yuyv = f == V4L2_PIX_FMT_YUYV;
        if (m_planes.empty()) {
            r = yuyv ? libyuv::YUY2ToARGB(src, stride, dst, out, w, h)
                     : libyuv::UYVYToARGB(src, stride, dst, out, w, h);
        } else {
            const int cw = (w + 1) / 2;
            std::uint8_t* py = m_planes.data();
            std::uint8_t* pu = py + std::size_t(w) * h;
            std::uint8_t* pv = pu + std::size_t(cw) * h;
            r = yuyv ? libyuv::YUY2ToI422(src, stride, py, w, pu, cw, pv, cw, w, h)
                     : libyuv::UYVYToI422(src, stride, py, w, pu, cw, pv, cw, w, h);
            if (r == 0) r = libyuv::I422ToARGBMatrix(py, w, pu, cw, pv, cw, dst, out, k, w, h);
        }
    } else if (IsSemiPlanar(f)) {
        const std::uint8_t* uv = src + m_stride * h;
        r = f == V4L2_PIX_FMT_NV12
                ? libyuv::NV12ToARGBMatrix(src, stride, uv, stride, dst, out, k, w, h)
                : libyuv::NV21ToARGBMatrix(src, stride, uv, stride, dst, out, k, w, h);
    } else if (IsPlanar(f)) {
        const int cstride = stride / 2;
        const std::uint8_t* first = src + m_stride * h;
        const std::uint8_t* second = first + std::size_t(cstride) * ((h + 1) / 2);
        if (f == V4L2_PIX_FMT_YVU420) std::swap(first, second);
        r = libyuv::I420ToARGBMatrix(src, stride, first, cstride, second, cstride, dst, out, k, w,
                                     h);
    } else if (f == V4L2_PIX_FMT_RGB24) {
        r = libyuv::RAWToARGB(src, stride, dst, out, w, h);  // libyuv's RAW is R, G, B in memory
    } else if (f == V4L2_PIX_FMT_BGR24) {
        r = libyuv::RGB24ToARGB(src, stride, dst, out, w, h);  // and its RGB24 is B, G, R
    } else if (const Rgb32* rgb32 = FindRgb32(f)) {
        CopyRgb32(*rgb32, src, m_stride, dst, dstStride, m_layout.width, m_layout.height);
    }
    if (r != 0) return ConvertStatus::Corrupt;
    if (IsRgb(f) && !m_fullRange)
        libyuv::RGBColorTable(dst, out, LimitedToFull().data(), 0, 0, w, h);
    return ConvertStatus::Ok;
}

// Decodes straight into the destination. A frame of another size, a truncated one or one
// the decoder had to patch up is corrupt; stray bytes between markers, which many webcams
// send in every frame, are not.
ConvertStatus FrameConverter::DecodeJpeg(const std::uint8_t* src, std::size_t bytes,
                                         std::uint8_t* dst, std::size_t dstStride) {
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
    if (tjDecompress2(tj, src, static_cast<unsigned long>(bytes), dst, w, int(dstStride), h,
                      TJPF_BGRA, 0) == 0 ||
        tolerable())
        return ConvertStatus::Ok;
    return ConvertStatus::Corrupt;
}

}  // namespace platform::camera
