// A still image to the bytes of its file: JPEG through libjpeg-turbo, with its EXIF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/HResult.h"
#include "platform/media/Exif.h"

namespace platform::media {

// JPEG through libjpeg-turbo. Keeps its compressor and output buffer between stills, so a run
// of stills of one size allocates nothing.
class JpegEncoder {
public:
    JpegEncoder();
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    // quality 1..100; subsampling 444, 422 or 420. On success data()/size() hold the file.
    HRESULT Encode(const std::uint8_t* bgra, int width, int height, int stride, int quality,
                   int subsampling);
    const std::uint8_t* data() const { return m_buffer; }
    std::size_t size() const { return m_size; }

private:
    void* m_handle = nullptr;
    std::uint8_t* m_buffer = nullptr;
    std::size_t m_capacity = 0;
    std::size_t m_size = 0;
};

// Encodes one still: BGRA pixels (rows of `stride` bytes) to a complete JPEG file in `file`,
// carrying the EXIF `info` describes. The one place a still becomes file bytes, so whatever a
// file should carry besides the image goes here. The still sink's encoder thread.
HRESULT EncodeStill(JpegEncoder& encoder, const std::uint8_t* bgra, int width, int height,
                    int stride, int quality, int subsampling, const StillInfo& info,
                    std::vector<std::uint8_t>& file);

// Why a still could not be encoded, in words.
std::string DescribeEncodeFailure(HRESULT hr);

}  // namespace platform::media
