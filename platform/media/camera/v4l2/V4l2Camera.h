// The V4L2 camera driver: memory-mapped streaming through the VideoIo seam, the device's own
// formats converted to BGRA by FrameConverter, libv4l2's emulated formats as the fallback.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/media/camera/Camera.h"
#include "platform/media/camera/ConvertedFrame.h"
#include "platform/media/camera/v4l2/FrameConvert.h"
#include "platform/media/camera/v4l2/VideoIo.h"

namespace platform::camera {

class V4l2Camera final : public Camera {
public:
    // The largest frame size chosen by default (CAMGLIMPSE_V4L2_MAX_SIZE changes it), and the
    // rate preferred at each size.
    static constexpr std::uint32_t kDefaultMaxWidth = 1920;
    static constexpr std::uint32_t kDefaultMaxHeight = 1080;
    static constexpr std::uint32_t kPreferredFps = 30;
    static constexpr std::uint32_t kBufferCount = 4;
    // Consecutive failed calls after which the stream is given up. Frames that arrive damaged
    // or unreadable are dropped without counting: the device is still delivering.
    static constexpr int kMaxErrorsInRow = 5;
    // How long one poll waits; a camera that is merely slow is waited for again.
    static constexpr int kPollTimeoutMs = 2000;

    // Opens the node and lists its formats. ERROR_FILE_NOT_FOUND when the node is missing or
    // is no video capture device, ERROR_BUSY when it is in use, ERROR_ACCESS_DENIED;
    // ERROR_GEN_FAILURE when it offers no format we can show (or none CAMGLIMPSE_V4L2_FORMATS
    // allows).
    static HRESULT Open(const std::string& path, std::unique_ptr<Camera>& camera);
    ~V4l2Camera() override;

    std::vector<Format> Formats() const override;
    HRESULT Start(const Format& format) override;
    HRESULT NextFrame(Frame& frame) override;
    void Interrupt() override;
    void Stop() override;
    Format CurrentFormat() const override;
    // With it on, a frame is handed out as its buffer's bytes, which the device gets back at
    // the next NextFrame or Stop.
    void DeliverOwnEncoding(bool on) override { m_ownEncoding = on; }

private:
    struct Buffer {
        void* start;
        std::size_t length;
    };
    // One way to run the device: a size and rate in one pixel format.
    struct Candidate {
        Format format;
        std::uint32_t pixelFormat;
        bool emulated;   // made by libv4l2 from another format
        int preference;  // lower is better
    };
    enum BadFrame { kShort, kCorrupt, kStrayIndex, kBadFrameKinds };

    V4l2Camera(VideoIo& io, int fd, int wakeFd, std::string path, std::string card);
    bool ListFormats();
    void AddSizes(std::uint32_t pixelFormat, bool emulated, int preference);
    std::vector<std::uint32_t> RatesFor(std::uint32_t pixelFormat, std::uint32_t width,
                                        std::uint32_t height);
    HRESULT MapBuffers();
    void ReleaseBuffers();
    void Drain();
    bool CountError(int err);
    void EndStream(DWORD error);
    void Say(BadFrame kind, const char* what);
    bool Requeue(std::uint32_t index);

    VideoIo& m_io;
    int m_fd;
    int m_wakeFd;
    std::string m_path;
    std::string m_card;
    std::uint32_t m_maxWidth = kDefaultMaxWidth, m_maxHeight = kDefaultMaxHeight;
    std::vector<Candidate> m_candidates;  // best first
    std::vector<Format> m_formats;
    Format m_format{};
    FrameConverter m_converter;
    std::vector<Buffer> m_buffers;
    std::vector<std::uint8_t> m_bgra;
    bool m_streaming = false;
    HRESULT m_ended = S_OK;
    int m_errorsInRow = 0;
    std::uint64_t m_sequence = 0;
    bool m_said[kBadFrameKinds] = {};
    bool m_saidConstantLuminance = false;
    bool m_ownEncoding = false;
    int m_held = -1;  // the buffer of the frame handed out in the camera's own encoding
    ConvertedFrame m_source;
};

// The pixel formats CAMGLIMPSE_V4L2_FORMATS names, in its order; empty when it is unset (or bad,
// which is said once on stderr).
std::vector<std::uint32_t> AllowedPixelFormats();
// The fourcc of a pixel format as text ("YUYV").
std::string FourccText(std::uint32_t fourcc);

}  // namespace platform::camera
