// The camera driver interface: choose a format, stream frames (BGRA, or in the camera's own
// encoding to be converted at the size they are shown), close. The capture filter's streaming
// thread pulls frames from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/HResult.h"

namespace platform::camera {

struct Format {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t framesPerSecond;
    friend bool operator==(const Format&, const Format&) = default;
};

// A frame in the camera's own encoding (MJPEG, YUV...), made into pixels when and at the size
// they are wanted: a preview picture for a fraction of a whole frame's work.
class FrameSource {
public:
    // Streaming thread.
    // Makes the frame into `width` x `height` BGRA pixels at `dst`, rows `stride` bytes apart;
    // each side at most the frame's own (a smaller picture is a scaled one). False when the
    // frame does not convert: what was written is not to be shown.
    virtual bool ConvertTo(std::uint8_t* dst, std::size_t stride, std::uint32_t width,
                           std::uint32_t height) const = 0;

protected:
    ~FrameSource() = default;
};

// One frame, 32-bit BGRA (byte order B, G, R, A), top row first; or, from a camera asked to
// deliver its own encoding, the frame's source alone. The pixels and the source belong to the
// driver and stay valid until the next call of NextFrame or Stop on the same camera.
struct Frame {
    const std::uint8_t* data = nullptr;  // null when only `source` holds the frame
    const FrameSource* source = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t stride = 0;      // bytes per row
    std::uint64_t sequence = 0;    // 0 for the first frame after Start
    std::int64_t timestampNs = 0;  // CLOCK_MONOTONIC
};

// What NextFrame answers when no frame came for a while (kFrameWaitMs): a success, so the caller
// keeps the stream, looks at its own state (has the camera stalled?) and asks again.
inline constexpr HRESULT kNoFrameYet = 0x000705B4;  // ERROR_TIMEOUT as a success code
// The longest NextFrame waits before it answers kNoFrameYet.
inline constexpr int kFrameWaitMs = 500;

// Start, NextFrame and Stop come from one thread at a time (the streaming thread while it
// runs); Interrupt may come from any thread at any time.
class Camera {
public:
    virtual ~Camera() = default;

    // The formats the device offers, best first; the first is the default choice.
    virtual std::vector<Format> Formats() const = 0;
    // Starts streaming in the given format (one of Formats()). ERROR_BUSY when the device is
    // in use elsewhere; FailureText says what failed.
    virtual HRESULT Start(const Format& format) = 0;
    // Waits for the next frame, never spinning. S_OK with the frame filled; S_FALSE when
    // Interrupt was called, kNoFrameYet when no whole frame came within about kFrameWaitMs (a
    // driver may also wait on for as long as its frames take; the frame is untouched either
    // way); a failure when the stream has ended for
    // good (HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED) when the device went away,
    // ERROR_GEN_FAILURE after repeated I/O errors): the caller stops asking. Without Start it
    // fails with ERROR_NOT_READY.
    virtual HRESULT NextFrame(Frame& frame) = 0;
    // Wakes a NextFrame that is waiting, from any thread. When none is waiting, the next
    // NextFrame returns S_FALSE at once, so a wake-up between the caller's own checks is never
    // lost. Start forgets an Interrupt that nobody received.
    virtual void Interrupt() = 0;
    // Stops streaming and frees the stream's buffers. Start may follow again.
    virtual void Stop() = 0;
    // The format in use since Start.
    virtual Format CurrentFormat() const = 0;
    // Whether NextFrame may hand out frames in the camera's own encoding (a source and no
    // pixels) rather than converting each whole; set before Start. A camera whose frames are
    // BGRA already hands them out as pixels either way. Off until asked for.
    virtual void DeliverOwnEncoding(bool on) { (void)on; }
    // What made the last Start fail, or the stream end, in words for a user ("the device is in
    // use by another program", "VIDIOC_STREAMON failed: Invalid argument"); empty when nothing
    // did or the driver cannot tell.
    virtual std::string FailureText() const { return {}; }
    // Frames the device sent damaged (marked as errors, cut short, undecodable) and that were
    // dropped, since Start.
    virtual std::uint64_t DamagedFrames() const { return 0; }
};

}  // namespace platform::camera
