// Fakes and fixtures for the media graph tests: a camera the test feeds frame by frame, filters
// that record or push frames, an event recorder and a private device root.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "ScopedEnv.h"
#include "platform/com/ComPtr.h"
#include "platform/core/DeviceRoot.h"
#include "platform/core/Files.h"
#include "platform/media/Classes.h"
#include "platform/media/FilterBase.h"
#include "platform/media/Testing.h"
#include "platform/media/camera/Camera.h"

namespace mediatest {

using namespace platform::media;
namespace camera = platform::camera;

// Long enough never to fire on a healthy run; only keeps a broken run from hanging.
inline constexpr auto kPatience = std::chrono::seconds(20);

// What a FakeCamera does, shared with the test after the capture filter took the camera.
struct CameraControl {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::uint64_t> queued;  // frames the test released, by sequence number
    bool freeRun = false;              // deliver frames without being asked
    bool gone = false;                 // the device was unplugged
    bool interrupted = false;
    bool streaming = false;
    bool waiting = false;  // NextFrame is waiting for a frame
    int starts = 0;
    int stops = 0;
    std::uint64_t nextFreeSequence = 1000;
    camera::Format format{64, 48, 30};
    std::atomic<HRESULT> startResult{S_OK};  // read by a streaming thread that retries a start
    // Frames in the camera's own encoding when the capture filter asks for them: the sizes
    // they were converted to, and the frames whose conversion fails.
    bool ownEncoding = false;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> conversions;
    std::vector<std::uint64_t> unconvertible;

    void Queue(std::initializer_list<std::uint64_t> sequences) {
        std::lock_guard<std::mutex> g(lock);
        for (auto s : sequences) queued.push_back(s);
        changed.notify_all();
    }
    // Waits until every queued frame went out and the streaming thread asks again, which it does
    // only once it has handed the previous frame on.
    bool WaitDrained() {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, kPatience, [&] { return queued.empty() && waiting; });
    }
    void Unplug() {
        std::lock_guard<std::mutex> g(lock);
        gone = true;
        changed.notify_all();
    }
    void FreeRun() {
        std::lock_guard<std::mutex> g(lock);
        freeRun = true;
        changed.notify_all();
    }
};

// A frame in a camera's own encoding whose every pixel, at any size, is (n, n+1, n+2, 255);
// each conversion is recorded, and it fails for the frames the control says.
class FakeSource final : public camera::FrameSource {
public:
    void Set(CameraControl* control, std::uint64_t seq, camera::Format format) {
        m_control = control;
        m_seq = seq;
        m_format = format;
    }
    bool ConvertTo(std::uint8_t* dst, std::size_t stride, std::uint32_t width,
                   std::uint32_t height) const override {
        {
            std::lock_guard<std::mutex> g(m_control->lock);
            m_control->conversions.emplace_back(width, height);
            const auto& bad = m_control->unconvertible;
            if (std::find(bad.begin(), bad.end(), m_seq) != bad.end()) return false;
        }
        if (width > m_format.width || height > m_format.height) return false;
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x) {
                std::uint8_t* p = dst + stride * y + x * 4;
                p[0] = std::uint8_t(m_seq), p[1] = std::uint8_t(m_seq + 1);
                p[2] = std::uint8_t(m_seq + 2), p[3] = 255;
            }
        return true;
    }

private:
    CameraControl* m_control = nullptr;
    std::uint64_t m_seq = 0;
    camera::Format m_format{};
};

// Every pixel of frame n is (B, G, R, A) = (n, n+1, n+2, 255) mod 256; rows carry padding so a
// receiver that ignores the stride shows. With the control's ownEncoding, and when asked, the
// frames come as sources of those pixels.
class FakeCamera final : public camera::Camera {
public:
    explicit FakeCamera(std::shared_ptr<CameraControl> control) : m_control(std::move(control)) {}

    std::vector<camera::Format> Formats() const override { return {m_control->format}; }
    HRESULT Start(const camera::Format& format) override {
        std::lock_guard<std::mutex> g(m_control->lock);
        if (const HRESULT hr = m_control->startResult; FAILED(hr)) return hr;
        if (m_control->gone) return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
        ++m_control->starts;
        m_control->streaming = true;
        m_format = format;
        m_stride = format.width * 4 + 16;
        m_pixels.assign(std::size_t(m_stride) * format.height, 0xEE);
        return S_OK;
    }
    HRESULT NextFrame(camera::Frame& frame) override {
        std::unique_lock<std::mutex> g(m_control->lock);
        m_control->waiting = true;
        m_control->changed.notify_all();
        m_control->changed.wait(g, [&] {
            return m_control->interrupted || m_control->gone || m_control->freeRun ||
                   !m_control->queued.empty();
        });
        m_control->waiting = false;
        if (m_control->interrupted) {
            m_control->interrupted = false;
            return S_FALSE;
        }
        if (m_control->gone) return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
        std::uint64_t seq;
        if (!m_control->queued.empty()) {
            seq = m_control->queued.front();
            m_control->queued.pop_front();
        } else {
            seq = m_control->nextFreeSequence++;
        }
        const bool own = m_control->ownEncoding && m_own;
        g.unlock();
        frame.width = m_format.width;
        frame.height = m_format.height;
        frame.sequence = seq;
        if (own) {
            m_source.Set(m_control.get(), seq, m_format);
            frame.data = nullptr;
            frame.source = &m_source;
            frame.stride = m_format.width * 4;
            return S_OK;
        }
        frame.source = nullptr;
        for (std::uint32_t y = 0; y < m_format.height; ++y) {
            std::uint8_t* row = m_pixels.data() + std::size_t(m_stride) * y;
            for (std::uint32_t x = 0; x < m_format.width; ++x) {
                row[x * 4 + 0] = std::uint8_t(seq);
                row[x * 4 + 1] = std::uint8_t(seq + 1);
                row[x * 4 + 2] = std::uint8_t(seq + 2);
                row[x * 4 + 3] = 255;
            }
        }
        frame.data = m_pixels.data();
        frame.width = m_format.width;
        frame.height = m_format.height;
        frame.stride = m_stride;
        frame.sequence = seq;
        return S_OK;
    }
    // Sticky: a wake that comes before NextFrame waits is not lost.
    void Interrupt() override {
        std::lock_guard<std::mutex> g(m_control->lock);
        m_control->interrupted = true;
        m_control->changed.notify_all();
    }
    void Stop() override {
        std::lock_guard<std::mutex> g(m_control->lock);
        ++m_control->stops;
        m_control->streaming = false;
        m_control->interrupted = false;
    }
    camera::Format CurrentFormat() const override { return m_format; }
    void DeliverOwnEncoding(bool on) override { m_own = on; }

private:
    std::shared_ptr<CameraControl> m_control;
    bool m_own = false;
    FakeSource m_source;
    camera::Format m_format{};
    std::uint32_t m_stride = 0;
    std::vector<std::uint8_t> m_pixels;
};

// A sink filter that records the frames it receives: sequence and whether every pixel held the
// values FakeCamera put there.
class RecordingSink final : public FilterBase {
public:
    explicit RecordingSink(const CLSID& clsid = GUID_NULL) : FilterBase(clsid) { AddPin(m_input); }

    std::vector<std::uint64_t> Sequences() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_sequences;
    }
    bool AllPixelsIntact() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_intact;
    }
    // Waits until `count` frames arrived; false when they never did.
    bool WaitFor(std::size_t count) {
        std::unique_lock<std::mutex> g(m_lock);
        return m_arrived.wait_for(g, kPatience, [&] { return m_sequences.size() >= count; });
    }
    // From now on any frame that arrives counts as a violation.
    void Close() {
        std::lock_guard<std::mutex> g(m_lock);
        m_closed = true;
    }
    void Open() {
        std::lock_guard<std::mutex> g(m_lock);
        m_closed = false;
    }
    int LateFrames() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_late;
    }
    // Forgets the frames that arrived, so that WaitFor counts anew.
    void Clear() {
        std::lock_guard<std::mutex> g(m_lock);
        m_sequences.clear();
    }
    IPin* Input() { return &m_input; }

protected:
    // A frame in the camera's own encoding is taken whole, as a still would be.
    void Receive(PinBase&, const VideoFrame& frame) override {
        bool intact = true;
        const std::uint8_t* data = frame.data;
        std::size_t stride = std::size_t(frame.stride);
        if (!data) {
            stride = std::size_t(frame.width) * 4;
            m_converted.resize(stride * frame.height);
            intact = frame.source &&
                     frame.source->ConvertTo(m_converted.data(), stride, std::uint32_t(frame.width),
                                             std::uint32_t(frame.height));
            data = m_converted.data();
        }
        for (int y = 0; intact && y < frame.height; ++y) {
            const std::uint8_t* row = data + stride * y;
            for (int x = 0; x < frame.width; ++x) {
                intact = intact && row[x * 4] == std::uint8_t(frame.sequence) &&
                         row[x * 4 + 1] == std::uint8_t(frame.sequence + 1) &&
                         row[x * 4 + 2] == std::uint8_t(frame.sequence + 2) &&
                         row[x * 4 + 3] == 255;
            }
        }
        std::lock_guard<std::mutex> g(m_lock);
        if (m_closed) ++m_late;
        m_intact = m_intact && intact;
        m_sequences.push_back(frame.sequence);
        m_arrived.notify_all();
    }

private:
    ~RecordingSink() override { Shutdown(); }

    PinBase m_input{*this, PINDIR_INPUT, GUID_NULL, u"In"};
    std::vector<std::uint8_t> m_converted;  // streaming thread only
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::vector<std::uint64_t> m_sequences;
    bool m_intact = true;
    bool m_closed = false;
    int m_late = 0;
};

// A source filter with one output pin of a chosen category; the test pushes frames through it
// on its own thread.
class PushSource final : public FilterBase {
public:
    PushSource(const GUID& category, int width, int height)
        : FilterBase(GUID_NULL),
          m_output(*this, PINDIR_OUTPUT, category, u"Out"),
          m_width(width),
          m_height(height) {
        AddPin(m_output);
    }
    // Pushes a solid frame whose pixels are (seq, seq+1, seq+2, 255).
    bool Push(std::uint64_t seq) {
        const int stride = m_width * 4 + 8;
        std::vector<std::uint8_t> pixels(std::size_t(stride) * m_height, 0);
        for (int y = 0; y < m_height; ++y)
            for (int x = 0; x < m_width; ++x) {
                std::uint8_t* p = pixels.data() + std::size_t(stride) * y + x * 4;
                p[0] = std::uint8_t(seq);
                p[1] = std::uint8_t(seq + 1);
                p[2] = std::uint8_t(seq + 2);
                p[3] = 255;
            }
        return m_output.Deliver(
            VideoFrame{pixels.data(), m_width, m_height, stride, seq, u"Push source"});
    }
    // Pushes a frame in a camera's own encoding: its source alone, no pixels.
    bool Push(const camera::FrameSource& source, std::uint64_t seq) {
        return m_output.Deliver(
            VideoFrame{nullptr, m_width, m_height, m_width * 4, seq, u"Push source", &source});
    }
    // Pushes the given BGRA pixels, of this source's size.
    bool Push(const std::uint8_t* pixels, int stride, std::uint64_t seq) {
        return m_output.Deliver(VideoFrame{pixels, m_width, m_height, stride, seq, u"Push source"});
    }
    IPin* Output() { return &m_output; }

protected:
    bool ProposeType(PinBase&, AM_MEDIA_TYPE& mt) override {
        mt = MakeVideoType(m_width, m_height, 30);
        return true;
    }

private:
    ~PushSource() override { Shutdown(); }

    PinBase m_output;
    int m_width;
    int m_height;
};

struct PostedEvent {
    OAHWND hwnd;
    LONG msg;
    LONG_PTR wParam;
    LONG_PTR lParam;
};

// Records what the graph posts to its notify window.
class PostRecorder {
public:
    PostRecorder() {
        SetNotifyPosterForTesting([this](OAHWND h, LONG m, LONG_PTR w, LONG_PTR l) {
            std::lock_guard<std::mutex> g(m_lock);
            m_posts.push_back(PostedEvent{h, m, w, l});
            m_changed.notify_all();
        });
    }
    ~PostRecorder() { SetNotifyPosterForTesting(nullptr); }
    std::vector<PostedEvent> Posts() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_posts;
    }
    bool WaitFor(std::size_t count) {
        std::unique_lock<std::mutex> g(m_lock);
        return m_changed.wait_for(g, kPatience, [&] { return m_posts.size() >= count; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<PostedEvent> m_posts;
};

// COM for the test's thread, the media classes registered, the fake camera installed as every
// camera, a private device root, and the clock and post hooks undone afterwards.
class MediaTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(CoInitializeEx(nullptr, 0), 0);
        RegisterClasses();
        m_camera = std::make_shared<CameraControl>();
        SetCameraOpenerForTesting(
            [control = m_camera](const std::u16string& name,
                                 std::unique_ptr<camera::Camera>& cam) -> HRESULT {
                if (name != u"CAM1:") return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
                cam = std::make_unique<FakeCamera>(control);
                return S_OK;
            });
        char tmpl[] = "/tmp/camglimpse-media-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        m_rootSetting =
            std::make_unique<testing_support::ScopedEnv>("CAMGLIMPSE_ROOT", m_root.c_str());
        platform::files::ResetDeviceRoot();
    }
    void TearDown() override {
        SetCameraOpenerForTesting(nullptr);
        SetClockForTesting(nullptr);
        SetNotifyPosterForTesting(nullptr);
        std::error_code ec;
        std::filesystem::permissions(m_root, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(m_root, ec);
        m_rootSetting.reset();
        platform::files::ResetDeviceRoot();
        CoUninitialize();
    }

    // The names of the files in the device root folder, sorted.
    std::vector<std::string> RootFiles() {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(m_root))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::shared_ptr<CameraControl> m_camera;
    std::string m_root;
    std::unique_ptr<testing_support::ScopedEnv> m_rootSetting;
};

// A property bag holding one string property, enough for IPersistPropertyBag::Load.
class OneStringBag final : public IPropertyBag {
public:
    OneStringBag(const char16_t* name, const char16_t* value)
        : m_name(name), m_value(value ? value : u"") {
        m_hasValue = value != nullptr;
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPropertyBag)) {
            *ppv = static_cast<IPropertyBag*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override { return --m_refs; }  // lives on the test's stack
    HRESULT Read(LPCOLESTR name, VARIANT* var, IErrorLog*) override {
        ++reads;
        if (FAILED(readResult)) return readResult;
        if (var->vt != VT_EMPTY) ++readsIntoUninitialised;
        if (!m_hasValue || m_name != name) return S_OK;
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(m_value.c_str());
        HRESULT hr = VariantCopy(var, &v);
        VariantClear(&v);
        return hr;
    }
    HRESULT Write(LPCOLESTR, VARIANT*) override { return E_NOTIMPL; }
    ULONG Refs() const { return m_refs; }

    int reads = 0;
    HRESULT readResult = S_OK;
    int readsIntoUninitialised = 0;

private:
    ULONG m_refs = 1;
    std::u16string m_name;
    std::u16string m_value;
    bool m_hasValue;
};

}  // namespace mediatest
