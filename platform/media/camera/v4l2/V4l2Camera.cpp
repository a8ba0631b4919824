// The V4L2 camera driver: format choice, memory-mapped buffers, frames as BGRA, and an end to
// the stream when the device goes away or keeps failing.
#include "platform/media/camera/v4l2/V4l2Camera.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/media/camera/Drivers.h"

namespace platform::camera {
namespace {

constexpr int kMaxEnumeration = 256;  // a bound on what a broken driver can make us list

// The formats we can turn into BGRA, best first: libv4l2 converts any camera format to the
// 24-bit ones; a 32-bit one in B, G, R, X order is taken as it is.
constexpr std::uint32_t kWanted[] = {V4L2_PIX_FMT_XBGR32, V4L2_PIX_FMT_ABGR32, V4L2_PIX_FMT_BGR32,
                                     V4L2_PIX_FMT_BGR24, V4L2_PIX_FMT_RGB24};

int BytesPerPixel(std::uint32_t pixfmt) {
    return (pixfmt == V4L2_PIX_FMT_BGR24 || pixfmt == V4L2_PIX_FMT_RGB24) ? 3 : 4;
}

bool Supported(std::uint32_t pixfmt) {
    return std::find(std::begin(kWanted), std::end(kWanted), pixfmt) != std::end(kWanted);
}

HRESULT FromErrno(int err, bool gone = false) {
    switch (err) {
        case ENOENT:
        case ENXIO:
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        case ENODEV:
            return HRESULT_FROM_WIN32(gone ? ERROR_DEVICE_NOT_CONNECTED : ERROR_FILE_NOT_FOUND);
        case EBUSY:
            return HRESULT_FROM_WIN32(ERROR_BUSY);
        case EACCES:
        case EPERM:
            return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
        case ENOMEM:
            return E_OUTOFMEMORY;
        default:
            return HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
    }
}

// The order of Formats(): sizes within 1280x720 that run at 30 frames per second or more come
// first, largest first, then the slower ones, then the sizes beyond the default limit, nearest
// to it first.
int Rank(const Format& f) {
    bool within =
        f.width <= V4l2Camera::kDefaultMaxWidth && f.height <= V4l2Camera::kDefaultMaxHeight;
    bool fast = f.framesPerSecond >= V4l2Camera::kPreferredFps;
    return within ? (fast ? 0 : 1) : 2;
}

bool Better(const Format& a, const Format& b) {
    if (Rank(a) != Rank(b)) return Rank(a) < Rank(b);
    std::uint64_t areaA = std::uint64_t(a.width) * a.height,
                  areaB = std::uint64_t(b.width) * b.height;
    bool beyond = Rank(a) == 2;
    if (areaA != areaB) return beyond ? areaA < areaB : areaA > areaB;
    if (a.width != b.width) return beyond ? a.width < b.width : a.width > b.width;
    // At one size: exactly 30 first, then the nearest rate, the faster of two equally near.
    auto distance = [](std::uint32_t fps) {
        return fps > V4l2Camera::kPreferredFps ? fps - V4l2Camera::kPreferredFps
                                               : V4l2Camera::kPreferredFps - fps;
    };
    if (distance(a.framesPerSecond) != distance(b.framesPerSecond))
        return distance(a.framesPerSecond) < distance(b.framesPerSecond);
    return a.framesPerSecond > b.framesPerSecond;
}

std::uint32_t FpsOf(const v4l2_fract& interval) {
    if (interval.numerator == 0 || interval.denominator == 0) return 0;
    return (interval.denominator + interval.numerator / 2) / interval.numerator;
}

std::int64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

V4l2Camera::V4l2Camera(devices::VideoIo& io, int fd, int wakeFd)
    : m_io(io), m_fd(fd), m_wakeFd(wakeFd) {}

V4l2Camera::~V4l2Camera() {
    Stop();
    if (m_fd >= 0) m_io.Close(m_fd);
    ::close(m_wakeFd);
}

HRESULT V4l2Camera::Open(const std::string& path, std::unique_ptr<Camera>& camera) {
    camera.reset();
    devices::VideoIo& io = devices::CurrentVideoIo();
    int fd = io.Open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return FromErrno(errno);
    v4l2_capability cap{};
    if (io.Ioctl(fd, VIDIOC_QUERYCAP, &cap) < 0) {
        HRESULT hr = FromErrno(errno);
        io.Close(fd);
        return hr;
    }
    std::uint32_t caps =
        (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) {
        io.Close(fd);
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        io.Close(fd);
        return HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
    }
    std::unique_ptr<V4l2Camera> c(new V4l2Camera(io, fd, wakeFd));
    c->ListFormats();
    if (c->m_formats.empty()) return HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
    c->m_format = c->m_formats.front();
    camera = std::move(c);
    return S_OK;
}

void V4l2Camera::ListFormats() {
    // The pixel format: the best one the device (or libv4l2's conversion) lists; a device
    // that lists nothing is asked for BGR24 and may answer otherwise at Start.
    m_pixelFormat = V4L2_PIX_FMT_BGR24;
    std::size_t best = std::size(kWanted);
    for (std::uint32_t i = 0; i < kMaxEnumeration; ++i) {
        v4l2_fmtdesc desc{};
        desc.index = i;
        desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (m_io.Ioctl(m_fd, VIDIOC_ENUM_FMT, &desc) < 0) break;
        auto at = std::find(std::begin(kWanted), std::end(kWanted), desc.pixelformat) -
                  std::begin(kWanted);
        if (std::size_t(at) < best) {
            best = std::size_t(at);
            m_pixelFormat = desc.pixelformat;
        }
    }

    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    for (std::uint32_t i = 0; i < kMaxEnumeration; ++i) {
        v4l2_frmsizeenum fs{};
        fs.index = i;
        fs.pixel_format = m_pixelFormat;
        if (m_io.Ioctl(m_fd, VIDIOC_ENUM_FRAMESIZES, &fs) < 0) break;
        if (fs.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            sizes.emplace_back(fs.discrete.width, fs.discrete.height);
            continue;
        }
        // A range: its largest size within the default limit, and its largest size.
        const auto& sw = fs.stepwise;
        auto fit = [](std::uint32_t limit, std::uint32_t min, std::uint32_t max,
                      std::uint32_t step) {
            if (limit >= max) return max;
            if (limit <= min) return min;
            step = std::max(step, 1u);
            return min + (limit - min) / step * step;
        };
        sizes.emplace_back(fit(kDefaultMaxWidth, sw.min_width, sw.max_width, sw.step_width),
                           fit(kDefaultMaxHeight, sw.min_height, sw.max_height, sw.step_height));
        sizes.emplace_back(sw.max_width, sw.max_height);
        break;
    }
    if (sizes.empty()) {
        // No size list: let the driver adjust the default size to what it can do.
        v4l2_format f{};
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        f.fmt.pix.width = kDefaultMaxWidth;
        f.fmt.pix.height = kDefaultMaxHeight;
        f.fmt.pix.pixelformat = m_pixelFormat;
        f.fmt.pix.field = V4L2_FIELD_ANY;
        if (m_io.Ioctl(m_fd, VIDIOC_TRY_FMT, &f) == 0 && f.fmt.pix.width && f.fmt.pix.height)
            sizes.emplace_back(f.fmt.pix.width, f.fmt.pix.height);
        v4l2_format cur{};
        cur.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (m_io.Ioctl(m_fd, VIDIOC_G_FMT, &cur) == 0 && cur.fmt.pix.width && cur.fmt.pix.height)
            sizes.emplace_back(cur.fmt.pix.width, cur.fmt.pix.height);
    }

    m_formats.clear();
    for (auto [w, h] : sizes) {
        if (w == 0 || h == 0) continue;
        for (std::uint32_t fps : RatesFor(w, h)) {
            Format f{w, h, fps};
            if (std::find(m_formats.begin(), m_formats.end(), f) == m_formats.end())
                m_formats.push_back(f);
        }
    }
    std::stable_sort(m_formats.begin(), m_formats.end(), Better);
}

std::vector<std::uint32_t> V4l2Camera::RatesFor(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint32_t> rates;
    for (std::uint32_t i = 0; i < kMaxEnumeration; ++i) {
        v4l2_frmivalenum fi{};
        fi.index = i;
        fi.pixel_format = m_pixelFormat;
        fi.width = width;
        fi.height = height;
        if (m_io.Ioctl(m_fd, VIDIOC_ENUM_FRAMEINTERVALS, &fi) < 0) break;
        if (fi.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            if (std::uint32_t fps = FpsOf(fi.discrete)) rates.push_back(fps);
            continue;
        }
        // A range of intervals: 30 when it lies inside, else the nearest end.
        std::uint32_t fastest = FpsOf(fi.stepwise.min), slowest = FpsOf(fi.stepwise.max);
        if (fastest >= kPreferredFps && slowest <= kPreferredFps)
            rates.push_back(kPreferredFps);
        else if (fastest)
            rates.push_back(fastest < kPreferredFps ? fastest : slowest);
        break;
    }
    if (rates.empty()) rates.push_back(kPreferredFps);  // the device does not say: ask for 30
    return rates;
}

std::vector<Format> V4l2Camera::Formats() const {
    return m_formats;
}

Format V4l2Camera::CurrentFormat() const {
    return m_format;
}

HRESULT V4l2Camera::Start(const Format& format) {
    if (m_fd < 0) return m_ended;
    Stop();
    m_ended = S_OK;
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.width = format.width;
    f.fmt.pix.height = format.height;
    f.fmt.pix.pixelformat = m_pixelFormat;
    f.fmt.pix.field = V4L2_FIELD_ANY;
    if (m_io.Ioctl(m_fd, VIDIOC_S_FMT, &f) < 0) return FromErrno(errno, true);
    if (!Supported(f.fmt.pix.pixelformat) || f.fmt.pix.width == 0 || f.fmt.pix.height == 0)
        return HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
    m_pixelFormat = f.fmt.pix.pixelformat;
    m_format = Format{f.fmt.pix.width, f.fmt.pix.height, format.framesPerSecond};
    std::uint32_t packed = f.fmt.pix.width * std::uint32_t(BytesPerPixel(m_pixelFormat));
    m_bytesPerLine = std::max(f.fmt.pix.bytesperline, packed);

    // The rate is a wish: a device that cannot set it runs at its own.
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    parm.parm.capture.timeperframe = v4l2_fract{1, std::max(format.framesPerSecond, 1u)};
    if (m_io.Ioctl(m_fd, VIDIOC_S_PARM, &parm) == 0) {
        if (std::uint32_t fps = FpsOf(parm.parm.capture.timeperframe))
            m_format.framesPerSecond = fps;
    }

    HRESULT hr = MapBuffers();
    if (FAILED(hr)) {
        ReleaseBuffers();
        return hr;
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (m_io.Ioctl(m_fd, VIDIOC_STREAMON, &type) < 0) {
        hr = FromErrno(errno, true);
        ReleaseBuffers();
        return hr;
    }
    // The one conversion buffer, kept from stream to stream when the size stays.
    m_bgra.resize(std::size_t(m_format.width) * m_format.height * 4);
    Drain();
    m_streaming = true;
    m_errorsInRow = 0;
    m_sequence = 0;
    return S_OK;
}

HRESULT V4l2Camera::MapBuffers() {
    v4l2_requestbuffers req{};
    req.count = kBufferCount;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (m_io.Ioctl(m_fd, VIDIOC_REQBUFS, &req) < 0) return FromErrno(errno, true);
    if (req.count == 0) return E_OUTOFMEMORY;
    for (std::uint32_t i = 0; i < req.count; ++i) {
        v4l2_buffer b{};
        b.index = i;
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        if (m_io.Ioctl(m_fd, VIDIOC_QUERYBUF, &b) < 0) return FromErrno(errno, true);
        void* p = m_io.Mmap(b.length, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, b.m.offset);
        if (p == MAP_FAILED) return FromErrno(errno, true);
        m_buffers.push_back(Buffer{p, b.length});
    }
    for (std::uint32_t i = 0; i < m_buffers.size(); ++i) {
        v4l2_buffer b{};
        b.index = i;
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        if (m_io.Ioctl(m_fd, VIDIOC_QBUF, &b) < 0) return FromErrno(errno, true);
    }
    return S_OK;
}

// Unmaps and frees the stream's buffers; also after the device has gone, where the calls
// may fail and nothing more can be done about it.
void V4l2Camera::ReleaseBuffers() {
    if (m_fd >= 0 && m_streaming) {
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        m_io.Ioctl(m_fd, VIDIOC_STREAMOFF, &type);
    }
    for (const Buffer& b : m_buffers) m_io.Munmap(b.start, b.length);
    bool had = !m_buffers.empty();
    m_buffers.clear();
    if (m_fd >= 0 && had) {
        v4l2_requestbuffers req{};
        req.count = 0;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        m_io.Ioctl(m_fd, VIDIOC_REQBUFS, &req);
    }
    m_streaming = false;
}

void V4l2Camera::Stop() {
    ReleaseBuffers();
}

// Forgets wake-ups nobody received.
void V4l2Camera::Drain() {
    std::uint64_t count;
    while (::read(m_wakeFd, &count, sizeof count) == sizeof count) {
    }
}

// May run on any thread.
void V4l2Camera::Interrupt() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(m_wakeFd, &one, sizeof one);
}

// Runs on the streaming thread. True when the stream has ended because of this error.
bool V4l2Camera::CountError(int err) {
    if (err == ENODEV) {
        EndStream(ERROR_DEVICE_NOT_CONNECTED);
        return true;
    }
    if (++m_errorsInRow >= kMaxErrorsInRow) {
        EndStream(ERROR_GEN_FAILURE);
        return true;
    }
    return false;
}

void V4l2Camera::EndStream(DWORD error) {
    ReleaseBuffers();
    m_bgra = {};
    m_ended = HRESULT_FROM_WIN32(error);
    if (error == ERROR_DEVICE_NOT_CONNECTED && m_fd >= 0) {
        m_io.Close(m_fd);
        m_fd = -1;
    }
}

bool V4l2Camera::Convert(const std::uint8_t* src, std::size_t bytes) {
    const std::uint32_t w = m_format.width, h = m_format.height;
    const int bpp = BytesPerPixel(m_pixelFormat);
    if (bytes < std::size_t(m_bytesPerLine) * (h - 1) + std::size_t(w) * bpp) return false;
    std::uint8_t* dst = m_bgra.data();
    for (std::uint32_t y = 0; y < h; ++y, src += m_bytesPerLine, dst += std::size_t(w) * 4) {
        const std::uint8_t* s = src;
        std::uint8_t* d = dst;
        switch (m_pixelFormat) {
            case V4L2_PIX_FMT_BGR24:
                for (std::uint32_t x = 0; x < w; ++x, s += 3, d += 4)
                    d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
                break;
            case V4L2_PIX_FMT_RGB24:
                for (std::uint32_t x = 0; x < w; ++x, s += 3, d += 4)
                    d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 255;
                break;
            default:  // B, G, R and a fourth byte that is no alpha to trust
                for (std::uint32_t x = 0; x < w; ++x, s += 4, d += 4)
                    d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
                break;
        }
    }
    return true;
}

// Runs on the streaming thread.
HRESULT V4l2Camera::NextFrame(Frame& frame) {
    if (FAILED(m_ended)) return m_ended;
    if (!m_streaming) return HRESULT_FROM_WIN32(ERROR_NOT_READY);
    for (;;) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        int r = m_io.Poll(fds, 2, kPollTimeoutMs);
        if (r < 0) {
            if (errno == EINTR) continue;
            if (CountError(errno)) return m_ended;
            continue;
        }
        if (fds[1].revents & POLLIN) {
            Drain();
            return S_FALSE;
        }
        if (r == 0) continue;  // a slow camera; poll waits again, nothing spins
        if (fds[0].revents & POLLNVAL) {
            EndStream(ERROR_GEN_FAILURE);
            return m_ended;
        }
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        if (m_io.Ioctl(m_fd, VIDIOC_DQBUF, &b) < 0) {
            int err = errno;
            if (err == EINTR) continue;
            // Readable but nothing to take counts as a failed frame, so a device that keeps
            // saying so cannot keep us spinning.
            if (CountError(err == EAGAIN ? EIO : err)) return m_ended;
            continue;
        }
        bool good = b.index < m_buffers.size() && !(b.flags & V4L2_BUF_FLAG_ERROR) &&
                    Convert(static_cast<const std::uint8_t*>(m_buffers[b.index].start),
                            std::min<std::size_t>(b.bytesused, m_buffers[b.index].length));
        std::int64_t stamp =
            (b.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC
                ? std::int64_t(b.timestamp.tv_sec) * 1000000000 + b.timestamp.tv_usec * 1000
                : MonotonicNs();
        // The pixels are copied out, so the buffer goes straight back to the device.
        if (b.index < m_buffers.size() && m_io.Ioctl(m_fd, VIDIOC_QBUF, &b) < 0) {
            if (CountError(errno)) return m_ended;
        }
        if (!good) {
            if (CountError(EIO)) return m_ended;
            continue;
        }
        m_errorsInRow = 0;
        frame.data = m_bgra.data();
        frame.width = m_format.width;
        frame.height = m_format.height;
        frame.stride = m_format.width * 4;
        frame.sequence = m_sequence++;
        frame.timestampNs = stamp;
        return S_OK;
    }
}

HRESULT OpenV4l2Camera(const devices::Device& device, std::unique_ptr<Camera>& camera) {
    return V4l2Camera::Open(device.hostPath, camera);
}

}  // namespace platform::camera
