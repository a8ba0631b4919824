// The still-image sink: copies each still that arrives, has its encoder thread turn it into a
// JPEG at once and its writer thread write the JPEGs, in order, to the files named when they
// arrived.
//
// Stills wait compressed, within a memory budget: while the stills on their way (the raw copies
// not yet encoded and the JPEGs not yet written) take more than the budget, the streaming thread
// waits in Receive, so the camera waits for the disk and no still is refused. That wait is said
// on stderr once per run of the graph: a disk that keeps falling behind is one line, not many.
//
// SetStillParameters(dwParam1, dwParam2): dwParam1 is the JPEG quality, 1..100 (0: the default
// 90); dwParam2 is the chroma subsampling, 444, 422 or 420 (0: the default 420). Other values
// are refused with E_INVALIDARG. They apply to stills arriving afterwards.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com/TestHook.h"
#include "platform/core/Core.h"
#include "platform/core/DeviceRoot.h"
#include "platform/core/Files.h"
#include "platform/core/NewFile.h"
#include "platform/core/Text.h"
#include "platform/core/Trace.h"
#include "platform/media/Classes.h"
#include "platform/media/Exif.h"
#include "platform/media/FilterBase.h"
#include "platform/media/StillEncoder.h"
#include "platform/media/Testing.h"

namespace platform::media {
namespace {

constexpr int kDefaultQuality = 90;
constexpr int kDefaultSubsampling = 420;
// Room for well over a hundred 1280x720 stills waiting for a slow card (about 150 KB each as
// JPEG), or a dozen raw frames of that size waiting for the encoder.
constexpr std::size_t kDefaultBudget = std::size_t(64) << 20;
// How long stills lost one after another go uncounted at most.
constexpr std::chrono::seconds kCountEvery{10};

TestHook<std::size_t> g_budget;

std::size_t Budget() {
    return g_budget.Get().value_or(kDefaultBudget);
}

// Clears what writers that were killed left in the root folder, as the program starts.
void RemoveLeftovers() {
    const int removed = files::RemoveLeftoverTemporaries();
    if (removed > 0 && trace::TraceEnabled())
        trace::TraceLine("{\"event\":\"leftovers-removed\",\"folder\":" +
                         trace::JsonString(std::string_view(files::DeviceRoot())) +
                         ",\"count\":" + std::to_string(removed) + "}");
}

struct Still {
    std::vector<std::uint8_t> pixels;  // raw: rows packed, width * 4 bytes each
    std::vector<std::uint8_t> jpeg;    // encoded
    int width = 0;
    int height = 0;
    std::u16string fileName;
    StillInfo info;  // what its EXIF says
    int quality = kDefaultQuality;
    int subsampling = kDefaultSubsampling;
};

class StillImageSink final : public com::ComExtends<FilterBase, IFileSinkFilter, IStillImageSink> {
public:
    StillImageSink() : ComExtends(CLSID_IMGSinkFilter) {
        AddPin(m_input);
        if (files::CheckDeviceRoot()) RemoveLeftovers();
    }

    std::span<const com::InterfaceEntry<com::ObjectCore>> Interfaces() override {
        static constexpr auto kInterfaces = com::Join(
            kFilterInterfaces, std::array{com::Implements<StillImageSink, IFileSinkFilter>(),
                                          com::Implements<StillImageSink, IStillImageSink>()});
        return kInterfaces;
    }

    // IFileSinkFilter. The sink keeps its own copy of the name; the next still goes there.
    HRESULT SetFileName(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* /*pmt*/) override {
        if (!pszFileName) return E_POINTER;
        std::vector<std::string> names;
        if (!files::DevicePathNames(pszFileName, names)) return HRESULT_FROM_WIN32(GetLastError());
        std::lock_guard<std::mutex> g(m_lock);
        m_fileName = pszFileName;
        return S_OK;
    }
    // The name is returned as a BSTR; the caller frees it with SysFreeString.
    HRESULT GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override {
        if (!ppszFileName) return E_POINTER;
        *ppszFileName = nullptr;
        if (pmt) m_input.ConnectionMediaType(pmt);
        std::lock_guard<std::mutex> g(m_lock);
        if (m_fileName.empty()) return E_FAIL;
        *ppszFileName = SysAllocString(m_fileName.c_str());
        return *ppszFileName ? S_OK : E_OUTOFMEMORY;
    }

    // IStillImageSink
    HRESULT GetStillParameters(DWORD* pdwParam1, DWORD* pdwParam2) override {
        if (!pdwParam1 || !pdwParam2) return E_POINTER;
        std::lock_guard<std::mutex> g(m_lock);
        *pdwParam1 = m_param1;
        *pdwParam2 = m_param2;
        return S_OK;
    }
    HRESULT SetStillParameters(DWORD dwParam1, DWORD dwParam2) override {
        if (dwParam1 > 100) return E_INVALIDARG;
        if (dwParam2 != 0 && dwParam2 != 444 && dwParam2 != 422 && dwParam2 != 420)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> g(m_lock);
        m_param1 = dwParam1;
        m_param2 = dwParam2;
        return S_OK;
    }

protected:
    // Stopping waits for every still already on its way to be encoded and written (or to fail,
    // which is said for each).
    void OnStop() override {
        {
            std::unique_lock<std::mutex> g(m_lock);
            m_idle.wait(g, [this] { return Idle(); });
            m_toldFull = false;  // the next run says its first wait again
        }
        EndFailureRun();
    }

    // Streaming thread.
    // Copies the still and queues it for the encoder. Waits while the stills on
    // their way are over the budget, so none is ever refused.
    void Receive(PinBase&, const VideoFrame& frame) override {
        const std::size_t row = static_cast<std::size_t>(frame.width) * 4;
        const std::size_t bytes = row * static_cast<std::size_t>(frame.height);
        std::unique_lock<std::mutex> g(m_lock);
        if (m_fileName.empty()) return;  // nowhere to write it
        const std::size_t budget = Budget();
        if (m_bytes > 0 && m_bytes + bytes > budget) {
            if (!m_toldFull)
                m_toldFull = true,
                trace::Say("stills",
                           "stills waiting for the disk fill the " + std::to_string(budget >> 20) +
                               " MB still queue; the camera waits until they are written");
            m_space.wait(g, [&] { return m_bytes == 0 || m_bytes + bytes <= budget; });
        }
        Still still;
        still.pixels.resize(bytes);
        for (int y = 0; y < frame.height; ++y)
            std::memcpy(still.pixels.data() + row * y,
                        frame.data + static_cast<std::size_t>(frame.stride) * y, row);
        still.width = frame.width;
        still.height = frame.height;
        still.fileName = m_fileName;
        still.info = StillTakenNow(frame.camera, frame.width, frame.height);
        still.quality = m_param1 ? static_cast<int>(m_param1) : kDefaultQuality;
        still.subsampling = m_param2 ? static_cast<int>(m_param2) : kDefaultSubsampling;
        m_bytes += bytes;
        m_raw.push_back(std::move(still));
        if (!m_encoder.joinable()) {
            m_encoder = std::thread([this] { Encode(); });
            m_writer = std::thread([this] { Write(); });
        }
        m_wake.notify_all();
    }

private:
    ~StillImageSink() override {
        Shutdown();
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_quit = true;
            m_wake.notify_all();
        }
        if (m_encoder.joinable()) m_encoder.join();
        if (m_writer.joinable()) m_writer.join();
    }

    bool Idle() const { return m_raw.empty() && m_encoded.empty() && !m_encoding && !m_writing; }

    // Encoder thread.
    // Each raw still becomes a JPEG as soon as it arrives.
    void Encode() {
        JpegEncoder encoder;
        std::vector<std::uint8_t> file;  // the JPEG with its EXIF, kept for the next still
        for (;;) {
            Still still;
            {
                std::unique_lock<std::mutex> g(m_lock);
                m_wake.wait(g, [this] { return !m_raw.empty() || m_quit; });
                if (m_raw.empty()) return;
                still = std::move(m_raw.front());
                m_raw.pop_front();
                m_encoding = true;
            }
            const std::size_t rawBytes = still.pixels.size();
            const HRESULT hr =
                EncodeStill(encoder, still.pixels.data(), still.width, still.height,
                            still.width * 4, still.quality, still.subsampling, still.info, file);
            // The raw copy goes now, not with the JPEG once it is written ("= {}" would keep the
            // capacity).
            std::vector<std::uint8_t>().swap(still.pixels);
            if (SUCCEEDED(hr)) still.jpeg.swap(file);
            if (FAILED(hr)) Failed(still.fileName, hr, DescribeEncodeFailure(hr));
            {
                std::lock_guard<std::mutex> g(m_lock);
                m_bytes -= rawBytes;
                if (SUCCEEDED(hr)) {
                    m_bytes += still.jpeg.size();
                    m_encoded.push_back(std::move(still));
                }
                m_encoding = false;
                m_wake.notify_all();
                m_space.notify_all();
                m_idle.notify_all();
            }
        }
    }

    // Writer thread.
    // Writes the JPEGs in the order they were taken.
    void Write() {
        for (;;) {
            Still still;
            {
                std::unique_lock<std::mutex> g(m_lock);
                const auto ready = [this] {
                    return !m_encoded.empty() || (m_quit && m_raw.empty() && !m_encoding);
                };
                while (!ready()) {
                    // Stills lost and not yet said are counted aloud when their time comes,
                    // whether or not anything else happens by then.
                    if (m_runMore == 0) {
                        m_wake.wait(g);
                    } else if (m_wake.wait_until(g, m_runSaid + kCountEvery) ==
                                   std::cv_status::timeout &&
                               m_runMore > 0 && !ready()) {
                        g.unlock();
                        SayFailureRun(true);
                        g.lock();
                    }
                }
                if (m_encoded.empty()) return;
                still = std::move(m_encoded.front());
                m_encoded.pop_front();
                m_writing = true;
            }
            const files::NewFileResult r =
                files::WriteNewFile(still.fileName, still.jpeg.data(), still.jpeg.size());
            if (SUCCEEDED(r.hr)) {
                EndFailureRun();
                if (!r.warning.empty())
                    trace::Say("still-not-flushed", "still " + trace::Shorten(Utf16ToUtf8(r.name)) +
                                                        " was written, but " + r.warning);
                if (trace::TraceEnabled())
                    trace::TraceLine(
                        "{\"event\":\"still-written\",\"name\":" + trace::JsonString(r.name) +
                        ",\"bytes\":" + std::to_string(still.jpeg.size()) + "}");
                RaiseEvent(EC_STILL_IMAGE_WRITTEN,
                           reinterpret_cast<LONG_PTR>(SysAllocString(r.name.c_str())), 0);
            } else {
                FailedWrite(r);
            }
            {
                std::lock_guard<std::mutex> g(m_lock);
                m_bytes -= still.jpeg.size();
                m_writing = false;
                m_space.notify_all();
                m_idle.notify_all();
            }
        }
    }

    // Writer thread.
    // Stills lost one after another for one reason (a full disk under a burst) are said by the
    // first one's line, naming the file it was to be, and then counted: the count is said when
    // the run of them ends (a still written again, another reason, the graph stopped) and, while
    // it lasts, at most ten seconds after the last one said (the writer's wait ends then).
    void FailedWrite(const files::NewFileResult& r) {
        bool first;
        {
            std::lock_guard<std::mutex> g(m_lock);
            first = r.why != m_runWhy;
        }
        if (first) {
            EndFailureRun();
            std::lock_guard<std::mutex> g(m_lock);
            m_runWhy = r.why;
            m_runSaid = std::chrono::steady_clock::now();
        } else {
            std::lock_guard<std::mutex> g(m_lock);
            ++m_runMore;
        }
        Failed(r.name, r.hr, r.why, first);
        bool due;
        {
            std::lock_guard<std::mutex> g(m_lock);
            due = std::chrono::steady_clock::now() - m_runSaid >= kCountEvery;
        }
        if (due) SayFailureRun(true);
    }

    // Says how many more stills the run of failures lost since it was last said; ends the run
    // unless `goingOn`. Any thread; not under m_lock.
    void SayFailureRun(bool goingOn) {
        std::string why;
        int more;
        {
            std::lock_guard<std::mutex> g(m_lock);
            why = m_runWhy;
            more = m_runMore;
            m_runMore = 0;
            m_runSaid = std::chrono::steady_clock::now();
            if (!goingOn) m_runWhy.clear();
        }
        if (more > 0)
            trace::Say("still-not-written", "and " + std::to_string(more) + " more still" +
                                                (more > 1 ? "s were" : " was") +
                                                " not written: " + why);
    }
    void EndFailureRun() { SayFailureRun(false); }

    // A still that will not be kept: the graph's event, and, when `say`, one line and one trace
    // event.
    void Failed(const std::u16string& name, HRESULT hr, const std::string& why, bool say = true) {
        if (say)
            trace::Say("still-not-written",
                       "still " + trace::Shorten(Utf16ToUtf8(name)) + " was not written: " + why);
        RaiseEvent(EC_STILL_IMAGE_FAILED, hr,
                   reinterpret_cast<LONG_PTR>(SysAllocString(name.c_str())));
    }

    PinBase m_input{*this, PINDIR_INPUT, GUID_NULL, u"In"};

    std::mutex m_lock;                // guards everything below
    std::condition_variable m_wake;   // the encoder and the writer wait for stills
    std::condition_variable m_idle;   // Stop waits for both to run dry
    std::condition_variable m_space;  // Receive waits for the budget
    std::u16string m_fileName;
    DWORD m_param1 = 0;
    DWORD m_param2 = 0;
    std::deque<Still> m_raw;      // waiting for the encoder
    std::deque<Still> m_encoded;  // waiting for the writer
    std::size_t m_bytes = 0;      // held by the stills in both queues and in hand
    bool m_encoding = false;
    bool m_writing = false;
    bool m_quit = false;
    bool m_toldFull = false;  // the wait for the budget was said in this run
    std::string m_runWhy;     // the reason of the stills lost in a row; empty when none
    int m_runMore = 0;        // lost in that run since it was last said
    std::chrono::steady_clock::time_point m_runSaid;
    std::thread m_encoder;
    std::thread m_writer;
};

}  // namespace

void SetStillQueueBudgetForTesting(std::size_t bytes) {
    if (bytes)
        g_budget.Set(bytes);
    else
        g_budget.Reset();
}

HRESULT CreateStillImageSink(IUnknown* outer, REFIID riid, void** ppv) {
    return com::CreateInstance<StillImageSink>(outer, riid, ppv);
}

}  // namespace platform::media
