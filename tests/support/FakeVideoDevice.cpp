// The scripted video nodes the device and camera tests run against.
#include "FakeVideoDevice.h"

#include <sys/eventfd.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fake {
namespace {

// Answers V4L2 calls from an in-memory model of a device instead of a kernel driver. Tests push
// events onto a script; Poll looks at the front event to decide what the device descriptor
// reports, and the dequeue cases in Call take it off and turn it into a filled buffer, an error or
// a source change. A stream needs S_FMT first, which fixes the image size, then REQBUFS, which
// allocates buffers of that size, then Mmap, QBUF and STREAMON. Push, Unplug, Replug and
// ChangeNode finish by writing an eventfd, so a Poll blocked in another thread looks at the state
// again.
constexpr std::int64_t kOffsetStep = 1 << 20;

// Bytes per line and per image as a driver would answer for this format.
void Layout(std::uint32_t pixfmt, std::uint32_t w, std::uint32_t h, std::uint32_t padding,
            std::uint32_t& bytesPerLine, std::uint32_t& sizeImage) {
    switch (pixfmt) {
        case V4L2_PIX_FMT_MJPEG:
        case V4L2_PIX_FMT_JPEG:
            bytesPerLine = 0;
            sizeImage = w * h * 2;
            return;
        case V4L2_PIX_FMT_NV12:
        case V4L2_PIX_FMT_NV21:
        case V4L2_PIX_FMT_YUV420:
        case V4L2_PIX_FMT_YVU420:
            bytesPerLine = w + padding;
            // The chroma rows are rounded up, so an odd height still has room for its last row: 5
            // lines need 3 chroma rows. An unpadded 640x480 image takes 307200 + 153600 = 460800
            // bytes, whether the chroma is one interleaved plane or two quarter-size ones.
            sizeImage = bytesPerLine * h + bytesPerLine * ((h + 1) / 2);
            return;
        case V4L2_PIX_FMT_NV16:
        case V4L2_PIX_FMT_NV61:
        case V4L2_PIX_FMT_YUV422P:
            bytesPerLine = w + padding;
            sizeImage = bytesPerLine * h * 2;
            return;
        case V4L2_PIX_FMT_GREY:
        case V4L2_PIX_FMT_SGRBG8:
            bytesPerLine = w + padding;
            break;
        case V4L2_PIX_FMT_YUYV:
        case V4L2_PIX_FMT_UYVY:
        case V4L2_PIX_FMT_YVYU:
        case V4L2_PIX_FMT_VYUY:
        case V4L2_PIX_FMT_RGB565:
        case V4L2_PIX_FMT_Y10:
        case V4L2_PIX_FMT_Y16:
            bytesPerLine = w * 2 + padding;
            break;
        case V4L2_PIX_FMT_BGR24:
        case V4L2_PIX_FMT_RGB24:
            bytesPerLine = w * 3 + padding;
            break;
        default:
            bytesPerLine = w * 4 + padding;
            break;
    }
    sizeImage = bytesPerLine * h;
}

// A format's own list replaces the general one rather than adding to it, so an empty entry means
// that the format has no sizes.
const std::vector<FrameSize>& SizesFor(const Node& node, std::uint32_t pixfmt) {
    auto it = node.sizesOf.find(pixfmt);
    return it == node.sizesOf.end() ? node.sizes : it->second;
}

// Clearing first and copying at most size - 1 bytes keeps the result zero-terminated. The size
// must be at least 1, or the subtraction wraps.
void CopyString(std::uint8_t* dst, std::size_t size, const std::string& s) {
    std::memset(dst, 0, size);
    std::memcpy(dst, s.data(), std::min(size - 1, s.size()));
}

}  // namespace

// The eventfd exists before the fake is handed over, so the first Poll already has something to
// wait on. It is non-blocking so that the read in Poll returns even if another Poll has just
// emptied the counter.
FakeVideoDevice::FakeVideoDevice() : m_kick(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    platform::camera::SetVideoIoForTesting(this);
}

// Users must have stopped polling by now, since a running Poll would still be waiting on the
// descriptor closed here.
FakeVideoDevice::~FakeVideoDevice() {
    platform::camera::SetVideoIoForTesting(nullptr);
    ::close(m_kick);
}

// Several writes before a read merge into one wake-up. That is enough, because Poll looks at the
// whole state again instead of counting events.
void FakeVideoDevice::Kick() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(m_kick, &one, sizeof one);
}

// The caller holds m_mutex. A descriptor opened at generation 0 is still dead after Unplug has
// moved the device to generation 1 and Replug has cleared m_gone; one opened after that is
// recorded with 1 and works.
bool FakeVideoDevice::Dead(int fd) const {
    auto it = m_fdGeneration.find(fd);
    return m_gone || (it != m_fdGeneration.end() && it->second != m_generation);
}

void FakeVideoDevice::Unplug() {
    {
        std::lock_guard lock(m_mutex);
        m_gone = true;
        ++m_generation;
    }
    // Done after the lock is released, so the woken Poll can take the mutex at once.
    Kick();
}

void FakeVideoDevice::Replug() {
    {
        std::lock_guard lock(m_mutex);
        m_gone = false;
        m_script.clear();
        m_streaming = false;
        m_queued.clear();
        // What the old device's users still have mapped goes when they unmap it.
        if (m_mapped == 0) m_buffers.clear();
    }
    Kick();
}

// The callback runs with the non-recursive mutex held, so it must not call methods of the fake
// that lock it. An index past the end throws from at() before anything changes.
void FakeVideoDevice::ChangeNode(std::size_t index, const std::function<void(Node&)>& change) {
    {
        std::lock_guard lock(m_mutex);
        change(m_nodes.at(index));
    }
    Kick();
}

void FakeVideoDevice::PushPayload(std::shared_ptr<const std::vector<std::uint8_t>> payload,
                                  int count) {
    for (int i = 0; i < count; ++i) {
        Event e;
        e.payload = payload;
        Push(e);
    }
}

void FakeVideoDevice::AddNode(Node node) {
    std::lock_guard lock(m_mutex);
    m_nodes.push_back(std::move(node));
}

void FakeVideoDevice::Push(Event e) {
    {
        std::lock_guard lock(m_mutex);
        m_script.push_back(e);
    }
    Kick();
}

// Seeds wrap at 256: four frames from seed 254 use 254, 255, 0 and 1.
void FakeVideoDevice::PushFrames(int count, std::uint8_t firstSeed) {
    for (int i = 0; i < count; ++i)
        Push(Event{Event::Frame, 0, 0, std::uint8_t(firstSeed + i), -1});
}

std::size_t FakeVideoDevice::pending() const {
    std::lock_guard lock(m_mutex);
    return m_script.size();
}

int FakeVideoDevice::Fail(int err) {
    errno = err;
    return -1;
}

// Whether a call the node is told to fail with `err` fails this time.
static bool Failing(Node& node, int err) {
    // The order matters: a call with no error configured returns before the counter is touched.
    // The counter is shared by the calls of a node, so with failures = 1 and two errors set, only
    // the first of those calls to arrive fails. A negative count is not decremented and so does
    // not run out.
    if (err == 0 || node.failures == 0) return false;
    if (node.failures > 0) --node.failures;
    return true;
}

// The pointer goes into a vector that AddNode may reallocate, so use it only while m_mutex is
// held. Nodes are only appended, which keeps the stored indexes right.
Node* FakeVideoDevice::NodeOf(int fd) {
    auto it = m_fds.find(fd);
    return it == m_fds.end() ? nullptr : &m_nodes[it->second];
}

std::vector<std::string> FakeVideoDevice::ListVideoNodes() {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> paths;
    ++m_listings;
    if (m_gone) return paths;
    for (const Node& n : m_nodes) paths.push_back(n.path);
    return paths;
}

int FakeVideoDevice::Open(const char* path, int) {
    std::lock_guard lock(m_mutex);
    ++m_openAttempts;
    for (std::size_t i = 0; i < m_nodes.size(); ++i) {
        if (m_nodes[i].path != path) continue;
        if (m_gone) return Fail(ENOENT);
        if (m_nodes[i].openErrno) return Fail(m_nodes[i].openErrno);
        // These numbers are not kernel descriptors, so Poll has to keep them away from the real
        // poll(). They are not reused, so a closed number cannot come to mean a later open.
        int fd = m_nextFd++;
        m_fds[fd] = i;
        m_fdGeneration[fd] = m_generation;
        return fd;
    }
    return Fail(ENOENT);
}

int FakeVideoDevice::Close(int fd) {
    std::lock_guard lock(m_mutex);
    m_fdGeneration.erase(fd);
    return m_fds.erase(fd) ? 0 : Fail(EBADF);
}

int FakeVideoDevice::Ioctl(int fd, unsigned long request, void* arg) {
    return Call(fd, request, arg, false);
}

int FakeVideoDevice::Call(int fd, unsigned long request, void* arg, bool direct) {
    std::lock_guard lock(m_mutex);
    // Counted before the checks, so calls that fail are counted as well.
    ++(direct ? m_direct : m_throughLibv4l2)[request];
    Node* node = NodeOf(fd);
    if (!node) return Fail(EBADF);
    if (Dead(fd)) return Fail(ENODEV);
    switch (request) {
        case VIDIOC_QUERYCAP: {
            auto* cap = static_cast<v4l2_capability*>(arg);
            *cap = {};
            CopyString(cap->driver, sizeof cap->driver, "fake");
            CopyString(cap->card, sizeof cap->card, node->card);
            CopyString(cap->bus_info, sizeof cap->bus_info, node->bus);
            cap->device_caps = node->caps;
            // The wider set also claims metadata capture, so a caller that reads capabilities
            // instead of device_caps sees something this node's own caps may lack.
            cap->capabilities = node->caps | V4L2_CAP_DEVICE_CAPS | V4L2_CAP_META_CAPTURE;
            return 0;
        }
        case VIDIOC_ENUM_FMT: {
            auto* d = static_cast<v4l2_fmtdesc*>(arg);
            if (d->index >= node->pixelFormats.size()) return Fail(EINVAL);
            d->pixelformat = node->pixelFormats[d->index];
            d->flags = std::find(node->emulated.begin(), node->emulated.end(), d->pixelformat) !=
                               node->emulated.end()
                           ? V4L2_FMT_FLAG_EMULATED
                           : 0;
            return 0;
        }
        case VIDIOC_ENUM_FRAMESIZES: {
            auto* fs = static_cast<v4l2_frmsizeenum*>(arg);
            if (node->stepwise) {
                if (fs->index > 0) return Fail(EINVAL);
                fs->type = V4L2_FRMSIZE_TYPE_STEPWISE;
                fs->stepwise = *node->stepwise;
                return 0;
            }
            const auto& sizes = SizesFor(*node, fs->pixel_format);
            if (fs->index >= sizes.size()) return Fail(EINVAL);
            fs->type = V4L2_FRMSIZE_TYPE_DISCRETE;
            fs->discrete = {sizes[fs->index].width, sizes[fs->index].height};
            return 0;
        }
        case VIDIOC_ENUM_FRAMEINTERVALS: {
            auto* fi = static_cast<v4l2_frmivalenum*>(arg);
            for (const FrameSize& s : SizesFor(*node, fi->pixel_format)) {
                if (s.width != fi->width || s.height != fi->height) continue;
                if (fi->index >= s.fps.size()) return Fail(EINVAL);
                fi->type = V4L2_FRMIVAL_TYPE_DISCRETE;
                // An interval is the inverse of a rate: 30 fps is answered as 1/30 of a second.
                fi->discrete = {1, s.fps[fi->index]};
                return 0;
            }
            return Fail(EINVAL);
        }
        case VIDIOC_TRY_FMT:
        case VIDIOC_S_FMT:
        case VIDIOC_G_FMT: {
            auto* f = static_cast<v4l2_format*>(arg);
            if (request == VIDIOC_S_FMT && Failing(*node, node->sFmtErrno))
                return Fail(node->sFmtErrno);
            // Existing buffers were sized for the current format, so the caller must free them
            // with a REQBUFS of count 0 before setting another.
            if (request == VIDIOC_S_FMT && !m_buffers.empty()) return Fail(EBUSY);
            // The native size stands unless a branch below replaces it. With discrete sizes only
            // an exact match does: with the default lists, asking for 1920x1080 is answered with
            // 800x600.
            std::uint32_t w = node->nativeWidth, h = node->nativeHeight;
            std::uint32_t pix =
                node->answerPixelFormat ? node->answerPixelFormat : f->fmt.pix.pixelformat;
            std::uint32_t field = std::find(node->fields.begin(), node->fields.end(),
                                            f->fmt.pix.field) != node->fields.end()
                                      ? f->fmt.pix.field
                                      : node->fields.front();
            if (request == VIDIOC_G_FMT) {
                // A stored pixel format of 0 means that none has been set yet, so the node's
                // defaults are answered.
                pix = m_pixel ? m_pixel : node->pixelFormats.front();
                field = m_pixel ? m_field : node->fields.front();
                if (m_width) w = m_width, h = m_height;
            } else if (node->stepwise) {
                const auto& r = *node->stepwise;
                auto fit = [](std::uint32_t v, std::uint32_t lo, std::uint32_t hi,
                              std::uint32_t step) {
                    v = std::clamp(v, lo, hi);
                    // Steps count from the minimum and round down: with a range from 32 in steps
                    // of 16, a request for 650 gives 32 + 618 / 16 * 16 = 640. A step of 0 is
                    // treated as 1 to avoid dividing by zero.
                    return lo + (v - lo) / std::max(step, 1u) * std::max(step, 1u);
                };
                w = fit(f->fmt.pix.width, r.min_width, r.max_width, r.step_width);
                h = fit(f->fmt.pix.height, r.min_height, r.max_height, r.step_height);
            } else {
                for (const FrameSize& s : SizesFor(*node, pix))
                    if (s.width == f->fmt.pix.width && s.height == f->fmt.pix.height)
                        w = f->fmt.pix.width, h = f->fmt.pix.height;
            }
            // libv4l2 rounds the width of a format it makes; the device keeps its own.
            const bool made = !direct && node->libv4l2WidthStep &&
                              std::find(node->emulated.begin(), node->emulated.end(), pix) !=
                                  node->emulated.end();
            f->fmt.pix.width = made ? w / node->libv4l2WidthStep * node->libv4l2WidthStep : w;
            f->fmt.pix.height = h;
            f->fmt.pix.pixelformat = pix;
            f->fmt.pix.field = field;
            Layout(pix, f->fmt.pix.width, h, node->linePadding, f->fmt.pix.bytesperline,
                   f->fmt.pix.sizeimage);
            f->fmt.pix.colorspace = node->colorspace;
            // This marks the extended fields, such as ycbcr_enc and quantization, as valid in a
            // V4L2 answer.
            f->fmt.pix.priv = V4L2_PIX_FMT_PRIV_MAGIC;
            f->fmt.pix.ycbcr_enc = node->ycbcrEnc;
            f->fmt.pix.quantization = node->quantization;
            if (request == VIDIOC_S_FMT) {
                // Only S_FMT stores anything; TRY_FMT and G_FMT just answer. The stored width is
                // the device's own, while the line and image sizes follow the width that was
                // answered, which libv4l2 may have rounded down.
                m_width = w, m_height = h, m_pixel = pix, m_bytesPerLine = f->fmt.pix.bytesperline;
                m_sizeImage = f->fmt.pix.sizeimage;
                m_field = field;
                // Composing follows the frame, within what the device can compose.
                m_compose = v4l2_rect{0, 0, w, h};
                if (node->composeLimit) {
                    m_compose.width = std::min(w, node->composeLimit->width);
                    m_compose.height = std::min(h, node->composeLimit->height);
                }
            }
            return 0;
        }
        case VIDIOC_G_SELECTION:
        case VIDIOC_S_SELECTION: {
            auto* sel = static_cast<v4l2_selection*>(arg);
            if (!node->cropBounds) return Fail(ENOTTY);
            const bool set = request == VIDIOC_S_SELECTION;
            switch (sel->target) {
                case V4L2_SEL_TGT_CROP_BOUNDS:
                case V4L2_SEL_TGT_CROP_DEFAULT:
                    if (set) return Fail(EINVAL);
                    sel->r = *node->cropBounds;
                    return 0;
                case V4L2_SEL_TGT_CROP:
                    // The rectangle is kept as given, without fitting it to the bounds.
                    if (set) m_crop = sel->r;
                    sel->r = m_crop;
                    return 0;
                case V4L2_SEL_TGT_COMPOSE:
                    if (set) {
                        m_compose = sel->r;
                        if (node->composeLimit) {
                            m_compose.width = std::min(m_compose.width, node->composeLimit->width);
                            m_compose.height =
                                std::min(m_compose.height, node->composeLimit->height);
                        }
                    }
                    sel->r = m_compose;
                    return 0;
                default:
                    return Fail(EINVAL);
            }
        }
        case VIDIOC_SUBSCRIBE_EVENT: {
            auto* sub = static_cast<v4l2_event_subscription*>(arg);
            if (sub->type != V4L2_EVENT_SOURCE_CHANGE) return Fail(EINVAL);
            m_subscribed = true;
            return 0;
        }
        case VIDIOC_DQEVENT: {
            auto* ev = static_cast<v4l2_event*>(arg);
            // Events leave in script order, so a source change behind unread frames is not
            // reported until those are dequeued.
            if (!m_subscribed || m_script.empty() || m_script.front().kind != Event::SourceChange)
                return Fail(ENOENT);
            Event e = m_script.front();
            m_script.pop_front();
            // The node changes only now, when the event is taken, so format queries made before
            // this still get the old answers. The callback runs with the mutex held.
            if (e.change) e.change(*node);
            *ev = {};
            ev->type = V4L2_EVENT_SOURCE_CHANGE;
            ev->u.src_change.changes = V4L2_EVENT_SRC_CH_RESOLUTION;
            return 0;
        }
        case VIDIOC_S_PARM: {
            auto* p = static_cast<v4l2_streamparm*>(arg);
            auto& t = p->parm.capture.timeperframe;
            // Integer division drops the fraction: 1001/30000 of a second is kept as 29 fps.
            m_askedFps = t.numerator ? t.denominator / t.numerator : 0;
            return 0;
        }
        case VIDIOC_REQBUFS: {
            auto* r = static_cast<v4l2_requestbuffers*>(arg);
            if (r->memory != V4L2_MEMORY_MMAP) return Fail(EINVAL);
            // A count of 0 frees the buffers, and must neither fail here nor use up one of the
            // configured failures.
            if (r->count > 0 && Failing(*node, node->reqbufsErrno)) return Fail(node->reqbufsErrno);
            // The mapped addresses are the vectors' own storage, so clearing them while mapped
            // would leave the caller with dangling pointers.
            if (m_streaming || m_mapped > 0) return Fail(EBUSY);
            m_buffers.clear();
            m_queued.clear();
            // Matches the limit of 8 buffers below. As QBUF refuses duplicates, the queue cannot
            // outgrow this and its push_back does not reallocate.
            m_queued.reserve(8);
            for (std::uint32_t i = 0; i < std::min(r->count, 8u); ++i)
                m_buffers.emplace_back(m_sizeImage);
            r->count = std::uint32_t(m_buffers.size());
            return 0;
        }
        case VIDIOC_QUERYBUF: {
            auto* b = static_cast<v4l2_buffer*>(arg);
            if (b->index >= m_buffers.size()) return Fail(EINVAL);
            b->length = std::uint32_t(m_buffers[b->index].size());
            // The offset is only a token that Mmap divides back into an index: buffer 2 gets
            // 2097152. Images larger than the step therefore do not overlap.
            b->m.offset = std::uint32_t(b->index * kOffsetStep);
            return 0;
        }
        case VIDIOC_QBUF: {
            auto* b = static_cast<v4l2_buffer*>(arg);
            if (b->index >= m_buffers.size()) return Fail(EINVAL);
            if (std::find(m_queued.begin(), m_queued.end(), b->index) != m_queued.end())
                return Fail(EINVAL);
            // The configured error applies only to queueing before STREAMON; giving buffers back
            // while streaming is not affected by it.
            if (!m_streaming && Failing(*node, node->qbufErrno)) return Fail(node->qbufErrno);
            m_queued.push_back(b->index);
            if (m_streaming) ++m_requeues;
            return 0;
        }
        case VIDIOC_STREAMON:
            if (Failing(*node, node->streamonErrno)) return Fail(node->streamonErrno);
            if (m_buffers.empty()) return Fail(EINVAL);
            m_streaming = true;
            m_sequence = 0;
            return 0;
        case VIDIOC_STREAMOFF:
            m_streaming = false;
            // As with a real driver, stopping takes back the queued buffers, so they must be
            // queued again before the next start. The buffers themselves and the script stay.
            m_queued.clear();
            return 0;
        case VIDIOC_DQBUF: {
            auto* b = static_cast<v4l2_buffer*>(arg);
            if (!m_streaming || m_script.empty()) return Fail(EAGAIN);
            Event e = m_script.front();
            // These two are taken elsewhere, by Poll and by DQEVENT. Until then they stay at the
            // front and hold back the frames behind them.
            if (e.kind == Event::PollErrno || e.kind == Event::SourceChange) return Fail(EAGAIN);
            if (e.kind == Event::DqbufErrno) {
                m_script.pop_front();
                return Fail(e.err);
            }
            if (e.kind == Event::Unplug) {
                m_script.pop_front();
                // Done in place because Unplug() would lock m_mutex, which is already held.
                m_gone = true;
                ++m_generation;
                return Fail(ENODEV);
            }
            // Checked before the event is popped, so a frame waits for a buffer instead of being
            // lost.
            if (m_queued.empty()) return Fail(EAGAIN);
            m_script.pop_front();
            std::uint32_t index = m_queued.front();
            m_queued.erase(m_queued.begin());
            auto& buf = m_buffers[index];
            std::size_t filled = buf.size();
            if (e.payload) {
                // A longer payload is cut to the buffer; a shorter one leaves the remaining bytes
                // as they were, and bytesused then tells how much is new.
                filled = std::min(buf.size(), e.payload->size());
                std::copy_n(e.payload->begin(), filled, buf.begin());
            } else {
                for (std::size_t i = 0; i < buf.size(); ++i) buf[i] = FrameByte(e.seed, i);
            }
            // The claimed index can differ from the buffer that was filled, and it is the filled
            // one that has left the queue.
            b->index = e.index >= 0 ? std::uint32_t(e.index) : index;
            b->bytesused = e.bytesused < 0 ? std::uint32_t(filled) : std::uint32_t(e.bytesused);
            b->flags = e.flags | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
            b->field = m_field;
            if (m_field == V4L2_FIELD_ALTERNATE)
                b->field = m_sequence % 2 == 0 ? V4L2_FIELD_TOP : V4L2_FIELD_BOTTOM;
            // The sequence restarts at 0 with each STREAMON, so alternating fields begin with the
            // top one.
            b->sequence = m_sequence++;
            timespec ts{};
            clock_gettime(CLOCK_MONOTONIC, &ts);
            b->timestamp.tv_sec = ts.tv_sec;
            b->timestamp.tv_usec = ts.tv_nsec / 1000;
            ++m_dequeues;
            return 0;
        }
        default:
            return Fail(ENOTTY);
    }
}

// Hands out the buffer's own memory and counts the mapping, which makes REQBUFS refuse until it is
// undone. The offset must be an exact multiple of the step, as QUERYBUF gave it.
void* FakeVideoDevice::Mmap(std::size_t length, int, int, int fd, std::int64_t offset) {
    std::lock_guard lock(m_mutex);
    if (!NodeOf(fd) || Dead(fd)) return errno = ENODEV, MAP_FAILED;
    std::size_t index = std::size_t(offset / kOffsetStep);
    if (offset % kOffsetStep || index >= m_buffers.size() || length > m_buffers[index].size())
        return errno = EINVAL, MAP_FAILED;
    ++m_mapped;
    return m_buffers[index].data();
}

// Finds the buffer by its start address and needs no descriptor, so memory can still be unmapped
// after the device is gone.
int FakeVideoDevice::Munmap(void* addr, std::size_t) {
    std::lock_guard lock(m_mutex);
    for (auto& b : m_buffers)
        if (b.data() == addr) {
            --m_mapped;
            return 0;
        }
    return Fail(EINVAL);
}

int FakeVideoDevice::Poll(pollfd* fds, nfds_t count, int timeoutMs) {
    for (;;) {
        std::unique_lock lock(m_mutex);
        ++m_polls;
        // The entries that are not the device (the driver's wake-up) are real descriptors;
        // the last one waits for the test to change the script or the device.
        pollfd others[9];
        nfds_t otherCount = 0;
        int deviceAt = -1;
        for (nfds_t i = 0; i < count && i < 8; ++i) {
            fds[i].revents = 0;
            if (NodeOf(fds[i].fd))
                deviceAt = int(i);
            else
                others[otherCount++] = fds[i];
        }
        short deviceEvents = 0;
        if (deviceAt >= 0 && Dead(fds[deviceAt].fd)) {
            deviceEvents = POLLERR | POLLHUP;
        } else if (!m_script.empty()) {
            const Event& e = m_script.front();
            if (e.kind == Event::PollErrno) {
                int err = e.err;
                m_script.pop_front();
                return Fail(err);
            }
            if (e.kind == Event::Unplug)
                deviceEvents = POLLIN | POLLERR | POLLHUP;
            else if (e.kind == Event::SourceChange)
                deviceEvents = m_subscribed ? POLLPRI : 0;
            else if (e.kind == Event::DqbufErrno || !m_queued.empty())
                deviceEvents = POLLIN;
            else if (m_streaming)
                deviceEvents = POLLERR;  // nothing queued to fill
        }
        // Must come before the wait, or the test could not push the event that would end it.
        lock.unlock();
        others[otherCount] = pollfd{m_kick, POLLIN, 0};
        if (!deviceEvents) ++m_blockedPolls;
        // With something to report from the device, this only collects what else is ready and does
        // not wait.
        int ready = ::poll(others, otherCount + 1, deviceEvents ? 0 : timeoutMs);
        if (!deviceEvents) --m_blockedPolls;
        if (ready < 0) return -1;
        if (others[otherCount].revents & POLLIN) {
            std::uint64_t n;
            [[maybe_unused]] auto r = ::read(m_kick, &n, sizeof n);
            // Starts over with the full timeout. If another descriptor is ready too, the result is
            // reported instead of looping.
            if (!deviceEvents && ready == 1) continue;  // only the test moved: look again
        }
        int n = 0;
        // k advances only past entries that are not the device, matching the order in which they
        // were copied. The eventfd sits after them and is not reported to the caller.
        for (nfds_t i = 0, k = 0; i < count; ++i) {
            if (int(i) == deviceAt)
                fds[i].revents = deviceEvents;
            else
                fds[i].revents = others[k++].revents;
            if (fds[i].revents) ++n;
        }
        return n;
    }
}

}  // namespace fake
