// Turns one V4L2 frame (YUV, RGB or MJPEG) into a 32-bit BGRA picture of its own size or smaller,
// with the colour matrix and range the format's colour fields name; never reads past the
// frame's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::camera {

// A frame as the device describes it after VIDIOC_S_FMT. The colour fields hold the V4L2 values
// (0 is "default": the driver left it to V4L2's default rules).
struct SourceLayout {
    std::uint32_t pixelFormat = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bytesPerLine = 0;  // of the first plane; 0 or too small: packed rows
    std::uint32_t colorspace = 0;
    std::uint32_t ycbcrEnc = 0;
    std::uint32_t quantization = 0;
};

enum class ConvertStatus {
    Ok,
    TooShort,  // fewer bytes than the format needs
    Corrupt,   // compressed data that does not decode to a whole picture of the right size
};

// The colour matrix a YUV frame is decoded with.
enum class YuvMatrix { Bt601, Bt709, Bt2020, Smpte240m };

class FrameConverter {
public:
    // The largest side accepted; a bound on what a broken driver can make us allocate.
    static constexpr std::uint32_t kMaxSide = 16384;

    FrameConverter();
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // True for the pixel formats Convert handles itself.
    static bool CanConvert(std::uint32_t pixelFormat);
    static bool IsCompressed(std::uint32_t pixelFormat);

    // Takes a layout and prepares for it (scratch planes, the JPEG decoder); false when the
    // format is not one of ours or the size is out of bounds. Allocates only here.
    bool Prepare(const SourceLayout& layout);
    // The fewest bytes a frame of the prepared layout can have (1 for compressed formats).
    std::size_t MinimumBytes() const { return m_minimum; }
    // Converts `bytes` bytes at `src` into `dst` (width x height BGRA pixels, rows `dstStride`
    // bytes apart). On a failure `dst` may hold a partial picture that must not be shown.
    ConvertStatus Convert(const std::uint8_t* src, std::size_t bytes, std::uint8_t* dst,
                          std::size_t dstStride);
    // Whether a frame can be handed on to be converted later: long enough and, for MJPEG, a
    // picture of the layout's size that ends (a frame cut short by the device has no end
    // marker). Corrupt data in between shows only when it is decoded.
    ConvertStatus Check(const std::uint8_t* src, std::size_t bytes) const;
    // The same frame as a picture of `width` x `height` (the frame's own size is Convert), by
    // nearest sample. A smaller one is made for the least work: MJPEG is decoded at the
    // smallest of a half, a quarter or an eighth that still covers the picture, YUV is scaled
    // before its colours are converted. A larger one is the whole frame scaled up (in scratch
    // made when first needed).
    ConvertStatus ConvertScaled(const std::uint8_t* src, std::size_t bytes, std::uint8_t* dst,
                                std::size_t dstStride, std::uint32_t width, std::uint32_t height);

    // What Prepare decided, for YUV formats.
    YuvMatrix Matrix() const { return m_matrix; }
    bool FullRange() const { return m_fullRange; }
    // BT.2020's constant-luminance encoding is not decoded as such: its frames are converted
    // with the BT.2020 matrix, which is near for greys and off for saturated colours.
    bool ConstantLuminance() const { return m_constantLuminance; }

private:
    struct Planes;
    ConvertStatus DecodeJpeg(const std::uint8_t* src, std::size_t bytes, std::uint8_t* dst,
                             std::size_t dstStride, std::uint32_t width, std::uint32_t height);
    ConvertStatus ConvertYuv(const std::uint8_t* src, std::uint8_t* dst, std::size_t dstStride,
                             std::uint32_t width, std::uint32_t height);
    ConvertStatus ConvertRgb(const std::uint8_t* src, std::uint8_t* dst, std::size_t dstStride);

    SourceLayout m_layout{};
    bool m_prepared = false;
    std::size_t m_stride = 0;  // of the first plane
    std::size_t m_minimum = 0;
    YuvMatrix m_matrix = YuvMatrix::Bt601;
    bool m_fullRange = false;
    bool m_constantLuminance = false;
    // libyuv's matrix for the full-range form of the frame's encoding; limited-range samples
    // are first stretched to full range, as libyuv's own limited-range matrices cannot hold
    // BT.709's and BT.2020's blue coefficient in their fixed-point form.
    alignas(32) std::uint8_t m_constants[192] = {};
    // Scratch, sized by Prepare: YUV planes of the frame's size and of a smaller picture, or a
    // BGRA picture for the formats that are scaled after their conversion.
    std::vector<std::uint8_t> m_scratch;
    std::vector<std::uint8_t> m_small;
    std::vector<std::uint8_t> m_whole;  // the whole frame, for pictures larger than it
    void* m_jpeg = nullptr;             // the TurboJPEG decoder, made when first needed
};

}  // namespace platform::camera
