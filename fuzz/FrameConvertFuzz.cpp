// libFuzzer target: arbitrary bytes as a frame in an arbitrary format, size, line length and
// colour fields, through the frame conversion, whole and as a picture smaller or larger than the
// frame. It must refuse or convert, never read or write out of bounds.
#include <linux/videodev2.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/media/camera/v4l2/FrameConvert.h"

namespace {

constexpr std::uint32_t kFormats[] = {
    V4L2_PIX_FMT_YUYV,   V4L2_PIX_FMT_UYVY,   V4L2_PIX_FMT_NV12,   V4L2_PIX_FMT_NV21,
    V4L2_PIX_FMT_YUV420, V4L2_PIX_FMT_YVU420, V4L2_PIX_FMT_MJPEG,  V4L2_PIX_FMT_JPEG,
    V4L2_PIX_FMT_RGB24,  V4L2_PIX_FMT_BGR24,  V4L2_PIX_FMT_XBGR32, V4L2_PIX_FMT_ARGB32,
    V4L2_PIX_FMT_RGBX32, V4L2_PIX_FMT_BGRA32, V4L2_PIX_FMT_SGRBG8,
};

// Bytes that end right before an inaccessible page. libyuv and TurboJPEG come prebuilt, without
// the sanitizers' checks, so a read or write past the end shows as a crash on the guard page.
class Guarded {
public:
    explicit Guarded(std::size_t size) : m_size(size) {
        const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
        m_mapped = (size + page - 1) / page * page + page;
        m_base = static_cast<std::uint8_t*>(
            mmap(nullptr, m_mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (m_base == MAP_FAILED) __builtin_trap();
        mprotect(m_base + m_mapped - page, page, PROT_NONE);
        m_data = m_base + (m_mapped - page - size);
    }
    ~Guarded() { munmap(m_base, m_mapped); }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;
    std::uint8_t* data() { return m_data; }
    std::size_t size() const { return m_size; }

private:
    std::size_t m_size, m_mapped;
    std::uint8_t* m_base;
    std::uint8_t* m_data;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Ten bytes of header: format, width, height, line padding, colour fields, the picture's
    // size; the rest is the frame.
    if (size < 10) return 0;
    platform::camera::SourceLayout layout;
    layout.pixelFormat = kFormats[data[0] % std::size(kFormats)];
    layout.width = 1 + data[1] % 96;
    layout.height = 1 + data[2] % 64;
    // Lines from "not said" (0) to far too short or padded.
    layout.bytesPerLine = data[3] < 16 ? data[3] : layout.width * (data[3] % 5) + data[4] % 32;
    layout.colorspace = data[5] % 13;
    layout.ycbcrEnc = data[6] % 10;
    layout.quantization = data[7] % 3;
    const std::uint32_t pictureWidth = 1 + data[8] % (2 * layout.width);
    const std::uint32_t pictureHeight = 1 + data[9] % (2 * layout.height);
    data += 10;
    size -= 10;

    static platform::camera::FrameConverter converter;
    if (!converter.Prepare(layout)) return 0;
    Guarded frame(size);
    if (size) std::memcpy(frame.data(), data, size);
    const std::size_t stride = std::size_t(layout.width) * 4;
    Guarded out(stride * layout.height);
    converter.Check(frame.data(), frame.size());
    converter.Convert(frame.data(), frame.size(), out.data(), stride);
    const std::size_t pictureStride = std::size_t(pictureWidth) * 4;
    Guarded picture(pictureStride * pictureHeight);
    converter.ConvertScaled(frame.data(), frame.size(), picture.data(), pictureStride, pictureWidth,
                            pictureHeight);
    return 0;
}
