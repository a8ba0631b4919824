// The V4L2 camera driver: memory-mapped streaming through the VideoIo seam, frames converted
// by libv4l2 to 24- or 32-bit RGB and by us to BGRA.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/devices/VideoIo.h"
#include "platform/media/camera/Camera.h"

namespace platform::camera {

class V4l2Camera final : public Camera {
public:
    // The largest frame size chosen by default, and the rate preferred at each size.
    static constexpr std::uint32_t kDefaultMaxWidth = 1280;
    static constexpr std::uint32_t kDefaultMaxHeight = 720;
    static constexpr std::uint32_t kPreferredFps = 30;
    static constexpr std::uint32_t kBufferCount = 4;
    // Consecutive failed frames or calls after which the stream is given up.
    static constexpr int kMaxErrorsInRow = 5;
    // How long one poll waits; a camera that is merely slow is waited for again.
    static constexpr int kPollTimeoutMs = 2000;

    // Opens the node and lists its formats. ERROR_FILE_NOT_FOUND when the node is missing or
    // is no video capture device, ERROR_BUSY when it is in use, ERROR_ACCESS_DENIED.
    static HRESULT Open(const std::string& path, std::unique_ptr<Camera>& camera);
    ~V4l2Camera() override;

    std::vector<Format> Formats() const override;
    HRESULT Start(const Format& format) override;
    HRESULT NextFrame(Frame& frame) override;
    void Interrupt() override;
    void Stop() override;
    Format CurrentFormat() const override;

    // The pixel format libv4l2 delivers (V4L2_PIX_FMT_...), valid after Start.
    std::uint32_t PixelFormat() const { return m_pixelFormat; }

private:
    struct Buffer {
        void* start;
        std::size_t length;
    };

    V4l2Camera(devices::VideoIo& io, int fd, int wakeFd);
    void ListFormats();
    std::vector<std::uint32_t> RatesFor(std::uint32_t width, std::uint32_t height);
    HRESULT MapBuffers();
    void ReleaseBuffers();
    void Drain();
    bool CountError(int err);
    void EndStream(DWORD error);
    bool Convert(const std::uint8_t* src, std::size_t bytes);

    devices::VideoIo& m_io;
    int m_fd;
    int m_wakeFd;
    std::uint32_t m_pixelFormat = 0;
    std::vector<Format> m_formats;
    Format m_format{};
    std::uint32_t m_bytesPerLine = 0;
    std::vector<Buffer> m_buffers;
    std::vector<std::uint8_t> m_bgra;
    bool m_streaming = false;
    HRESULT m_ended = S_OK;
    int m_errorsInRow = 0;
    std::uint64_t m_sequence = 0;
};

}  // namespace platform::camera
