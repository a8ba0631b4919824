// The host calls that reach video nodes, behind one replaceable interface so that device
// enumeration and the V4L2 camera driver can run against a scripted device in tests.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::camera {

// Each call behaves like the host call of the same name: -1 (or MAP_FAILED) with errno set on
// failure. The real implementation goes through libv4l2, which converts the camera's own
// pixel formats (YUYV, MJPEG...) into the RGB formats the driver asks for.
class VideoIo {
public:
    virtual ~VideoIo() = default;
    virtual int Open(const char* path, int flags) = 0;
    virtual int Close(int fd) = 0;
    virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
    // The same call straight to the device, past libv4l2: for a stream in a format of the
    // device's own, which libv4l2 would round the width of or misread, and for VIDIOC_G_FMT,
    // which libv4l2 answers from what was set and so does not show a change the device made.
    virtual int DeviceIoctl(int fd, unsigned long request, void* arg) = 0;
    virtual void* Mmap(std::size_t length, int prot, int flags, int fd, std::int64_t offset) = 0;
    virtual int Munmap(void* addr, std::size_t length) = 0;
    virtual int Poll(pollfd* fds, nfds_t count, int timeoutMs) = 0;
    // The video nodes ("/dev/video0", ...) in the kernel's order: by node number.
    virtual std::vector<std::string> ListVideoNodes() = 0;
};

// The seam in use: the host's unless a test has put its own in.
VideoIo& CurrentVideoIo();
// Test hook: replaces the host calls; null goes back to the host's. The object must outlive
// every use (the caller keeps it).
void SetVideoIoForTesting(VideoIo* io);

// Sorts video node paths by the number after "video" ("/dev/video2" before "/dev/video10").
void SortVideoNodes(std::vector<std::string>& nodes);

}  // namespace platform::camera
