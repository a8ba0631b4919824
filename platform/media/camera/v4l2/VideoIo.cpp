// The host's video-node calls through libv4l2, and the switch tests use to replace them.
#include "platform/media/camera/v4l2/VideoIo.h"

#include <dirent.h>
#include <libv4l2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/com/TestHook.h"

namespace platform::camera {
namespace {

// libv4l2 writes a line to stderr for every failed call inside it, so a stream that ends with an
// error prints the same line again on each retry. The camera driver says what the user needs
// in one line of its own; libv4l2's lines go to its log file only when one is asked for.
ssize_t DiscardLog(void*, const char*, size_t size) {
    return ssize_t(size);
}

void QuietenLibv4l2() {
    if (v4l2_log_file || std::getenv("LIBV4L2_LOG_FILENAME")) return;
    cookie_io_functions_t io{};
    io.write = DiscardLog;
    v4l2_log_file = fopencookie(nullptr, "w", io);
}

class HostVideoIo final : public VideoIo {
public:
    HostVideoIo() { QuietenLibv4l2(); }
    int Open(const char* path, int flags) override { return v4l2_open(path, flags); }
    int Close(int fd) override { return v4l2_close(fd); }
    int Ioctl(int fd, unsigned long request, void* arg) override {
        return v4l2_ioctl(fd, request, arg);
    }
    int DeviceIoctl(int fd, unsigned long request, void* arg) override {
        return ::ioctl(fd, request, arg);
    }
    void* Mmap(std::size_t length, int prot, int flags, int fd, std::int64_t offset) override {
        return v4l2_mmap(nullptr, length, prot, flags, fd, offset);
    }
    int Munmap(void* addr, std::size_t length) override { return v4l2_munmap(addr, length); }
    int Poll(pollfd* fds, nfds_t count, int timeoutMs) override {
        return ::poll(fds, count, timeoutMs);
    }
    std::vector<std::string> ListVideoNodes() override {
        std::vector<std::string> nodes;
        DIR* dir = opendir("/dev");
        if (!dir) return nodes;
        while (dirent* e = readdir(dir)) {
            const char* n = e->d_name;
            if (std::strncmp(n, "video", 5) != 0 || n[5] == '\0') continue;
            if (std::strspn(n + 5, "0123456789") != std::strlen(n + 5)) continue;
            nodes.push_back(std::string("/dev/") + n);
        }
        closedir(dir);
        SortVideoNodes(nodes);
        return nodes;
    }
};

HostVideoIo g_host;
TestHook<VideoIo*> g_override;

unsigned long NodeNumber(const std::string& path) {
    auto pos = path.rfind("video");
    if (pos == std::string::npos) return 0;
    return std::strtoul(path.c_str() + pos + 5, nullptr, 10);
}

}  // namespace

VideoIo& CurrentVideoIo() {
    VideoIo* io = g_override.Get().value_or(nullptr);
    return io ? *io : g_host;
}

void SetVideoIoForTesting(VideoIo* io) {
    if (io)
        g_override.Set(io);
    else
        g_override.Reset();
}

void SortVideoNodes(std::vector<std::string>& nodes) {
    std::stable_sort(nodes.begin(), nodes.end(), [](const std::string& a, const std::string& b) {
        return NodeNumber(a) < NodeNumber(b);
    });
}

}  // namespace platform::camera
