// Encodes the test pattern with the encoders a camera's own firmware stands for here: TurboJPEG
// for MJPEG as webcams send it (4:2:2, quality 85), libyuv for YUYV and NV12 (BT.601, limited).
#include "platform/media/camera/testpattern/EncodedPattern.h"

#include <libyuv.h>
#include <linux/videodev2.h>
#include <turbojpeg.h>

#include <algorithm>

#include "platform/core/Settings.h"
#include "platform/media/camera/testpattern/TestPattern.h"

namespace platform::camera {

namespace {
const settings::Choice kFormatSetting{"PATTERN_FORMAT", "bgra", {"bgra", "mjpeg", "yuyv", "nv12"}};
}  // namespace

// The three encoded names are matched one by one, and whatever else the setting holds gives Bgra.
PatternFormat PatternFormatSetting() {
    const std::string v = kFormatSetting.Get();
    if (v == "mjpeg") return PatternFormat::Mjpeg;
    if (v == "yuyv") return PatternFormat::Yuyv;
    if (v == "nv12") return PatternFormat::Nv12;
    return PatternFormat::Bgra;
}

// Settles the layout and the size of one frame first, then the loop's length from that size, then
// renders and encodes in order. It leaves at least one entry in m_frames, because FrameAt takes n
// modulo their number.
EncodedPattern::EncodedPattern(PatternFormat format, int width, int height) : m_format(format) {
    // Chroma is halved rounding up, so an odd size keeps its last column and row: width 641 gives
    // cw 321, an NV12 row of 642 bytes and a YUYV row of 1284.
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    m_layout.width = std::uint32_t(width);
    m_layout.height = std::uint32_t(height);
    m_layout.colorspace = V4L2_COLORSPACE_SRGB;
    std::size_t raw = 0;
    switch (format) {
        case PatternFormat::Mjpeg:
            m_layout.pixelFormat = V4L2_PIX_FMT_MJPEG;
            m_layout.colorspace = V4L2_COLORSPACE_JPEG;
            // Only the loop's length rests on this estimate; each JPEG is stored at the size the
            // encoder reports.
            raw = std::size_t(width) * height / 4;  // about what a frame of it takes
            break;
        case PatternFormat::Nv12:
            m_layout.pixelFormat = V4L2_PIX_FMT_NV12;
            m_layout.bytesPerLine = std::uint32_t(2 * cw);
            raw = std::size_t(2 * cw) * height + std::size_t(2 * cw) * ch;
            break;
        case PatternFormat::Yuyv:
        case PatternFormat::Bgra:
            m_layout.pixelFormat = V4L2_PIX_FMT_YUYV;
            m_layout.bytesPerLine = std::uint32_t(4 * cw);
            raw = std::size_t(4 * cw) * height;
            break;
    }
    // At 1920x1080 a YUYV frame is 4147200 bytes, so 16 fit the budget; at 1280x720 36 would fit
    // and the cap makes it 30. A frame larger than the whole budget still gets a loop of one.
    const int frames = int(std::clamp<std::size_t>(kBudget / raw, 1, kMaxFrames));

    TestPattern pattern(width, height);
    tjhandle tj = format == PatternFormat::Mjpeg ? tjInitCompress() : nullptr;
    for (int n = 0; n < frames; ++n) {
        const std::uint8_t* bgra = pattern.Render(std::uint64_t(n));
        std::vector<std::uint8_t> f;
        if (format == PatternFormat::Mjpeg) {
            // Null makes TurboJPEG allocate the buffer itself, so it goes back through tjFree on
            // both paths, after the bytes are copied out.
            unsigned char* out = nullptr;
            unsigned long size = 0;
            if (!tj || tjCompress2(tj, bgra, width, pattern.Stride(), height, TJPF_BGRA, &out,
                                   &size, TJSAMP_422, 85, 0) != 0) {
                tjFree(out);
                break;
            }
            f.assign(out, out + size);
            tjFree(out);
        } else if (format == PatternFormat::Nv12) {
            f.resize(raw);
            // libyuv's ARGB is B, G, R, A in memory, which is the pattern's order. The interleaved
            // chroma plane follows the last luma row directly, with the same stride.
            libyuv::ARGBToNV12(bgra, pattern.Stride(), f.data(), 2 * cw,
                               f.data() + std::size_t(2 * cw) * height, 2 * cw, width, height);
        } else {
            f.resize(raw);
            libyuv::ARGBToYUY2(bgra, pattern.Stride(), f.data(), 4 * cw, width, height);
        }
        m_frames.push_back(std::move(f));
    }
    if (tj) tjDestroy(tj);
    // A frame the encoder refused leaves the loop shorter; one that is empty shows as corrupt.
    if (m_frames.empty()) m_frames.emplace_back();
}

}  // namespace platform::camera
