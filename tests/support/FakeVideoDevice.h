// A scripted stand-in for the host's video nodes: answers the V4L2 calls the device manager and
// the camera driver make, streams the frames a test pushes, and counts what was mapped, queued
// and closed.
#pragma once

#include <linux/videodev2.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/camera/v4l2/VideoIo.h"

namespace fake {

struct FrameSize {
    std::uint32_t width;
    std::uint32_t height;
    std::vector<std::uint32_t> fps;  // discrete rates; empty: the device lists no intervals
};

struct Node {
    std::string path;
    std::uint32_t caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    std::string card = "Fake Camera";
    std::string bus = "usb-0000:00:14.0-1";
    int openErrno = 0;  // open fails with this
    std::vector<std::uint32_t> pixelFormats{V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_BGR24};
    // Those of pixelFormats that libv4l2 would make from another (V4L2_FMT_FLAG_EMULATED).
    std::vector<std::uint32_t> emulated;
    // The colour fields of the format's answer (0: left at V4L2's default).
    std::uint32_t colorspace = 0, ycbcrEnc = 0, quantization = 0;
    std::vector<FrameSize> sizes{{640, 480, {30, 15}}, {1280, 720, {30}}};
    // Sizes of their own for some pixel formats; the others have `sizes`.
    std::map<std::uint32_t, std::vector<FrameSize>> sizesOf;
    // A stepwise size range instead of discrete sizes.
    std::optional<v4l2_frmsize_stepwise> stepwise;
    // The size the device adjusts any request to when it lists no sizes, and its current size
    // until a format is set.
    std::uint32_t nativeWidth = 800, nativeHeight = 600;
    int sFmtErrno = 0, reqbufsErrno = 0, qbufErrno = 0, streamonErrno = 0;
    // How many times those calls fail before they work (a driver's one-off error); -1: always.
    int failures = -1;
    // The fields it sends, the first when asked for another: V4L2_FIELD_NONE for a progressive
    // input; an interlaced one has V4L2_FIELD_INTERLACED or V4L2_FIELD_ALTERNATE (whose buffers
    // hold one field of the height asked for, top and bottom in turn).
    std::vector<std::uint32_t> fields{V4L2_FIELD_NONE};
    // The whole picture of its input, when it has the selection calls (a device with a scaler
    // and composing): its crop bounds. Composing then fills the frame unless `composeLimit`
    // holds the largest picture it can compose.
    std::optional<v4l2_rect> cropBounds;
    std::optional<v4l2_rect> composeLimit;
    std::uint32_t answerPixelFormat = 0;  // what S_FMT answers; 0: the format asked for
    std::uint32_t linePadding = 0;        // bytes after each row
    // Widths libv4l2 gives the formats it makes: rounded down to a multiple of this (0: kept).
    std::uint32_t libv4l2WidthStep = 0;
};

// What the next dequeue brings.
struct Event {
    enum Kind { Frame, DqbufErrno, PollErrno, Unplug, SourceChange } kind = Frame;
    int err = 0;
    std::uint32_t flags = 0;  // V4L2_BUF_FLAG_ERROR for a damaged frame
    std::uint8_t seed = 0;    // picks the frame's bytes
    long bytesused = -1;      // -1: the full image (or the payload's size)
    // The frame's bytes, when not made from the seed; the rest of the buffer is left as it was.
    std::shared_ptr<const std::vector<std::uint8_t>> payload = nullptr;
    long index = -1;  // >= 0: the buffer index the device claims, whatever it filled
    // SourceChange: what changes at the source, done to the node when the event is taken.
    std::function<void(Node&)> change = nullptr;
};

// The byte at `offset` of a frame made from `seed`.
inline std::uint8_t FrameByte(std::uint8_t seed, std::size_t offset) {
    return std::uint8_t(seed * 31 + offset * 7 + (offset >> 8));
}

class FakeVideoDevice final : public platform::camera::VideoIo {
public:
    FakeVideoDevice();
    ~FakeVideoDevice() override;

    void AddNode(Node node);
    void Push(Event e);
    void PushFrames(int count, std::uint8_t firstSeed = 0);
    // Pushes frames with these bytes.
    void PushPayload(std::shared_ptr<const std::vector<std::uint8_t>> payload, int count = 1);
    // The device goes away at once: its node is no longer listed or opened, and whatever was
    // opened before fails with ENODEV for good, as the kernel does.
    void Unplug();
    // The device comes back, as a new device behind the same node; the script starts empty.
    void Replug();
    // Changes the node at `index` (AddNode's order) while it may be in use.
    void ChangeNode(std::size_t index, const std::function<void(Node&)>& change);
    int Open(const char* path, int flags) override;
    int Close(int fd) override;
    // A call through libv4l2. The fake converts nothing: the device's answers are libv4l2's,
    // but for the width of a format it makes (Node::libv4l2WidthStep).
    int Ioctl(int fd, unsigned long request, void* arg) override;
    // A call straight to the device.
    int DeviceIoctl(int fd, unsigned long request, void* arg) override {
        return Call(fd, request, arg, true);
    }
    void* Mmap(std::size_t length, int prot, int flags, int fd, std::int64_t offset) override;
    int Munmap(void* addr, std::size_t length) override;
    int Poll(pollfd* fds, nfds_t count, int timeoutMs) override;
    std::vector<std::string> ListVideoNodes() override;

    // What the driver did.
    int openFds() const { return int(m_fds.size()); }
    int openAttempts() const {
        std::lock_guard lock(m_mutex);
        return m_openAttempts;
    }
    int listings() const {  // calls of ListVideoNodes
        std::lock_guard lock(m_mutex);
        return m_listings;
    }
    int mapped() const { return m_mapped; }
    int buffers() const { return int(m_buffers.size()); }
    std::size_t queued() const { return m_queued.size(); }
    bool streaming() const { return m_streaming; }
    int polls() const { return m_polls; }
    // Polls waiting now with nothing from the device to report: only the driver's own wake-up
    // (or the poll's time limit) ends them.
    int blockedPolls() const { return m_blockedPolls.load(); }
    int dequeues() const {
        std::lock_guard lock(m_mutex);
        return m_dequeues;
    }
    int requeues() const { return m_requeues; }
    std::uint32_t formatWidth() const { return m_width; }
    std::uint32_t formatHeight() const { return m_height; }
    std::uint32_t formatPixel() const { return m_pixel; }
    std::uint32_t bytesPerLine() const { return m_bytesPerLine; }
    std::uint32_t askedFps() const { return m_askedFps; }
    std::uint32_t field() const { return m_field; }
    v4l2_rect crop() const { return m_crop; }
    v4l2_rect compose() const { return m_compose; }
    bool subscribed() const { return m_subscribed; }
    std::size_t pending() const;

    // How many calls of this request went through libv4l2, and straight to the device.
    int ThroughLibv4l2(unsigned long request) const {
        std::lock_guard lock(m_mutex);
        auto at = m_throughLibv4l2.find(request);
        return at == m_throughLibv4l2.end() ? 0 : at->second;
    }
    int Direct(unsigned long request) const {
        std::lock_guard lock(m_mutex);
        auto at = m_direct.find(request);
        return at == m_direct.end() ? 0 : at->second;
    }

private:
    int Call(int fd, unsigned long request, void* arg, bool direct);
    Node* NodeOf(int fd);
    int Fail(int err);

    void Kick();
    bool Dead(int fd) const;

    mutable std::mutex m_mutex;
    int m_kick = -1;  // an eventfd that wakes a Poll when the script or the device changes
    int m_generation = 0;
    std::map<int, int> m_fdGeneration;  // fd -> the device's generation when it was opened
    std::vector<Node> m_nodes;
    std::map<int, std::size_t> m_fds;  // fd -> node
    int m_nextFd = 1000;
    int m_openAttempts = 0;
    int m_listings = 0;
    std::deque<Event> m_script;
    bool m_gone = false;
    std::vector<std::vector<std::uint8_t>> m_buffers;
    std::vector<std::uint32_t> m_queued;  // reserved up front: queueing allocates nothing
    int m_mapped = 0;
    bool m_streaming = false;
    int m_polls = 0, m_dequeues = 0, m_requeues = 0;
    std::atomic<int> m_blockedPolls{0};
    std::uint32_t m_width = 0, m_height = 0, m_pixel = 0, m_bytesPerLine = 0, m_askedFps = 0;
    std::map<unsigned long, int> m_throughLibv4l2, m_direct;
    std::uint32_t m_sizeImage = 0, m_field = V4L2_FIELD_NONE;
    v4l2_rect m_crop{}, m_compose{};
    bool m_subscribed = false;
    std::uint32_t m_sequence = 0;
};

}  // namespace fake
