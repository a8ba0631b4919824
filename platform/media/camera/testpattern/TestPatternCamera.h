// The built-in test-pattern camera: TestPattern frames paced by the monotonic clock, drawn as
// BGRA or looped in a real camera's own format.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/media/camera/Camera.h"
#include "platform/media/camera/ConvertedFrame.h"
#include "platform/media/camera/testpattern/EncodedPattern.h"
#include "platform/media/camera/testpattern/TestPattern.h"

namespace platform::camera {

class TestPatternCamera final : public Camera {
public:
    // The default format comes from CAMGLIMPSE_PATTERN_SIZE (WxH, default 640x480) and
    // CAMGLIMPSE_PATTERN_FPS (default 30), the frames' encoding from CAMGLIMPSE_PATTERN_FORMAT.
    TestPatternCamera();
    explicit TestPatternCamera(const Format& defaultFormat,
                               PatternFormat encoding = PatternFormat::Bgra);

    std::vector<Format> Formats() const override;
    // Any size up to 4096x4096 at 1 to 240 frames per second is accepted.
    HRESULT Start(const Format& format) override;
    HRESULT NextFrame(Frame& frame) override;
    void Interrupt() override;
    void Stop() override;
    Format CurrentFormat() const override;
    void DeliverOwnEncoding(bool on) override;

    static Format DefaultFormat();

    // Test hooks. How many readers wait in NextFrame now; and holding back the next frame, so
    // that only Interrupt ends a wait (releasing the hold wakes the readers too).
    int WaitingReadersForTesting() const;
    void HoldFramesForTesting(bool hold);

private:
    Format m_default;
    Format m_format;
    const PatternFormat m_encoding;
    std::unique_ptr<TestPattern> m_pattern;
    // In a camera's own format: the loop, converted as the V4L2 driver converts its frames,
    // whole into m_bgra or by whoever takes the frame's source.
    std::unique_ptr<EncodedPattern> m_encoded;
    FrameConverter m_converter;
    ConvertedFrame m_source;
    std::vector<std::uint8_t> m_bgra;
    bool m_ownEncoding = false;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_interrupted = false;
    bool m_streaming = false;
    bool m_hold = false;
    int m_waiting = 0;
    std::int64_t m_startNs = 0;
    std::uint64_t m_next = 0;
};

}  // namespace platform::camera
