// A still to its file's bytes: JPEG encoding with libjpeg-turbo, then its EXIF.
#include "platform/media/StillEncoder.h"

#include <turbojpeg.h>

namespace platform::media {

// EncodeStill has the caller's JpegEncoder compress the pixels into the encoder's own buffer, then
// hands those bytes to AddExif along with the output vector. The encoder makes its handle and
// buffer on first use and reuses them without a lock, so one encoder serves one thread at a time,
// and the next Encode overwrites what data() points to.
JpegEncoder::JpegEncoder() = default;

JpegEncoder::~JpegEncoder() {
    if (m_buffer) tjFree(m_buffer);
    if (m_handle) tjDestroy(static_cast<tjhandle>(m_handle));
}

// The still sink's worker thread.
HRESULT JpegEncoder::Encode(const std::uint8_t* bgra, int width, int height, int stride,
                            int quality, int subsampling) {
    // Rows may be padded but not short: 1280 pixels need a stride of at least 5120.
    if (!bgra || width <= 0 || height <= 0 || stride < width * 4) return E_INVALIDARG;
    if (quality < 1 || quality > 100) return E_INVALIDARG;
    const int samp = subsampling == 444   ? TJSAMP_444
                     : subsampling == 422 ? TJSAMP_422
                     : subsampling == 420 ? TJSAMP_420
                                          : -1;
    if (samp < 0) return E_INVALIDARG;
    if (!m_handle) {
        m_handle = tjInitCompress();
        if (!m_handle) return E_OUTOFMEMORY;
    }
    const unsigned long need = tjBufSize(width, height, samp);
    if (need == static_cast<unsigned long>(-1)) return E_INVALIDARG;
    if (need > m_capacity) {
        if (m_buffer) tjFree(m_buffer);
        m_buffer = tjAlloc(static_cast<int>(need));
        // Zero after a failed allocation, so the next call allocates again instead of compressing
        // into null.
        m_capacity = m_buffer ? need : 0;
        if (!m_buffer) return E_OUTOFMEMORY;
    }
    unsigned char* out = m_buffer;
    unsigned long size = static_cast<unsigned long>(m_capacity);
    // size goes in as the capacity and comes back as the JPEG's length. TJFLAG_NOREALLOC keeps the
    // library from replacing the buffer, so m_buffer stays the one to free.
    if (tjCompress2(static_cast<tjhandle>(m_handle), bgra, width, stride, height, TJPF_BGRA, &out,
                    &size, samp, quality, TJFLAG_NOREALLOC) != 0)
        return E_FAIL;
    m_size = size;
    return S_OK;
}

// The still sink's encoder thread.
HRESULT EncodeStill(JpegEncoder& encoder, const std::uint8_t* bgra, int width, int height,
                    int stride, int quality, int subsampling, const StillInfo& info,
                    std::vector<std::uint8_t>& file) {
    const HRESULT hr = encoder.Encode(bgra, width, height, stride, quality, subsampling);
    if (FAILED(hr)) return hr;
    return AddExif(encoder.data(), encoder.size(), info, file);
}

std::string DescribeEncodeFailure(HRESULT hr) {
    return hr == E_OUTOFMEMORY ? "out of memory" : "the image cannot be encoded";
}

}  // namespace platform::media
