// The video capture filter: opens the camera named in a property bag and streams its frames
// from one thread to the capture pin, and one frame per trigger to the still pin.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com/TestHook.h"
#include "platform/core/Core.h"
#include "platform/core/Text.h"
#include "platform/core/Trace.h"
#include "platform/media/Classes.h"
#include "platform/media/FilterBase.h"
#include "platform/media/Shutter.h"
#include "platform/media/Testing.h"
#include "platform/media/camera/Cameras.h"
#include "platform/window/Window.h"

namespace platform::media {
namespace {

TestHook<CameraOpener> g_opener;

std::int64_t SteadyNs();

HRESULT OpenNamedCamera(const std::u16string& name, std::unique_ptr<camera::Camera>& camera,
                        camera::CameraIdentity& identity) {
    if (const auto opener = g_opener.Get()) return (*opener)(name, camera);
    return camera::OpenCamera(name, camera, identity);
}

// Opens a lost camera again: the camera of the same identity wherever it sits now. A test's
// opener knows cameras only by legacy name.
HRESULT ReopenCamera(const std::u16string& legacyName, const camera::CameraIdentity& identity,
                     std::unique_ptr<camera::Camera>& camera) {
    if (const auto opener = g_opener.Get()) return (*opener)(legacyName, camera);
    return camera::OpenCamera(identity, camera);
}

// The name the camera list gives a camera, which stills record: the opened camera's identity
// when the platform opened it, else a search (a test's opener), else its legacy name.
std::u16string CameraName(const std::u16string& legacyName,
                          const camera::CameraIdentity& identity) {
    if (!identity.deviceName.empty()) return identity.deviceName;
    camera::Device device;
    return camera::FindCamera(legacyName, device) ? device.deviceName : legacyName;
}

class VideoCapture final
    : public com::ComExtends<FilterBase, IPersistPropertyBag, IAMVideoControl> {
public:
    VideoCapture() : ComExtends(CLSID_VideoCapture) {
        AddPin(m_capturePin);
        AddPin(m_stillPin);
    }

    std::span<const com::InterfaceEntry<com::ObjectCore>> Interfaces() override {
        static constexpr auto kInterfaces = com::Join(
            kFilterInterfaces, std::array{com::Implements<VideoCapture, IPersistPropertyBag>(),
                                          com::Implements<VideoCapture, IAMVideoControl>()});
        return kInterfaces;
    }
    HRESULT GetClassID(CLSID* pClassID) override { return FilterBase::GetClassID(pClassID); }

    // IPersistPropertyBag
    HRESULT InitNew() override { return E_NOTIMPL; }
    // Reads "VCapName" and opens that camera. Keeps no reference to the bag.
    HRESULT Load(IPropertyBag* pPropBag, IErrorLog* pErrorLog) override {
        if (!pPropBag) return E_POINTER;
        if (m_camera) return E_UNEXPECTED;
        VARIANT name;
        VariantInit(&name);
        HRESULT hr = pPropBag->Read(u"VCapName", &name, pErrorLog);
        if (SUCCEEDED(hr)) {
            if (name.vt != VT_BSTR || !name.bstrVal || SysStringLen(name.bstrVal) == 0) {
                hr = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
            } else {
                std::unique_ptr<camera::Camera> cam;
                m_legacyName = std::u16string(name.bstrVal, SysStringLen(name.bstrVal));
                hr = OpenNamedCamera(m_legacyName, cam, m_identity);
                if (SUCCEEDED(hr) && !cam) hr = E_FAIL;
                if (SUCCEEDED(hr)) {
                    const auto formats = cam->Formats();
                    if (formats.empty()) {
                        hr = VFW_E_NO_TYPES;
                    } else {
                        m_format = formats.front();
                        m_camera = std::move(cam);
                        m_cameraName = CameraName(m_legacyName, m_identity);
                        hr = S_OK;
                    }
                }
            }
        }
        VariantClear(&name);
        return hr;
    }
    HRESULT Save(IPropertyBag*, BOOL, BOOL) override { return E_NOTIMPL; }

    // IAMVideoControl. The still pin works by trigger: each SetMode with the trigger flag sends
    // one of the next frames the camera delivers to it as well, so triggers that come faster
    // than frames still give one still each, on successive frames.
    HRESULT GetCaps(IPin* pPin, LONG* pCapsFlags) override {
        if (!pPin || !pCapsFlags) return E_POINTER;
        PinBase* pin = InternalsOf(pPin);
        if (pin == &m_stillPin)
            *pCapsFlags = VideoControlFlag_Trigger;
        else if (pin == &m_capturePin)
            *pCapsFlags = 0;
        else
            return E_INVALIDARG;
        return S_OK;
    }
    HRESULT SetMode(IPin* pPin, LONG Mode) override {
        if (!pPin) return E_POINTER;
        if (InternalsOf(pPin) != &m_stillPin || Mode != VideoControlFlag_Trigger)
            return E_INVALIDARG;
        // While the camera is away, or delivers nothing, there is no frame to keep: the still is
        // said lost at once rather than taken from whatever the camera shows when it is back.
        // The trigger fails then, as one on a filter that is not running: no still is coming.
        const char* why = nullptr;
        {
            std::lock_guard<std::mutex> g(m_deliveryLock);
            if (!m_running)
                why = "the camera is not running";
            else if (m_lost)
                why = m_busy ? "the camera is in use by another program" : "the camera is away";
            else if (m_stalled)
                why = "the camera is not delivering frames";
            else
                m_triggers.fetch_add(1);
        }
        if (!why) return S_OK;
        trace::Say("stills-lost", std::string("a still asked for was not kept: ") + why);
        return HRESULT_FROM_WIN32(ERROR_NOT_READY);
    }
    HRESULT GetMode(IPin* pPin, LONG* Mode) override { return GetCaps(pPin, Mode); }
    HRESULT GetCurrentActualFrameRate(IPin*, LONGLONG*) override { return E_NOTIMPL; }
    HRESULT GetMaxAvailableFrameRate(IPin*, LONG, SIZE, LONGLONG*) override { return E_NOTIMPL; }
    HRESULT GetFrameRateList(IPin*, LONG, SIZE, LONG*, LONGLONG**) override { return E_NOTIMPL; }

protected:
    bool ProposeType(PinBase&, AM_MEDIA_TYPE& mt) override {
        if (!m_camera) return false;
        mt = MakeVideoType(static_cast<int>(m_format.width), static_cast<int>(m_format.height),
                           static_cast<int>(m_format.framesPerSecond));
        return true;
    }
    bool AcceptType(PinBase&, const AM_MEDIA_TYPE&) override { return false; }

    HRESULT OnRun() override {
        if (!m_camera) return HRESULT_FROM_WIN32(ERROR_NOT_READY);
        // Frames stay in the camera's encoding until a filter converts them at its own size.
        m_camera->DeliverOwnEncoding(true);
        // Waiting helps only a camera that another program streams (busy) or that is not
        // plugged in: it is tried again about once a second, as a lost one is, the graph runs,
        // and the preview and stills work from the moment it starts. Any other failure (the
        // driver refuses the stream) stays: the graph does not run, so the application says so.
        const HRESULT started = m_camera->Start(m_format);
        const bool waitable = started == HRESULT_FROM_WIN32(ERROR_BUSY) ||
                              started == HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED) ||
                              started == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        if (FAILED(started)) {
            const std::string what = m_camera->FailureText();
            SayCamera("camera-not-started",
                      "could not start" + (what.empty() ? std::string() : " (" + what + ")") +
                          (waitable ? "; it is started as soon as it can be" : ""));
            if (!waitable) return started;
        }
        m_stopping.store(false);
        m_streamEnded = false;
        {
            std::lock_guard<std::mutex> g(m_deliveryLock);
            m_running = true;
            m_lost = FAILED(started);
            m_busy = started == HRESULT_FROM_WIN32(ERROR_BUSY);
            m_stalled = false;
        }
        m_thread = std::thread([this, started] { Stream(started); });
        return S_OK;
    }
    void OnStop() override {
        // Every still asked for is on its way: the stream runs on until each trigger has had its
        // frame. Only a camera that stopped delivering ends the wait early; those stills are said
        // to be lost, in one line.
        const char* lost = nullptr;
        {
            std::lock_guard<std::mutex> g(m_deliveryLock);
            m_running = false;  // no trigger from now on
        }
        if (m_thread.joinable()) {
            const auto interval = std::chrono::milliseconds(
                1000 / std::max<std::uint32_t>(1, m_format.framesPerSecond));
            const auto stall =
                std::max<std::chrono::nanoseconds>(std::chrono::seconds(2), 4 * interval);
            std::unique_lock<std::mutex> lock(m_drainLock);
            while (m_triggers.load() > 0 && !m_streamEnded) {
                m_drained.wait_for(lock, std::chrono::milliseconds(100));
                const std::int64_t since = m_cameraWaitSince.load();
                if (since != 0 && SteadyNs() - since > stall.count()) {
                    lost = "the camera stopped delivering frames";
                    break;
                }
            }
            if (m_streamEnded && !lost) lost = "the camera was lost";
        }
        m_stopping.store(true);
        WakeStream();
        if (m_thread.joinable()) m_thread.join();
        m_camera->Stop();
        DropTriggers(lost ? lost : "the camera was not streaming");
    }

private:
    ~VideoCapture() override { Shutdown(); }

    // Streaming thread.
    // Pulls frames until stopped or the camera is gone; `started` is how the camera's first
    // start went.
    void Stream(HRESULT started) {
        if (FAILED(started) && !WaitForCamera(started, true)) return;
        m_lastFrameNs = SteadyNs();
        m_damagedAtLastFrame = 0;
        while (!m_stopping.load()) {
            camera::Frame frame;
            if (m_cameraWaitSince.load() == 0) m_cameraWaitSince.store(SteadyNs());
            HRESULT hr = m_camera->NextFrame(frame);
            if (hr == S_FALSE || hr == camera::kNoFrameYet) {
                WatchForStall();
                continue;
            }
            m_cameraWaitSince.store(0);
            if (FAILED(hr)) {
                if (WaitForCamera(hr, false)) {
                    m_lastFrameNs = SteadyNs();
                    m_damagedAtLastFrame = 0;
                    continue;
                }
                return;
            }
            m_lastFrameNs = SteadyNs();
            m_damagedAtLastFrame = m_camera->DamagedFrames();
            if (m_stalled) {
                {
                    std::lock_guard<std::mutex> g(m_deliveryLock);
                    m_stalled = false;
                }
                SayCamera("camera-delivering", "delivers frames again");
            }
            // Taken before anything else, so a trigger counts only for a frame that arrives after
            // it.
            unsigned pending = m_triggers.load();
            while (pending > 0 && !m_triggers.compare_exchange_weak(pending, pending - 1)) {
            }
            const bool still = pending > 0;
            // A frame that answers a trigger is delivered even while stopping: the still is kept.
            const bool stopping = m_stopping.load();
            if (stopping && !still) return;
            // A still is the whole frame in pixels: a frame in the camera's own encoding is
            // converted whole here, once, and the preview takes these pixels too. One that does
            // not convert leaves its trigger to the next frame.
            const std::uint8_t* pixels = frame.data;
            std::uint32_t stride = frame.stride;
            if (!pixels && still) {
                stride = frame.width * 4;
                m_whole.resize(std::size_t(stride) * frame.height);
                if (!frame.source ||
                    !frame.source->ConvertTo(m_whole.data(), stride, frame.width, frame.height)) {
                    m_triggers.fetch_add(1);
                    if (stopping) continue;
                    pixels = nullptr;
                } else {
                    pixels = m_whole.data();
                }
            }
            const bool stillFrame = still && pixels;
            const VideoFrame vf{pixels,
                                static_cast<int>(frame.width),
                                static_cast<int>(frame.height),
                                static_cast<int>(stride),
                                frame.sequence,
                                m_cameraName,
                                pixels ? nullptr : frame.source};
            if (!stopping) m_capturePin.Deliver(vf);
            if (stillFrame) {
                m_stillPin.Deliver(vf);
                shutter::StillTaken();
                std::lock_guard<std::mutex> lock(m_drainLock);
                m_drained.notify_all();
            }
        }
    }

    // How long a camera may deliver nothing before it counts as stalled: 2 s, or four frames
    // of a slow one.
    std::int64_t StallNs() const {
        const std::int64_t interval =
            1000000000 / std::max<std::int64_t>(1, m_format.framesPerSecond);
        return std::max<std::int64_t>(2000000000, 4 * interval);
    }

    // Streaming thread.
    // No frame came: a camera that has delivered nothing whole for StallNs is said stalled,
    // once, and the stills asked for meanwhile are said lost, as are those asked for until it
    // delivers again.
    void WatchForStall() {
        if (m_stalled || m_stopping.load() || SteadyNs() - m_lastFrameNs < StallNs()) return;
        unsigned notKept = 0;
        {
            std::lock_guard<std::mutex> g(m_deliveryLock);
            m_stalled = true;
            notKept = m_triggers.exchange(0);
        }
        const bool damaged = m_camera->DamagedFrames() > m_damagedAtLastFrame;
        const std::string seconds = std::to_string((StallNs() + 500000000) / 1000000000);
        SayCamera("camera-stalled", damaged ? "has sent only damaged frames for " + seconds + " s"
                                            : "has sent no frames for " + seconds + " s");
        SayNotKept(notKept, "the camera is not delivering frames");
        {
            std::lock_guard<std::mutex> lock(m_drainLock);
            m_drained.notify_all();
        }
    }

    // Stills asked for that no frame will answer: said in one line.
    void DropTriggers(const char* why) { SayNotKept(m_triggers.exchange(0), why); }
    void SayNotKept(unsigned notKept, const char* why) {
        if (notKept > 0)
            trace::Say("stills-lost",
                       std::to_string(notKept) +
                           (notKept == 1 ? " still asked for was" : " stills asked for were") +
                           " not kept: " + why);
    }

    // Wakes the streaming thread, whether it waits for a frame or for a lost camera to return.
    void WakeStream() {
        { std::lock_guard<std::mutex> g(m_reopenLock); }
        m_reopenWake.notify_all();
        std::lock_guard<std::mutex> g(m_cameraLock);
        m_camera->Interrupt();
    }

    // Streaming thread.
    // The camera could not start (`atStart`, said by OnRun) or stopped delivering (`why`): a
    // loss is said once, and a Stop that waits for stills is let go; then it tries about once
    // a second to open the same camera again and start it, waiting on the stop in between.
    // True when it streams, false when the filter stops first.
    bool WaitForCamera(HRESULT why, bool atStart) {
        const LONG_PTR self = reinterpret_cast<LONG_PTR>(Identity());
        // Said before a Stop that waits for stills is let go, so that the loss is always said
        // with the stills it cost. A failure that only answers Stop's own wake-up is no loss.
        if (!atStart && !m_stopping.load()) {
            RaiseEvent(EC_DEVICE_LOST, self, 0);
            const bool unplugged = why == HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
            unsigned notKept = 0;
            {
                std::lock_guard<std::mutex> g(m_deliveryLock);
                m_lost = true;
                m_busy = false;
                m_stalled = false;
                notKept = m_triggers.exchange(0);
            }
            SayNotKept(notKept, "the camera was lost");
            const std::string what = m_camera->FailureText();
            SayCamera(unplugged ? "camera-lost" : "camera-failed",
                      unplugged ? "was lost; it is opened again when it comes back"
                                : "stopped streaming" + (what.empty() ? "" : " (" + what + ")") +
                                      "; it is opened again when it can be");
        }
        {
            std::lock_guard<std::mutex> lock(m_drainLock);
            m_streamEnded = true;
            m_drained.notify_all();
        }
        if (m_stopping.load()) return false;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_reopenLock);
                if (m_reopenWake.wait_for(lock, std::chrono::seconds(1),
                                          [this] { return m_stopping.load(); }))
                    return false;
            }
            std::unique_ptr<camera::Camera> cam;
            if (FAILED(ReopenCamera(m_legacyName, m_identity, cam)) || !cam) continue;
            cam->DeliverOwnEncoding(true);
            if (FAILED(cam->Start(m_format))) continue;
            {
                std::lock_guard<std::mutex> g(m_cameraLock);
                m_camera.swap(cam);
            }
            cam.reset();  // the lost one
            {
                std::lock_guard<std::mutex> lock(m_drainLock);
                m_streamEnded = false;
            }
            {
                std::lock_guard<std::mutex> g(m_deliveryLock);
                m_lost = false;
                m_busy = false;
            }
            if (atStart) {
                SayCamera("camera-started", "has started");
            } else {
                RaiseEvent(EC_DEVICE_LOST, self, 1);
                SayCamera("camera-back", "is back");
            }
            return true;
        }
    }

    // One line on stderr and a trace event about the camera's state.
    void SayCamera(const char* kind, const std::string& what) {
        const std::u16string& name =
            m_identity.deviceName.empty() ? m_legacyName : m_identity.deviceName;
        trace::Say(kind, "camera \"" + trace::Shorten(Utf16ToUtf8(name)) + "\" " + what);
    }

    PinBase m_capturePin{*this, PINDIR_OUTPUT, PIN_CATEGORY_CAPTURE, u"Capture"};
    PinBase m_stillPin{*this, PINDIR_OUTPUT, PIN_CATEGORY_STILL, u"Still"};
    std::unique_ptr<camera::Camera> m_camera;  // replaced only by the streaming thread
    std::u16string m_legacyName;
    camera::CameraIdentity m_identity;  // empty when a test's opener made the camera
    std::mutex m_cameraLock;            // a swap of m_camera against a wake from Stop
    std::mutex m_reopenLock;            // with m_reopenWake: the wait between reopen attempts
    std::condition_variable m_reopenWake;
    camera::Format m_format{};
    std::u16string m_cameraName;  // set by Load; frames carry it to the still sink
    // A still's frame converted whole from the camera's own encoding; streaming thread only,
    // grown on the first such still.
    std::vector<std::uint8_t> m_whole;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    std::atomic<unsigned> m_triggers{0};  // stills asked for and not yet sent
    std::mutex m_drainLock;               // with m_drained: Stop waits for stills asked for
    std::condition_variable m_drained;
    bool m_streamEnded = false;  // under m_drainLock
    // Whether a still asked for now can be kept: not while the filter is stopped, nor while the
    // camera is away (or has not started) or stalled. Changed with the triggers under the lock, so
    // that a trigger is either refused or counted before the stills pending are said lost.
    std::mutex m_deliveryLock;
    bool m_running = false;  // under m_deliveryLock: between Run and Stop
    bool m_lost = false;     // under m_deliveryLock; read bare by the streaming thread only
    bool m_busy = false;     // under m_deliveryLock: lost because another program streams it
    bool m_stalled = false;  // likewise
    // Streaming thread only: when the last whole frame came (steady clock, ns), and how many
    // damaged frames the camera had dropped by then.
    std::int64_t m_lastFrameNs = 0;
    std::uint64_t m_damagedAtLastFrame = 0;
    // When the streaming thread began waiting for the camera's next frame (steady clock, ns), or
    // 0 while it is busy with a frame: how Stop tells a camera that stopped delivering from a
    // stream held up downstream.
    std::atomic<std::int64_t> m_cameraWaitSince{0};
};

std::int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void SetCameraOpenerForTesting(CameraOpener opener) {
    if (opener)
        g_opener.Set(std::move(opener));
    else
        g_opener.Reset();
}

HRESULT CreateVideoCapture(IUnknown* outer, REFIID riid, void** ppv) {
    return com::CreateInstance<VideoCapture>(outer, riid, ppv);
}

}  // namespace platform::media
