// The V4L2 camera driver: format and size choice, memory-mapped buffers, frames as BGRA, bad
// frames dropped, and an end to the stream when the device goes away or keeps failing.
#include "platform/media/camera/v4l2/V4l2Camera.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/core/Core.h"
#include "platform/core/Errno.h"
#include "platform/core/Settings.h"
#include "platform/core/Text.h"
#include "platform/media/camera/Drivers.h"

namespace platform::camera {
namespace {

constexpr int kMaxEnumeration = 256;  // a bound on what a broken driver can make us list

// At one size and rate, the pixel formats in the order we take them: those that need no
// colour conversion, then packed and planar YUV, then compressed ones, which cost a decode
// and show its artefacts.
constexpr std::uint32_t kPreferred[] = {
    V4L2_PIX_FMT_XBGR32, V4L2_PIX_FMT_ABGR32, V4L2_PIX_FMT_BGR32,  V4L2_PIX_FMT_BGR24,
    V4L2_PIX_FMT_RGB24,  V4L2_PIX_FMT_XRGB32, V4L2_PIX_FMT_ARGB32, V4L2_PIX_FMT_RGB32,
    V4L2_PIX_FMT_RGBX32, V4L2_PIX_FMT_RGBA32, V4L2_PIX_FMT_BGRX32, V4L2_PIX_FMT_BGRA32,
    V4L2_PIX_FMT_YUYV,   V4L2_PIX_FMT_UYVY,   V4L2_PIX_FMT_NV12,   V4L2_PIX_FMT_NV21,
    V4L2_PIX_FMT_YUV420, V4L2_PIX_FMT_YVU420, V4L2_PIX_FMT_MJPEG,  V4L2_PIX_FMT_JPEG,
};

int DefaultPreference(std::uint32_t pixfmt) {
    auto at = std::find(std::begin(kPreferred), std::end(kPreferred), pixfmt);
    return int(at - std::begin(kPreferred));
}

// ENODEV from a camera that was streaming means it was unplugged; at open the device is simply
// not there.
HRESULT FromErrno(int err, bool gone = false) {
    if (err == ENODEV && !gone) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    return HResultFromErrno(err);
}

// The order of Formats(): sizes within the limit that run at 30 frames per second or more
// come first, largest first, then the slower ones, then the sizes beyond the limit, nearest to
// it first.
struct Ranking {
    std::uint32_t maxWidth, maxHeight;

    int Rank(const Format& f) const {
        bool within = f.width <= maxWidth && f.height <= maxHeight;
        bool fast = f.framesPerSecond >= V4l2Camera::kPreferredFps;
        return within ? (fast ? 0 : 1) : 2;
    }
    // True when a is better than b; false for formats that are as good as each other.
    bool Better(const Format& a, const Format& b) const {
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
};

std::uint32_t FpsOf(const v4l2_fract& interval) {
    if (interval.numerator == 0 || interval.denominator == 0) return 0;
    return (interval.denominator + interval.numerator / 2) / interval.numerator;
}

std::int64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A value within [min, max] on the range's steps, at or below `want`.
std::uint32_t OnSteps(std::uint32_t want, std::uint32_t min, std::uint32_t max,
                      std::uint32_t step) {
    if (max < min) max = min;
    if (want >= max) return max;
    if (want <= min) return min;
    step = std::max(step, 1u);
    return min + (want - min) / step * step;
}

// The size to ask for from a range of sizes: the device's current picture when it fits the
// limit, else that picture scaled down to fit, keeping its shape. A larger frame would show
// the device's picture in a corner of black.
std::pair<std::uint32_t, std::uint32_t> SizeInRange(const v4l2_frmsize_stepwise& range,
                                                    std::uint32_t currentWidth,
                                                    std::uint32_t currentHeight,
                                                    std::uint32_t maxWidth,
                                                    std::uint32_t maxHeight) {
    std::uint64_t w = currentWidth, h = currentHeight;
    if (w == 0 || h == 0) w = range.max_width, h = range.max_height;
    if (w == 0 || h == 0) return {0, 0};
    if (w > maxWidth || h > maxHeight) {
        // The larger of the two reductions, in integers: w/h stays as it was.
        if (w * maxHeight > h * maxWidth) {
            h = std::max<std::uint64_t>(1, (h * maxWidth + w / 2) / w);
            w = maxWidth;
        } else {
            w = std::max<std::uint64_t>(1, (w * maxHeight + h / 2) / h);
            h = maxHeight;
        }
    }
    return {OnSteps(std::uint32_t(w), range.min_width, range.max_width, range.step_width),
            OnSteps(std::uint32_t(h), range.min_height, range.max_height, range.step_height)};
}

// Settings are read at every open; a bad value is said once, not at each reopen.
void ReportOnce(const char* name, const std::string& value, const char* expected) {
    static std::mutex lock;
    static std::vector<std::string> said;
    std::lock_guard<std::mutex> g(lock);
    std::string key = std::string(name) + "=" + value;
    if (std::find(said.begin(), said.end(), key) != said.end()) return;
    said.push_back(key);
    settings::ReportBadValue(name, value.size() > 64 ? value.substr(0, 64) + "..." : value,
                             expected);
}

void MaxSize(std::uint32_t& width, std::uint32_t& height) {
    width = V4l2Camera::kDefaultMaxWidth;
    height = V4l2Camera::kDefaultMaxHeight;
    std::string v = settings::String("V4L2_MAX_SIZE", "");
    if (v.empty()) return;
    unsigned w = 0, h = 0;
    char tail = 0;
    if (std::sscanf(v.c_str(), "%5ux%5u%c", &w, &h, &tail) != 2 || w < 16 || h < 16 ||
        w > FrameConverter::kMaxSide || h > FrameConverter::kMaxSide ||
        v.find_first_not_of("0123456789x") != std::string::npos) {
        ReportOnce("V4L2_MAX_SIZE", v, "WIDTHxHEIGHT, each from 16 to 16384");
        return;
    }
    width = w;
    height = h;
}

}  // namespace

std::string FourccText(std::uint32_t fourcc) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
        char c = char((fourcc >> (8 * i)) & 0xFF);
        s += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::vector<std::uint32_t> AllowedPixelFormats() {
    std::string v = settings::String("V4L2_FORMATS", "");
    std::vector<std::uint32_t> out;
    if (v.empty()) return out;
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = v.find(',', start);
        std::string item =
            v.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        std::uint32_t fourcc = 0;
        bool good = !item.empty() && item.size() <= 4;
        for (std::size_t i = 0; good && i < 4; ++i) {
            char c = i < item.size() ? item[i] : ' ';
            good = c >= 0x20 && c < 0x7F;
            fourcc |= std::uint32_t(std::uint8_t(c)) << (8 * i);
        }
        if (!good || !FrameConverter::CanConvert(fourcc)) {
            std::string expected = "a comma-separated list of pixel formats from";
            for (std::uint32_t f : kPreferred) expected += " " + FourccText(f);
            ReportOnce("V4L2_FORMATS", v, expected.c_str());
            return {};
        }
        if (std::find(out.begin(), out.end(), fourcc) == out.end()) out.push_back(fourcc);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

V4l2Camera::V4l2Camera(VideoIo& io, int fd, int wakeFd, std::string path, std::string card)
    : m_io(io), m_fd(fd), m_wakeFd(wakeFd), m_path(std::move(path)), m_card(std::move(card)) {}

V4l2Camera::~V4l2Camera() {
    Stop();
    if (m_fd >= 0) m_io.Close(m_fd);
    ::close(m_wakeFd);
}

HRESULT V4l2Camera::Open(const std::string& path, std::unique_ptr<Camera>& camera) {
    camera.reset();
    VideoIo& io = CurrentVideoIo();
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
    std::string card(reinterpret_cast<const char*>(cap.card),
                     strnlen(reinterpret_cast<const char*>(cap.card), sizeof cap.card));
    std::unique_ptr<V4l2Camera> c(new V4l2Camera(io, fd, wakeFd, path, card));
    MaxSize(c->m_maxWidth, c->m_maxHeight);
    if (!c->ListFormats()) return HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
    c->m_format = c->m_formats.front();
    camera = std::move(c);
    return S_OK;
}

// Gathers every size and rate of the pixel formats we may use, best first. False when there is
// nothing to use.
bool V4l2Camera::ListFormats() {
    struct Listed {
        std::uint32_t pixelFormat;
        bool emulated;
    };
    std::vector<Listed> listed;
    for (std::uint32_t i = 0; i < kMaxEnumeration; ++i) {
        v4l2_fmtdesc desc{};
        desc.index = i;
        desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (m_io.Ioctl(m_fd, VIDIOC_ENUM_FMT, &desc) < 0) break;
        listed.push_back({desc.pixelformat, (desc.flags & V4L2_FMT_FLAG_EMULATED) != 0});
    }

    m_candidates.clear();
    const std::vector<std::uint32_t> allowed = AllowedPixelFormats();
    if (!allowed.empty()) {
        // The setting's order decides: the first format it names that the device offers.
        for (std::size_t rank = 0; rank < allowed.size() && m_candidates.empty(); ++rank)
            for (const Listed& l : listed)
                if (l.pixelFormat == allowed[rank]) AddSizes(l.pixelFormat, l.emulated, 0);
        if (m_candidates.empty()) {
            // Once per camera: a lost camera is opened again and again until it is back.
            static std::mutex lock;
            static std::vector<std::string> said;
            std::lock_guard<std::mutex> g(lock);
            if (std::find(said.begin(), said.end(), m_card + m_path) == said.end()) {
                said.push_back(m_card + m_path);
                std::fprintf(stderr,
                             "camglimpse: camera \"%s\" (%s) offers none of the pixel formats "
                             "CAMGLIMPSE_V4L2_FORMATS allows\n",
                             m_card.c_str(), m_path.c_str());
            }
            return false;
        }
    } else {
        for (const Listed& l : listed)
            if (FrameConverter::CanConvert(l.pixelFormat))
                AddSizes(l.pixelFormat, l.emulated, DefaultPreference(l.pixelFormat));
        // A device that lists nothing we know is asked for BGR24, which libv4l2 makes from
        // anything it can convert; Start finds out what it really gives.
        if (m_candidates.empty()) AddSizes(V4L2_PIX_FMT_BGR24, true, 0);
    }

    const Ranking ranking{m_maxWidth, m_maxHeight};
    std::stable_sort(m_candidates.begin(), m_candidates.end(),
                     [&](const Candidate& a, const Candidate& b) {
                         if (ranking.Better(a.format, b.format)) return true;
                         if (ranking.Better(b.format, a.format)) return false;
                         if (a.emulated != b.emulated) return !a.emulated;
                         return a.preference < b.preference;
                     });
    m_formats.clear();
    for (const Candidate& c : m_candidates)
        if (std::find(m_formats.begin(), m_formats.end(), c.format) == m_formats.end())
            m_formats.push_back(c.format);
    return !m_formats.empty();
}

void V4l2Camera::AddSizes(std::uint32_t pixelFormat, bool emulated, int preference) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    v4l2_format cur{};
    cur.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    const bool haveCurrent = m_io.Ioctl(m_fd, VIDIOC_G_FMT, &cur) == 0;
    for (std::uint32_t i = 0; i < kMaxEnumeration; ++i) {
        v4l2_frmsizeenum fs{};
        fs.index = i;
        fs.pixel_format = pixelFormat;
        if (m_io.Ioctl(m_fd, VIDIOC_ENUM_FRAMESIZES, &fs) < 0) break;
        if (fs.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            sizes.emplace_back(fs.discrete.width, fs.discrete.height);
            continue;
        }
        if (fs.type == V4L2_FRMSIZE_TYPE_CONTINUOUS)
            fs.stepwise.step_width = fs.stepwise.step_height = 1;
        sizes.push_back(SizeInRange(fs.stepwise, haveCurrent ? cur.fmt.pix.width : 0,
                                    haveCurrent ? cur.fmt.pix.height : 0, m_maxWidth, m_maxHeight));
        break;
    }
    if (sizes.empty()) {
        // No size list: let the driver adjust the largest size to what it can do, and take
        // the size it runs at now.
        v4l2_format f{};
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        f.fmt.pix.width = m_maxWidth;
        f.fmt.pix.height = m_maxHeight;
        f.fmt.pix.pixelformat = pixelFormat;
        f.fmt.pix.field = V4L2_FIELD_ANY;
        if (m_io.Ioctl(m_fd, VIDIOC_TRY_FMT, &f) == 0 && f.fmt.pix.width && f.fmt.pix.height)
            sizes.emplace_back(f.fmt.pix.width, f.fmt.pix.height);
        if (haveCurrent && cur.fmt.pix.width && cur.fmt.pix.height)
            sizes.emplace_back(cur.fmt.pix.width, cur.fmt.pix.height);
    }
    for (auto [w, h] : sizes) {
        if (w == 0 || h == 0 || w > FrameConverter::kMaxSide || h > FrameConverter::kMaxSide)
            continue;
        for (std::uint32_t fps : RatesFor(pixelFormat, w, h))
            m_candidates.push_back(Candidate{Format{w, h, fps}, pixelFormat, emulated, preference});
    }
}

std::vector<std::uint32_t> V4l2Camera::RatesFor(std::uint32_t pixelFormat, std::uint32_t width,
                                                std::uint32_t height) {
    std::vector<std::uint32_t> rates;
    for (std::uint32_t i = 0; i < kMaxEnumeration; ++i) {
        v4l2_frmivalenum fi{};
        fi.index = i;
        fi.pixel_format = pixelFormat;
        fi.width = width;
        fi.height = height;
        if (m_io.Ioctl(m_fd, VIDIOC_ENUM_FRAMEINTERVALS, &fi) < 0) break;
        if (fi.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            std::uint32_t fps = FpsOf(fi.discrete);
            if (fps && std::find(rates.begin(), rates.end(), fps) == rates.end())
                rates.push_back(fps);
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
    // The best pixel format that has this size and rate; a size of our own choosing goes to
    // the best format, and the device adjusts it.
    std::uint32_t pixfmt = m_candidates.front().pixelFormat;
    for (const Candidate& c : m_candidates)
        if (c.format == format) {
            pixfmt = c.pixelFormat;
            break;
        }
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.width = format.width;
    f.fmt.pix.height = format.height;
    f.fmt.pix.pixelformat = pixfmt;
    f.fmt.pix.field = V4L2_FIELD_ANY;
    if (m_io.Ioctl(m_fd, VIDIOC_S_FMT, &f) < 0) return FromErrno(errno, true);
    // The device's answer is what it will send, whatever was asked.
    SourceLayout layout;
    layout.pixelFormat = f.fmt.pix.pixelformat;
    layout.width = f.fmt.pix.width;
    layout.height = f.fmt.pix.height;
    layout.bytesPerLine = f.fmt.pix.bytesperline;
    layout.colorspace = f.fmt.pix.colorspace;
    if (f.fmt.pix.priv == V4L2_PIX_FMT_PRIV_MAGIC) {
        layout.ycbcrEnc = f.fmt.pix.ycbcr_enc;
        layout.quantization = f.fmt.pix.quantization;
    }
    if (!m_converter.Prepare(layout)) return HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
    if (m_converter.ConstantLuminance() && !m_saidConstantLuminance) {
        m_saidConstantLuminance = true;
        std::fprintf(stderr,
                     "camglimpse: camera \"%s\" (%s) sends BT.2020 constant-luminance colours, "
                     "which are shown as BT.2020's other form: strong colours are off\n",
                     m_card.c_str(), m_path.c_str());
    }
    m_format = Format{layout.width, layout.height, format.framesPerSecond};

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
    // The one frame buffer the graph reads, kept from stream to stream when the size stays;
    // none when frames go out in the camera's own encoding.
    if (m_ownEncoding)
        m_bgra = {};
    else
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
    m_held = -1;
}

// Streaming thread.
// Gives a buffer back to the device; false when the stream has ended for good.
bool V4l2Camera::Requeue(std::uint32_t index) {
    v4l2_buffer b{};
    b.index = index;
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    if (m_io.Ioctl(m_fd, VIDIOC_QBUF, &b) < 0 && CountError(errno)) return false;
    return true;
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

// One line per kind of bad frame for the life of the camera: a device that sends them keeps
// doing so, and the line has said it.
void V4l2Camera::Say(BadFrame kind, const char* what) {
    if (m_said[kind]) return;
    m_said[kind] = true;
    std::fprintf(stderr, "camglimpse: camera \"%s\" (%s) sent %s; such frames are dropped\n",
                 m_card.c_str(), m_path.c_str(), what);
}

// Runs on the streaming thread.
HRESULT V4l2Camera::NextFrame(Frame& frame) {
    if (FAILED(m_ended)) return m_ended;
    if (!m_streaming) return HRESULT_FROM_WIN32(ERROR_NOT_READY);
    // The frame handed out last is done with.
    if (m_held >= 0) {
        const int held = std::exchange(m_held, -1);
        if (!Requeue(std::uint32_t(held))) return m_ended;
    }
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
        if (b.index >= m_buffers.size()) {
            // Not one of ours: nothing to read and nothing to give back.
            Say(kStrayIndex, "a buffer it was never given");
            continue;
        }
        bool good = false;
        const Buffer& buffer = m_buffers[b.index];
        const auto* bytes = static_cast<const std::uint8_t*>(buffer.start);
        const std::size_t size = std::min<std::size_t>(b.bytesused, buffer.length);
        if (!(b.flags & V4L2_BUF_FLAG_ERROR)) {
            // In the camera's own encoding a frame is only looked over here; it is converted
            // where it is used, at the size it is used.
            const ConvertStatus status = m_ownEncoding
                                             ? m_converter.Check(bytes, size)
                                             : m_converter.Convert(bytes, size, m_bgra.data(),
                                                                   std::size_t(m_format.width) * 4);
            switch (status) {
                case ConvertStatus::Ok:
                    good = true;
                    break;
                case ConvertStatus::TooShort:
                    Say(kShort, "a frame shorter than its format needs");
                    break;
                case ConvertStatus::Corrupt:
                    Say(kCorrupt, "a frame that does not decode");
                    break;
            }
        }
        std::int64_t stamp =
            (b.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC
                ? std::int64_t(b.timestamp.tv_sec) * 1000000000 + b.timestamp.tv_usec * 1000
                : MonotonicNs();
        // Converted pixels are copied out, so the buffer goes straight back to the device; a
        // frame handed out in its own encoding keeps its buffer until the next call.
        if (good && m_ownEncoding) {
            m_held = int(b.index);
            m_source.Set(m_converter, bytes, size);
        } else if (!Requeue(b.index)) {
            return m_ended;
        }
        // A damaged frame is dropped; the device is still delivering, so it does not count
        // towards giving up.
        if (!good) continue;
        m_errorsInRow = 0;
        frame.data = m_ownEncoding ? nullptr : m_bgra.data();
        frame.source = m_ownEncoding ? &m_source : nullptr;
        frame.width = m_format.width;
        frame.height = m_format.height;
        frame.stride = m_format.width * 4;
        frame.sequence = m_sequence++;
        frame.timestampNs = stamp;
        return S_OK;
    }
}

namespace {

std::u16string FromCString(const unsigned char* s, std::size_t max) {
    std::size_t n = 0;
    while (n < max && s[n]) ++n;
    return Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(s), n));
}

}  // namespace

// Lists the V4L2 nodes that capture video through streaming I/O, in node order.
void EnumerateV4l2Cameras(std::vector<Device>& out) {
    VideoIo& io = CurrentVideoIo();
    for (const std::string& node : io.ListVideoNodes()) {
        int fd = io.Open(node.c_str(), O_RDWR | O_NONBLOCK);
        if (fd < 0) continue;
        v4l2_capability cap{};
        int r = io.Ioctl(fd, VIDIOC_QUERYCAP, &cap);
        io.Close(fd);
        if (r < 0) continue;
        // Nodes of one device can differ (metadata nodes); the node's own caps say what it is.
        std::uint32_t caps =
            (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
        if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) continue;
        Device d;
        d.deviceName = FromCString(cap.card, sizeof cap.card);
        if (d.deviceName.empty()) d.deviceName = Utf8ToUtf16(node);
        d.busName = FromCString(cap.bus_info, sizeof cap.bus_info);
        d.driver = "v4l2";
        d.hostPath = node;
        out.push_back(std::move(d));
    }
}

HRESULT OpenV4l2Camera(const Device& device, std::unique_ptr<Camera>& camera) {
    return V4l2Camera::Open(device.hostPath, camera);
}

}  // namespace platform::camera
