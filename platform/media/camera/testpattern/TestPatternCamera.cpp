// The test-pattern camera: frame n is due n frame periods after Start on the monotonic clock.
#include "platform/media/camera/testpattern/TestPatternCamera.h"

#include <chrono>

#include "platform/core/Settings.h"
#include "platform/media/camera/Drivers.h"

namespace platform::camera {
namespace {

// Start refuses larger sizes, so a BGRA frame takes at most 4096 * 4096 * 4 = 67,108,864 bytes.
constexpr int kMaxSide = 4096;
constexpr int kMaxFps = 240;

std::int64_t NowNs() {
    // steady_clock is CLOCK_MONOTONIC here, the clock frames are stamped with.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Each due time is counted from the start, not from the frame before, so the rounding down never
// adds up: at 30 fps frame 1 is due after 33,333,333 ns and frame 3 after exactly 100,000,000.
// `fps` must not be 0.
std::int64_t DueNs(std::int64_t start, std::uint64_t n, std::uint32_t fps) {
    return start + std::int64_t(n * 1000000000ull / fps);
}

}  // namespace

namespace {
const settings::Dimensions kSizeSetting{"PATTERN_SIZE", {640, 480}, 1, kMaxSide};
const settings::Number kRateSetting{"PATTERN_FPS", 30, 1, kMaxFps};
}  // namespace

Format TestPatternCamera::DefaultFormat() {
    const auto size = kSizeSetting.Get();
    const int fps = kRateSetting.Get();
    return Format{std::uint32_t(size.width), std::uint32_t(size.height), std::uint32_t(fps)};
}

TestPatternCamera::TestPatternCamera()
    : TestPatternCamera(DefaultFormat(), PatternFormatSetting()) {}

TestPatternCamera::TestPatternCamera(const Format& defaultFormat, PatternFormat encoding)
    : m_default(defaultFormat), m_format(defaultFormat), m_encoding(encoding) {}

void TestPatternCamera::DeliverOwnEncoding(bool on) {
    std::lock_guard lock(m_mutex);
    m_ownEncoding = on;
}

std::vector<Format> TestPatternCamera::Formats() const {
    return {m_default};
}

HRESULT TestPatternCamera::Start(const Format& format) {
    // The rate check also protects the divisions by the frame rate in NextFrame.
    if (format.width < 1 || format.height < 1 || format.width > kMaxSide ||
        format.height > kMaxSide || format.framesPerSecond < 1 || format.framesPerSecond > kMaxFps)
        return E_INVALIDARG;
    std::lock_guard lock(m_mutex);
    if (m_streaming) return HRESULT_FROM_WIN32(ERROR_BUSY);
    // The pattern's buffers, or its encoded loop, are made here only, never per frame.
    const int w = int(format.width), h = int(format.height);
    // m_encoding is const, so just one of m_pattern and m_encoded is ever set, and NextFrame
    // chooses its path by m_encoded. A restart at the same size keeps the buffers.
    if (m_encoding == PatternFormat::Bgra) {
        if (!m_pattern || m_pattern->Width() != w || m_pattern->Height() != h)
            m_pattern = std::make_unique<TestPattern>(w, h);
    } else if (!m_encoded || m_encoded->Width() != w || m_encoded->Height() != h) {
        m_encoded = std::make_unique<EncodedPattern>(m_encoding, w, h);
        if (!m_converter.Prepare(m_encoded->Layout())) {
            // Dropped on failure, or the next Start at this size would find it and skip Prepare.
            m_encoded.reset();
            return E_INVALIDARG;
        }
        // Sized even if the reader takes the source, since DeliverOwnEncoding can change during a
        // stream.
        m_bgra.resize(std::size_t(w) * h * 4);
    }
    m_format = format;
    m_streaming = true;
    // An Interrupt from before this Start must not end the new stream's first wait.
    m_interrupted = false;
    m_startNs = NowNs();
    m_next = 0;
    return S_OK;
}

// Runs on the capture filter's streaming thread.
HRESULT TestPatternCamera::NextFrame(Frame& frame) {
    std::unique_lock lock(m_mutex);
    if (!m_streaming) return HRESULT_FROM_WIN32(ERROR_NOT_READY);
    std::uint32_t fps = m_format.framesPerSecond;
    std::int64_t due = DueNs(m_startNs, m_next, fps);
    auto deadline = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(due));
    ++m_waiting;
    if (m_hold) m_wake.wait(lock, [this] { return m_interrupted || !m_hold; });
    // The predicate ignores spurious wakes and the one from HoldFramesForTesting. A deadline
    // already past ends the wait at once.
    m_wake.wait_until(lock, deadline, [this] { return m_interrupted; });
    --m_waiting;
    // The flag stays set until a call takes it, so an Interrupt made while nobody waits ends the
    // next NextFrame. m_next is unchanged, so no frame is lost.
    if (m_interrupted) {
        m_interrupted = false;
        return S_FALSE;
    }
    // Like a sensor, the camera does not wait for a slow reader: frames it missed are dropped.
    // The first frame of a stream is always frame 0.
    std::int64_t now = NowNs();
    std::uint64_t n = m_next;
    // A full period late means newer frames are due. At 30 fps, with frame 5 next and 250 ms gone,
    // n becomes 7 (7.5 rounded down), due at 233,333,333 ns; 5 and 6 are dropped.
    if (n > 0 && now - due >= std::int64_t(1000000000ull / fps)) {
        n = std::uint64_t(now - m_startNs) * fps / 1000000000ull;
        due = DueNs(m_startNs, n, fps);
    }
    m_next = n + 1;
    const bool own = m_ownEncoding;
    // Drawing and converting run unlocked, so Interrupt and the other callers need not wait for
    // them.
    lock.unlock();

    frame.width = m_format.width;
    frame.height = m_format.height;
    frame.stride = m_format.width * 4;
    if (m_encoded) {
        // As the V4L2 driver does: the frame's source, or the whole frame converted.
        const std::vector<std::uint8_t>& bytes = m_encoded->FrameAt(n);
        m_source.Set(m_converter, bytes.data(), bytes.size());
        // The source and the pixels belong to this camera and are reused by the next NextFrame.
        frame.source = &m_source;
        frame.data = nullptr;
        if (!own) {
            if (!m_source.ConvertTo(m_bgra.data(), frame.stride, frame.width, frame.height))
                return HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
            frame.data = m_bgra.data();
        }
    } else {
        frame.data = m_pattern->Render(n);
        frame.source = nullptr;
    }
    frame.sequence = n;
    // The due time, not the delivery time, so a late reader still gets evenly spaced stamps.
    frame.timestampNs = due;
    return S_OK;
}

// May run on any thread.
void TestPatternCamera::Interrupt() {
    std::lock_guard lock(m_mutex);
    m_interrupted = true;
    m_wake.notify_all();
}

int TestPatternCamera::WaitingReadersForTesting() const {
    std::lock_guard lock(m_mutex);
    return m_waiting;
}

void TestPatternCamera::HoldFramesForTesting(bool hold) {
    std::lock_guard lock(m_mutex);
    m_hold = hold;
    m_wake.notify_all();
}

// Does not wake a waiting reader; Interrupt does that.
void TestPatternCamera::Stop() {
    std::lock_guard lock(m_mutex);
    m_streaming = false;
}

Format TestPatternCamera::CurrentFormat() const {
    std::lock_guard lock(m_mutex);
    return m_format;
}

void EnumerateTestPatternCameras(std::vector<Device>& out) {
    Device d;
    d.deviceName = u"Test pattern camera";
    d.busName = u"builtin";
    d.driver = "testpattern";
    out.push_back(std::move(d));
}

HRESULT OpenTestPatternCamera(const Device&, std::unique_ptr<Camera>& camera) {
    camera = std::make_unique<TestPatternCamera>();
    return S_OK;
}

}  // namespace platform::camera
