// The V4L2 camera driver: memory-mapped streaming through the VideoIo seam, the device's own
// formats read straight from it and converted to BGRA by FrameConverter, libv4l2's RGB only for
// a device whose own formats only libv4l2 reads (Bayer, webcam chips' own); whole
// frames from interlaced inputs, and the stream follows the source when it changes.
#pragma once

#include <linux/videodev2.h>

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
    std::string FailureText() const override { return m_failure; }
    std::uint64_t DamagedFrames() const override { return m_damaged; }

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
        bool rateKnown;  // false: the device did not say, and the rate is only asked for
    };
    enum BadFrame { kShort, kCorrupt, kStrayIndex, kBadFrameKinds };

    V4l2Camera(VideoIo& io, int fd, int wakeFd, std::string path, std::string card);
    bool ListFormats();
    void AddSizes(std::uint32_t pixelFormat, bool emulated, int preference);
    std::vector<std::uint32_t> RatesFor(std::uint32_t pixelFormat, std::uint32_t width,
                                        std::uint32_t height);
    bool PictureSize(std::uint32_t& width, std::uint32_t& height);
    HRESULT SetUpStream(const Format& format, std::uint32_t pixelFormat);
    HRESULT SetFormat(const Format& format, std::uint32_t pixelFormat, v4l2_format& f);
    void FillFrameWithPicture(std::uint32_t width, std::uint32_t height);
    bool PrepareConverter(const v4l2_format& f);
    HRESULT FollowSourceChanges();
    HRESULT Fail(const char* call, int err, bool streaming = true);
    HRESULT MapBuffers();
    void ReleaseBuffers();
    void Drain();
    bool CountError(int err, const char* call);
    void EndStream(DWORD error);
    void Say(BadFrame kind, const char* what);
    void SayAbout(const char* kind, const std::string& text) const;
    bool Requeue(std::uint32_t index);
    // A call of the stream: straight to the device, or through libv4l2 for its formats.
    int Call(unsigned long request, void* arg) {
        return m_direct ? m_io.DeviceIoctl(m_fd, request, arg) : m_io.Ioctl(m_fd, request, arg);
    }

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
    // The stream's format as the device answered it. With alternating fields each buffer holds
    // one field of m_format.height / 2 rows, woven into every other row of m_bgra.
    v4l2_format m_streamFormat{};
    bool m_weave = false;
    // The input's own picture when the camera listed its formats (0 when it does not say).
    std::uint32_t m_pictureWidth = 0, m_pictureHeight = 0;
    std::uint32_t m_firstField = 0;  // the parity of the first field of each woven frame
    bool m_streaming = false;
    HRESULT m_ended = S_OK;
    int m_errorsInRow = 0;
    std::uint64_t m_sequence = 0;
    std::uint64_t m_damaged = 0;
    std::string m_failure;
    bool m_said[kBadFrameKinds] = {};
    bool m_saidConstantLuminance = false;
    bool m_ownEncoding = false;
    int m_held = -1;  // the buffer of the frame handed out in the camera's own encoding
    ConvertedFrame m_source;
    bool m_saidPartPicture = false;
    bool m_direct = false;  // the stream's calls go straight to the device
    bool m_saidLibv4l2Size = false;
};

// The pixel formats CAMGLIMPSE_V4L2_FORMATS names, in its order; empty when it is unset (or bad,
// which is said once on stderr).
std::vector<std::uint32_t> AllowedPixelFormats();
// The fourcc of a pixel format as text ("YUYV").
std::string FourccText(std::uint32_t fourcc);

}  // namespace platform::camera
