// Still images to files: JPEG encoding and the atomic, never-replacing write into the device's
// file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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

// Encodes one still: BGRA pixels (rows of `stride` bytes) to a complete JPEG file in `jpeg`.
// The one place a still becomes file bytes, so whatever a file should carry besides the image
// goes here. The still sink's encoder thread.
HRESULT EncodeStill(JpegEncoder& encoder, const std::uint8_t* bgra, int width, int height,
                    int stride, int quality, int subsampling, std::vector<std::uint8_t>& jpeg);

// Writes `size` bytes to the device path (confined to the device root; no folder component may
// be a symbolic link) without ever replacing a file: the bytes go to a hidden temporary file in
// the same folder, are flushed to disk, and the file is renamed into place only if the name is
// free; when it is taken, the next numbered name is tried. On success `written` is the device
// path actually used. On failure nothing is left behind and the result says why.
//
// While it is written the temporary file ("." + name + "." + six letters or digits + ".tmp") is
// locked (flock), so that a temporary file nobody holds a lock on is a leftover of a writer that
// was killed.
HRESULT WriteNewFile(const std::u16string& devicePath, const void* data, std::size_t size,
                     std::u16string& written);

// Why a still could not be written, in words, from WriteNewFile's or EncodeStill's result.
std::string DescribeWriteFailure(HRESULT hr);

// Removes the temporary files that killed writers left in the host folder, and only those: a
// file another writer (of this or any process) still writes is locked and stays. Returns how
// many were removed.
int RemoveLeftoverTemporaries(const std::string& hostFolder);

// Test hook: called by WriteNewFile once the temporary file exists (and is locked), before the
// bytes are written. A failure fails the write with that result, as a failing disk would; a hook
// that blocks is a slow disk. An empty function removes the hook.
using WriteHook = std::function<HRESULT(const std::u16string& devicePath)>;
void SetWriteHookForTesting(WriteHook hook);

}  // namespace platform::media
