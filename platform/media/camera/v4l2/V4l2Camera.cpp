// The V4L2 camera driver: format and size choice, memory-mapped buffers, frames as BGRA (fields
// woven into whole frames), bad frames dropped, source changes followed, and an end to the
// stream when the device goes away or keeps failing.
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
#include "platform/core/Trace.h"
#include "platform/media/camera/Drivers.h"
#include "platform/media/camera/FormatChoice.h"

namespace platform::camera {
namespace {

constexpr int kMaxEnumeration = 256;  // a bound on what a broken driver can make us list

// At one size and rate, the pixel formats in the order we take them: those that need no
// colour conversion, then packed and planar YUV, then RGB of 16 bits, then compressed ones,
// which cost a decode and show its artefacts, and last grey, which has no colour.
constexpr std::uint32_t kPreferred[] = {
    V4L2_PIX_FMT_XBGR32, V4L2_PIX_FMT_ABGR32, V4L2_PIX_FMT_BGR32,   V4L2_PIX_FMT_BGR24,
    V4L2_PIX_FMT_RGB24,  V4L2_PIX_FMT_XRGB32, V4L2_PIX_FMT_ARGB32,  V4L2_PIX_FMT_RGB32,
    V4L2_PIX_FMT_RGBX32, V4L2_PIX_FMT_RGBA32, V4L2_PIX_FMT_BGRX32,  V4L2_PIX_FMT_BGRA32,
    V4L2_PIX_FMT_YUYV,   V4L2_PIX_FMT_UYVY,   V4L2_PIX_FMT_YVYU,    V4L2_PIX_FMT_VYUY,
    V4L2_PIX_FMT_NV16,   V4L2_PIX_FMT_NV61,   V4L2_PIX_FMT_YUV422P, V4L2_PIX_FMT_NV12,
    V4L2_PIX_FMT_NV21,   V4L2_PIX_FMT_YUV420, V4L2_PIX_FMT_YVU420,  V4L2_PIX_FMT_RGB565,
    V4L2_PIX_FMT_MJPEG,  V4L2_PIX_FMT_JPEG,   V4L2_PIX_FMT_Y16,     V4L2_PIX_FMT_Y10,
    V4L2_PIX_FMT_GREY,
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

// Rows of both fields in one buffer, one after the other's: a whole frame.
bool Interleaved(std::uint32_t field) {
    return field == V4L2_FIELD_INTERLACED || field == V4L2_FIELD_INTERLACED_TB ||
           field == V4L2_FIELD_INTERLACED_BT;
}

std::string ErrorText(int err) {
    const char* text = strerrordesc_np(err);
    return text ? text : "error " + std::to_string(err);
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

// The formats a value names, in its order, each once; false when one is not a format we convert.
bool NamedFormats(std::string_view v, std::vector<std::uint32_t>& out) {
    out.clear();
    for (std::size_t start = 0;;) {
        const std::size_t comma = v.find(',', start);
        const std::string_view item = v.substr(start, comma - start);
        std::uint32_t fourcc = 0;
        bool good = !item.empty() && item.size() <= 4;
        for (std::size_t i = 0; good && i < 4; ++i) {
            const char c = i < item.size() ? item[i] : ' ';
            good = c >= 0x20 && c < 0x7F;
            fourcc |= std::uint32_t(std::uint8_t(c)) << (8 * i);
        }
        if (!good || !FrameConverter::CanConvert(fourcc)) return false;
        if (std::find(out.begin(), out.end(), fourcc) == out.end()) out.push_back(fourcc);
        if (comma == std::string_view::npos) return true;
        start = comma + 1;
    }
}

std::string FormatsExpected() {
    std::string expected = "a comma-separated list of pixel formats from";
    for (std::uint32_t f : kPreferred) expected += " " + FourccText(f);
    return expected;
}

const settings::Text kFormatsSetting{"V4L2_FORMATS", "", FormatsExpected(), [](std::string_view v) {
                                         std::vector<std::uint32_t> formats;
                                         return NamedFormats(v, formats);
                                     }};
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
    std::vector<std::uint32_t> out;
    const std::string v = kFormatsSetting.Get();
    if (v.empty() || !NamedFormats(v, out)) return {};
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

namespace {

// The device's own formats that libv4l2 reads and we do not: Bayer patterns and the formats of
// particular webcam chips. Its RGB made from them is used; from anything else (formats we read
// ourselves, HSV, formats nobody knows) it is not.
bool OnlyLibv4l2Reads(std::uint32_t f) {
    static constexpr std::uint32_t kFormats[] = {
        V4L2_PIX_FMT_SBGGR8,       V4L2_PIX_FMT_SGBRG8,    V4L2_PIX_FMT_SGRBG8,
        V4L2_PIX_FMT_SRGGB8,       V4L2_PIX_FMT_SPCA501,   V4L2_PIX_FMT_SPCA505,
        V4L2_PIX_FMT_SPCA508,      V4L2_PIX_FMT_SPCA561,   V4L2_PIX_FMT_SN9C10X,
        V4L2_PIX_FMT_SN9C20X_I420, V4L2_PIX_FMT_SN9C2028,  V4L2_PIX_FMT_PAC207,
        V4L2_PIX_FMT_MR97310A,     V4L2_PIX_FMT_JL2005BCD, V4L2_PIX_FMT_SQ905C,
        V4L2_PIX_FMT_PJPG,         V4L2_PIX_FMT_OV511,     V4L2_PIX_FMT_OV518,
        V4L2_PIX_FMT_STV0680,      V4L2_PIX_FMT_CPIA1,     V4L2_PIX_FMT_KONICA420,
        V4L2_PIX_FMT_SE401,        V4L2_PIX_FMT_HM12,      V4L2_PIX_FMT_CIT_YYVYUY,
    };
    return std::find(std::begin(kFormats), std::end(kFormats), f) != std::end(kFormats);
}

// libv4l2's conversions that come out right: to 24-bit RGB.
bool Libv4l2MakesRightly(std::uint32_t f) {
    return f == V4L2_PIX_FMT_BGR24 || f == V4L2_PIX_FMT_RGB24;
}

}  // namespace

// Gathers every size and rate of the pixel formats we may use, best first: the device's own that
// we read, else libv4l2's RGB made from a format only it reads. False when there is nothing to
// use, which is said once per camera.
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

    // libv4l2's formats are used only for a device with none of its own that we read, and one
    // that libv4l2 reads.
    bool readable = false, libv4l2Reads = false;
    std::string unreadable;
    for (const Listed& l : listed) {
        if (l.emulated) continue;
        if (FrameConverter::CanConvert(l.pixelFormat))
            readable = true;
        else if (OnlyLibv4l2Reads(l.pixelFormat))
            libv4l2Reads = true;
        else
            unreadable += (unreadable.empty() ? "" : ", ") + FourccText(l.pixelFormat);
    }
    const bool useLibv4l2 = !readable && libv4l2Reads;
    auto usable = [&](const Listed& l) {
        return l.emulated ? useLibv4l2 && Libv4l2MakesRightly(l.pixelFormat)
                          : FrameConverter::CanConvert(l.pixelFormat);
    };

    m_candidates.clear();
    m_pictureWidth = m_pictureHeight = 0;
    PictureSize(m_pictureWidth, m_pictureHeight);
    const std::vector<std::uint32_t> allowed = AllowedPixelFormats();
    if (!allowed.empty()) {
        // The setting's order decides: the first format it names that the device offers.
        for (std::size_t rank = 0; rank < allowed.size() && m_candidates.empty(); ++rank)
            for (const Listed& l : listed)
                if (l.pixelFormat == allowed[rank] && usable(l))
                    AddSizes(l.pixelFormat, l.emulated, 0);
        if (m_candidates.empty()) {
            // Once per camera: a lost camera is opened again and again until it is back.
            trace::SayOnce("camera-formats", m_card + "\n" + m_path,
                           "camera \"" + trace::Shorten(m_card) + "\" (" + m_path +
                               ") offers none of the pixel formats CAMGLIMPSE_V4L2_FORMATS allows");
            return false;
        }
    } else {
        for (const Listed& l : listed)
            if (usable(l)) AddSizes(l.pixelFormat, l.emulated, DefaultPreference(l.pixelFormat));
        if (m_candidates.empty()) {
            trace::SayOnce("camera-formats", m_card + "\n" + m_path,
                           "camera \"" + trace::Shorten(m_card) + "\" (" + m_path +
                               ") cannot be shown: it offers " +
                               (unreadable.empty() ? std::string("no pixel format")
                                                   : "only pixel formats that cannot be read (" +
                                                         unreadable + ")"));
            return false;
        }
    }

    const Ranking ranking{m_maxWidth, m_maxHeight};
    auto better = [&](const Candidate& a, const Candidate& b) {
        return ranking.Better(a.format, a.rateKnown, b.format, b.rateKnown);
    };
    std::stable_sort(m_candidates.begin(), m_candidates.end(),
                     [&](const Candidate& a, const Candidate& b) {
                         if (better(a, b)) return true;
                         if (better(b, a)) return false;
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
    // The picture the input has: what the device can capture whole, else the size it was left
    // at (another program may have left a device with a scaler at any size).
    std::uint32_t pictureWidth = haveCurrent ? cur.fmt.pix.width : 0;
    std::uint32_t pictureHeight = haveCurrent ? cur.fmt.pix.height : 0;
    if (haveCurrent && cur.fmt.pix.field == V4L2_FIELD_ALTERNATE) pictureHeight *= 2;
    PictureSize(pictureWidth, pictureHeight);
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
        const SizeRange range{fs.stepwise.min_width,  fs.stepwise.max_width,
                              fs.stepwise.step_width, fs.stepwise.min_height,
                              fs.stepwise.max_height, fs.stepwise.step_height};
        sizes.push_back(SizeInRange(range, pictureWidth, pictureHeight, m_maxWidth, m_maxHeight));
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
            sizes.emplace_back(
                f.fmt.pix.width,
                f.fmt.pix.height * (f.fmt.pix.field == V4L2_FIELD_ALTERNATE ? 2 : 1));
        if (pictureWidth && pictureHeight) sizes.emplace_back(pictureWidth, pictureHeight);
    }
    for (auto [w, h] : sizes) {
        if (w == 0 || h == 0 || w > FrameConverter::kMaxSide || h > FrameConverter::kMaxSide)
            continue;
        const std::vector<std::uint32_t> rates = RatesFor(pixelFormat, w, h);
        for (std::uint32_t fps : rates)
            m_candidates.push_back(
                Candidate{Format{w, h, fps}, pixelFormat, emulated, preference, true});
        // The device does not say: ask for 30.
        if (rates.empty())
            m_candidates.push_back(
                Candidate{Format{w, h, kPreferredFps}, pixelFormat, emulated, preference, false});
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
    m_failure.clear();
    // The best pixel format that has this size and rate; a size of our own choosing goes to
    // the best format, and the device adjusts it.
    const Candidate* chosen = &m_candidates.front();
    for (const Candidate& c : m_candidates)
        if (c.format == format) {
            chosen = &c;
            break;
        }
    // A format of the device's own is read straight from it, past libv4l2, which would round
    // its width and convert some of those it knows with the wrong range; only a format libv4l2
    // makes goes through it.
    m_direct = !chosen->emulated;
    HRESULT hr = SetUpStream(format, chosen->pixelFormat);
    if (FAILED(hr)) ReleaseBuffers();
    return hr;
}

// The failure of a call, kept in words for FailureText.
HRESULT V4l2Camera::Fail(const char* call, int err, bool streaming) {
    if (err == EBUSY)
        m_failure = "the device is in use by another program (" + std::string(call) + ": " +
                    ErrorText(err) + ")";
    else
        m_failure = std::string(call) + " failed: " + ErrorText(err);
    return FromErrno(err, streaming);
}

// The size of the input's own picture: the bounds of what the device can capture. False (and
// the size untouched) when the device does not say.
bool V4l2Camera::PictureSize(std::uint32_t& width, std::uint32_t& height) {
    v4l2_selection sel{};
    sel.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    sel.target = V4L2_SEL_TGT_CROP_BOUNDS;
    if (m_io.Ioctl(m_fd, VIDIOC_G_SELECTION, &sel) == 0 && sel.r.width && sel.r.height) {
        width = sel.r.width;
        height = sel.r.height;
        return true;
    }
    v4l2_cropcap cap{};
    cap.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (m_io.Ioctl(m_fd, VIDIOC_CROPCAP, &cap) == 0 && cap.bounds.width && cap.bounds.height) {
        width = cap.bounds.width;
        height = cap.bounds.height;
        return true;
    }
    return false;
}

// Sets the format, whole frames first: a progressive stream when the device has one, else
// both fields interleaved in each buffer, else alternating fields, which NextFrame weaves (each
// buffer then holds half the frame's rows).
HRESULT V4l2Camera::SetFormat(const Format& format, std::uint32_t pixelFormat, v4l2_format& f) {
    auto ask = [&](std::uint32_t height, std::uint32_t field) {
        f = {};
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        f.fmt.pix.width = format.width;
        f.fmt.pix.height = height;
        f.fmt.pix.pixelformat = pixelFormat;
        f.fmt.pix.field = field;
        return Call(VIDIOC_S_FMT, &f) == 0;
    };
    m_weave = false;
    if (!ask(format.height, V4L2_FIELD_NONE)) return Fail("VIDIOC_S_FMT", errno);
    if (f.fmt.pix.field == V4L2_FIELD_NONE || f.fmt.pix.field == V4L2_FIELD_ANY ||
        Interleaved(f.fmt.pix.field))
        return S_OK;
    if (!ask(format.height, V4L2_FIELD_INTERLACED)) return Fail("VIDIOC_S_FMT", errno);
    if (Interleaved(f.fmt.pix.field)) return S_OK;
    if (!ask(std::max(format.height / 2, 1u), V4L2_FIELD_ALTERNATE))
        return Fail("VIDIOC_S_FMT", errno);
    m_weave = f.fmt.pix.field == V4L2_FIELD_ALTERNATE;
    return S_OK;
}

// Asks a device that composes its picture into the frame to fill the whole frame with it, as
// a device left by another program may put it in a corner. One that cannot is said once.
void V4l2Camera::FillFrameWithPicture(std::uint32_t width, std::uint32_t height) {
    v4l2_selection sel{};
    sel.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    sel.target = V4L2_SEL_TGT_COMPOSE;
    sel.r = v4l2_rect{0, 0, width, height};
    if (Call(VIDIOC_S_SELECTION, &sel) < 0) return;  // it fills its frame itself
    const v4l2_rect& r = sel.r;
    if ((r.left == 0 && r.top == 0 && r.width == width && r.height == height) || m_saidPartPicture)
        return;
    m_saidPartPicture = true;
    SayAbout("camera-picture", "puts its picture in " + std::to_string(r.width) + "x" +
                                   std::to_string(r.height) + " of its " + std::to_string(width) +
                                   "x" + std::to_string(height) + " frame; the rest is black");
}

bool V4l2Camera::PrepareConverter(const v4l2_format& f) {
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
    if (!m_converter.Prepare(layout)) return false;
    if (m_converter.ConstantLuminance() && !m_saidConstantLuminance) {
        m_saidConstantLuminance = true;
        SayAbout("camera-colours",
                 "sends BT.2020 constant-luminance colours, which are shown as BT.2020's other "
                 "form: strong colours are off");
    }
    return true;
}

HRESULT V4l2Camera::SetUpStream(const Format& format, std::uint32_t pixelFormat) {
    // Changes of the source (a new signal, another range or encoding) are followed while
    // streaming; those from before this stream are in the format read below.
    v4l2_event_subscription sub{};
    sub.type = V4L2_EVENT_SOURCE_CHANGE;
    Call(VIDIOC_SUBSCRIBE_EVENT, &sub);
    v4l2_event stale{};
    for (int i = 0; i < kMaxEnumeration && Call(VIDIOC_DQEVENT, &stale) == 0; ++i) {
    }
    // The whole picture: a crop another program left is undone.
    v4l2_selection crop{};
    crop.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    crop.target = V4L2_SEL_TGT_CROP_DEFAULT;
    if (Call(VIDIOC_G_SELECTION, &crop) == 0) {
        crop.target = V4L2_SEL_TGT_CROP;
        Call(VIDIOC_S_SELECTION, &crop);
    }
    v4l2_format f{};
    HRESULT hr = SetFormat(format, pixelFormat, f);
    if (FAILED(hr)) return hr;
    if (!m_direct && !m_saidLibv4l2Size) {
        // libv4l2 may make its pictures narrower than the device's (a whole number of blocks).
        v4l2_format own{};
        own.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (m_io.DeviceIoctl(m_fd, VIDIOC_G_FMT, &own) == 0 &&
            (own.fmt.pix.width != f.fmt.pix.width || own.fmt.pix.height != f.fmt.pix.height)) {
            m_saidLibv4l2Size = true;
            SayAbout("camera-size", "is shown at " + std::to_string(f.fmt.pix.width) + "x" +
                                        std::to_string(f.fmt.pix.height) +
                                        " as libv4l2 converts it, not at its own " +
                                        std::to_string(own.fmt.pix.width) + "x" +
                                        std::to_string(own.fmt.pix.height));
        }
    }
    FillFrameWithPicture(f.fmt.pix.width, f.fmt.pix.height);
    if (!PrepareConverter(f)) {
        m_failure = "its format " + FourccText(f.fmt.pix.pixelformat) + " " +
                    std::to_string(f.fmt.pix.width) + "x" + std::to_string(f.fmt.pix.height) +
                    " cannot be shown";
        return HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
    }
    m_streamFormat = f;
    m_firstField = 0;
    m_format =
        Format{f.fmt.pix.width, f.fmt.pix.height * (m_weave ? 2 : 1), format.framesPerSecond};

    // The rate is a wish: a device that cannot set it runs at its own.
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    parm.parm.capture.timeperframe = v4l2_fract{1, std::max(format.framesPerSecond, 1u)};
    if (Call(VIDIOC_S_PARM, &parm) == 0) {
        if (std::uint32_t fps = FpsOf(parm.parm.capture.timeperframe))
            m_format.framesPerSecond = fps;
    }

    hr = MapBuffers();
    if (FAILED(hr)) return hr;
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Call(VIDIOC_STREAMON, &type) < 0) return Fail("VIDIOC_STREAMON", errno);
    // The one frame buffer the graph reads, kept from stream to stream when the size stays;
    // none when frames go out in the camera's own encoding. Fields are always woven into it:
    // half a frame cannot go out in its own encoding.
    if (m_ownEncoding && !m_weave)
        m_bgra = {};
    else
        m_bgra.resize(std::size_t(m_format.width) * m_format.height * 4);
    Drain();
    m_streaming = true;
    m_errorsInRow = 0;
    m_sequence = 0;
    m_damaged = 0;
    return S_OK;
}

HRESULT V4l2Camera::MapBuffers() {
    v4l2_requestbuffers req{};
    req.count = kBufferCount;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (Call(VIDIOC_REQBUFS, &req) < 0) return Fail("VIDIOC_REQBUFS", errno);
    if (req.count == 0) {
        m_failure = "VIDIOC_REQBUFS gave no buffers";
        return E_OUTOFMEMORY;
    }
    for (std::uint32_t i = 0; i < req.count; ++i) {
        v4l2_buffer b{};
        b.index = i;
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        if (Call(VIDIOC_QUERYBUF, &b) < 0) return Fail("VIDIOC_QUERYBUF", errno);
        void* p = m_io.Mmap(b.length, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, b.m.offset);
        if (p == MAP_FAILED) return Fail("mmap", errno);
        m_buffers.push_back(Buffer{p, b.length});
    }
    for (std::uint32_t i = 0; i < m_buffers.size(); ++i) {
        v4l2_buffer b{};
        b.index = i;
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        if (Call(VIDIOC_QBUF, &b) < 0) return Fail("VIDIOC_QBUF", errno);
    }
    return S_OK;
}

// Unmaps and frees the stream's buffers; also after the device has gone, where the calls
// may fail and nothing more can be done about it.
void V4l2Camera::ReleaseBuffers() {
    if (m_fd >= 0 && m_streaming) {
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        Call(VIDIOC_STREAMOFF, &type);
    }
    for (const Buffer& b : m_buffers) m_io.Munmap(b.start, b.length);
    bool had = !m_buffers.empty();
    m_buffers.clear();
    if (m_fd >= 0 && had) {
        v4l2_requestbuffers req{};
        req.count = 0;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        Call(VIDIOC_REQBUFS, &req);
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
    if (Call(VIDIOC_QBUF, &b) < 0 && CountError(errno, "VIDIOC_QBUF")) return false;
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
bool V4l2Camera::CountError(int err, const char* call) {
    if (err == ENODEV) {
        m_failure = "the device was unplugged";
        EndStream(ERROR_DEVICE_NOT_CONNECTED);
        return true;
    }
    if (++m_errorsInRow >= kMaxErrorsInRow) {
        m_failure = std::string(call) + " failed " + std::to_string(kMaxErrorsInRow) +
                    " times in a row: " + ErrorText(err);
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
    SayAbout("camera-frames", std::string("sent ") + what + "; such frames are dropped");
}

// One line about this camera, by its card name and node.
void V4l2Camera::SayAbout(const char* kind, const std::string& text) const {
    trace::Say(kind, "camera \"" + trace::Shorten(m_card) + "\" (" + m_path + ") " + text);
}

// Runs on the streaming thread.
// The source changed: another range or encoding goes on in the same stream with the colours
// read again; a new picture (another signal, size or interlacing) is streamed again at its own
// size, as when the camera was opened. S_FALSE when the stream was set up again, a failure when
// that failed (the stream has then ended).
HRESULT V4l2Camera::FollowSourceChanges() {
    bool changed = false;
    v4l2_event ev{};
    for (int i = 0; i < kMaxEnumeration && Call(VIDIOC_DQEVENT, &ev) == 0; ++i)
        if (ev.type == V4L2_EVENT_SOURCE_CHANGE) changed = true;
    if (!changed) return S_OK;

    // A receiver of digital video follows a new signal only when told to, and only between
    // streams.
    v4l2_dv_timings detected{}, current{};
    const bool newSignal = Call(VIDIOC_QUERY_DV_TIMINGS, &detected) == 0 &&
                           Call(VIDIOC_G_DV_TIMINGS, &current) == 0 &&
                           std::memcmp(&detected.bt, &current.bt, sizeof detected.bt) != 0;
    bool newPicture = newSignal;
    // The device's own format; one that libv4l2 converts is the device's business, and only
    // a new picture size matters then.
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    const v4l2_pix_format& was = m_streamFormat.fmt.pix;
    const bool own =
        m_io.DeviceIoctl(m_fd, VIDIOC_G_FMT, &f) == 0 && f.fmt.pix.pixelformat == was.pixelformat;
    if (own) {
        const v4l2_pix_format& now = f.fmt.pix;
        if (now.width != was.width || now.height != was.height ||
            now.bytesperline != was.bytesperline || now.field != was.field)
            newPicture = true;
    }
    std::uint32_t pictureWidth = 0, pictureHeight = 0;
    if (PictureSize(pictureWidth, pictureHeight) &&
        (pictureWidth != m_pictureWidth || pictureHeight != m_pictureHeight))
        newPicture = true;
    if (!newPicture) {
        // Another range or encoding: the same frames, read with the new colours.
        if (own && PrepareConverter(f)) m_streamFormat = f;
        return S_OK;
    }

    ReleaseBuffers();
    if (newSignal) Call(VIDIOC_S_DV_TIMINGS, &detected);
    HRESULT hr = HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
    if (ListFormats()) {
        hr = SetUpStream(m_formats.front(), m_candidates.front().pixelFormat);
    } else {
        m_failure = "after a change of its source it offers no format that can be shown";
    }
    if (FAILED(hr)) {
        EndStream(ERROR_GEN_FAILURE);
        return m_ended;
    }
    return S_FALSE;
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
    const std::int64_t giveUp = MonotonicNs() + std::int64_t(kFrameWaitMs) * 1000000;
    for (;;) {
        // Damaged frames do not count as frames: a device that sends only those is answered
        // as one that sends nothing, so the caller can say so.
        const std::int64_t left = (giveUp - MonotonicNs()) / 1000000;
        if (left <= 0) return kNoFrameYet;
        pollfd fds[2] = {{m_fd, POLLIN | POLLPRI, 0}, {m_wakeFd, POLLIN, 0}};
        int r = m_io.Poll(fds, 2, int(left));
        if (r < 0) {
            if (errno == EINTR) continue;
            if (CountError(errno, "poll")) return m_ended;
            continue;
        }
        if (fds[1].revents & POLLIN) {
            Drain();
            return S_FALSE;
        }
        if (r == 0) return kNoFrameYet;  // a slow camera; the caller asks again
        if (fds[0].revents & POLLNVAL) {
            m_failure = "its file was closed";
            EndStream(ERROR_GEN_FAILURE);
            return m_ended;
        }
        if (fds[0].revents & POLLPRI) {
            HRESULT hr = FollowSourceChanges();
            if (FAILED(hr)) return hr;
            if (hr == S_FALSE || !(fds[0].revents & (POLLIN | POLLERR))) continue;
        }
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        if (Call(VIDIOC_DQBUF, &b) < 0) {
            int err = errno;
            if (err == EINTR) continue;
            // Readable but nothing to take counts as a failed frame, so a device that keeps
            // saying so cannot keep us spinning.
            if (CountError(err == EAGAIN ? EIO : err, "VIDIOC_DQBUF")) return m_ended;
            continue;
        }
        if (b.index >= m_buffers.size()) {
            // Not one of ours: nothing to read and nothing to give back.
            Say(kStrayIndex, "a buffer it was never given");
            continue;
        }
        // A field goes to every other row of the frame, the top field's rows first.
        const std::size_t stride = std::size_t(m_format.width) * 4;
        std::uint8_t* rows = m_bgra.data();
        std::size_t rowStep = stride;
        bool firstOfPair = false;
        if (m_weave) {
            const std::uint32_t parity =
                b.field == V4L2_FIELD_BOTTOM ? V4L2_FIELD_BOTTOM : V4L2_FIELD_TOP;
            if (m_firstField == 0) m_firstField = parity;
            firstOfPair = parity == m_firstField;
            if (parity == V4L2_FIELD_BOTTOM) rows += stride;
            rowStep = 2 * stride;
        }
        const bool convertHere = !m_ownEncoding || m_weave;
        bool good = false;
        const Buffer& buffer = m_buffers[b.index];
        const auto* bytes = static_cast<const std::uint8_t*>(buffer.start);
        const std::size_t size = std::min<std::size_t>(b.bytesused, buffer.length);
        if (!(b.flags & V4L2_BUF_FLAG_ERROR)) {
            // In the camera's own encoding a frame is only looked over here; it is converted
            // where it is used, at the size it is used.
            const ConvertStatus status = convertHere
                                             ? m_converter.Convert(bytes, size, rows, rowStep)
                                             : m_converter.Check(bytes, size);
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
        if (good && !convertHere) {
            m_held = int(b.index);
            m_source.Set(m_converter, bytes, size);
        } else if (!Requeue(b.index)) {
            return m_ended;
        }
        // A damaged frame is dropped; the device is still delivering, so it does not count
        // towards giving up.
        if (!good) {
            ++m_damaged;
            continue;
        }
        m_errorsInRow = 0;
        // The first field of a frame waits for its other half.
        if (firstOfPair) continue;
        frame.data = convertHere ? m_bgra.data() : nullptr;
        frame.source = convertHere ? nullptr : &m_source;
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
