// Still images to files: JPEG encoding and the atomic, never-replacing write into the device's
// file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/com/HResult.h"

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

// The name a still takes when `name` is taken: the decimal number just before the extension
// counts up ("Camglimpse9.jpg" -> "Camglimpse10.jpg"); a name without one gets "1" there
// ("photo.jpg" -> "photo1.jpg"). The extension is the part from the last '.' that is not the
// first character.
std::string NextNumberedName(const std::string& name);

// Writes `size` bytes to the device path (confined to the device root; no folder component may
// be a symbolic link) without ever replacing a file: the bytes go to a hidden temporary file in
// the same folder, are flushed to disk, and the file is renamed into place only if the name is
// free; when it is taken, the next numbered name is tried. On success `written` is the device
// path actually used. On failure nothing is left behind and the result says why.
HRESULT WriteNewFile(const std::u16string& devicePath, const void* data, std::size_t size,
                     std::u16string& written);

}  // namespace platform::media
