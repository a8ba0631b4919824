// Turns one V4L2 frame (YUV, RGB or MJPEG) into the 32-bit BGRA frame the graph uses, with the
// colour matrix and range the format's colour fields name; never reads past the frame's end.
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
enum class YuvMatrix { Bt601, Bt709, Bt2020 };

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

    // What Prepare decided, for YUV formats.
    YuvMatrix Matrix() const { return m_matrix; }
    bool FullRange() const { return m_fullRange; }

private:
    ConvertStatus DecodeJpeg(const std::uint8_t* src, std::size_t bytes, std::uint8_t* dst,
                             std::size_t dstStride);
    const void* Constants() const;

    SourceLayout m_layout{};
    bool m_prepared = false;
    std::size_t m_stride = 0;  // of the first plane
    std::size_t m_minimum = 0;
    YuvMatrix m_matrix = YuvMatrix::Bt601;
    bool m_fullRange = false;
    std::vector<std::uint8_t> m_planes;  // I422 scratch for packed YUV with another matrix
    void* m_jpeg = nullptr;              // the TurboJPEG decoder, made when first needed
};

}  // namespace platform::camera
