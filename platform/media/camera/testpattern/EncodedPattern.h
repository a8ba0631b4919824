// The test pattern in a real camera's own formats: a loop of frames encoded once as MJPEG, YUYV
// or NV12, so that delivering one costs what it costs a real camera, almost nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/media/camera/v4l2/FrameConvert.h"

namespace platform::camera {

// What the test-pattern camera delivers: BGRA drawn frame by frame, or a camera's own format.
enum class PatternFormat { Bgra, Mjpeg, Yuyv, Nv12 };

// CAMGLIMPSE_PATTERN_FORMAT: bgra (the default), mjpeg, yuyv or nv12.
PatternFormat PatternFormatSetting();

class EncodedPattern {
public:
    // The loop's frames as long as they fit in this many bytes, at most a second's worth.
    static constexpr std::size_t kBudget = std::size_t(64) << 20;
    static constexpr int kMaxFrames = 30;

    // Draws and encodes the loop: frames 0, 1, ... of the test pattern. `format` is not Bgra.
    EncodedPattern(PatternFormat format, int width, int height);

    // Frame n of the stream: frame n modulo the loop's length.
    const std::vector<std::uint8_t>& FrameAt(std::uint64_t n) const {
        return m_frames[n % m_frames.size()];
    }
    int Length() const { return int(m_frames.size()); }
    // How the frames are laid out, as a V4L2 device would say it: YUV in BT.601's limited range
    // (the colour space webcams give, sRGB), MJPEG as JPEG says.
    const SourceLayout& Layout() const { return m_layout; }
    PatternFormat Format() const { return m_format; }
    int Width() const { return int(m_layout.width); }
    int Height() const { return int(m_layout.height); }

private:
    PatternFormat m_format;
    SourceLayout m_layout{};
    std::vector<std::vector<std::uint8_t>> m_frames;
};

}  // namespace platform::camera
