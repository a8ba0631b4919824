// The still-image sink: copies each still that arrives and has its own worker encode it as JPEG
// and write it to the file named when it arrived.
//
// SetStillParameters(dwParam1, dwParam2): dwParam1 is the JPEG quality, 1..100 (0: the default
// 90); dwParam2 is the chroma subsampling, 444, 422 or 420 (0: the default 420). Other values
// are refused with E_INVALIDARG. They apply to stills arriving afterwards.
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/Core.h"
#include "platform/core/Files.h"
#include "platform/media/Classes.h"
#include "platform/media/Exif.h"
#include "platform/media/FilterBase.h"
#include "platform/media/StillWriter.h"

namespace platform::media {
namespace {

constexpr int kDefaultQuality = 90;
constexpr int kDefaultSubsampling = 420;
constexpr std::size_t kMaxQueued = 4;  // stills waiting for the disk; more are refused
constexpr std::size_t kMaxSpare = 2;   // buffers kept for reuse

struct Still {
    std::vector<std::uint8_t> pixels;  // rows packed, width * 4 bytes each
    int width = 0;
    int height = 0;
    std::u16string fileName;
    StillInfo info;  // what its EXIF says
    int quality = kDefaultQuality;
    int subsampling = kDefaultSubsampling;
};

class StillImageSink final : public FilterBase, public IFileSinkFilter, public IStillImageSink {
public:
    StillImageSink() : FilterBase(CLSID_IMGSinkFilter) { AddPin(m_input); }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IFileSinkFilter)) {
            *ppv = static_cast<IFileSinkFilter*>(this);
        } else if (IsEqualIID(riid, IID_IStillImageSink)) {
            *ppv = static_cast<IStillImageSink*>(this);
        } else {
            return FilterBase::QueryInterface(riid, ppv);
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return FilterBase::AddRef(); }
    ULONG Release() override { return FilterBase::Release(); }

    // IFileSinkFilter. The sink keeps its own copy of the name; the next still goes there.
    HRESULT SetFileName(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* /*pmt*/) override {
        if (!pszFileName) return E_POINTER;
        std::string host;
        if (!files::DevicePathToHost(pszFileName, host)) return HRESULT_FROM_WIN32(GetLastError());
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
    // Stopping waits for the stills already on their way.
    void OnStop() override {
        std::unique_lock<std::mutex> g(m_lock);
        m_idle.wait(g, [this] { return m_queue.empty() && !m_writing; });
    }

    // Streaming thread: copy the still and queue it; the worker does the rest.
    void Receive(PinBase&, const VideoFrame& frame) override {
        HRESULT refused = S_OK;
        BSTR refusedName = nullptr;
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (m_fileName.empty()) return;  // nowhere to write it
            if (m_quit || m_queue.size() >= kMaxQueued) {
                refused = E_OUTOFMEMORY;
                refusedName = SysAllocString(m_fileName.c_str());
            } else {
                Still still;
                if (!m_spare.empty()) {
                    still = std::move(m_spare.back());
                    m_spare.pop_back();
                }
                const std::size_t row = static_cast<std::size_t>(frame.width) * 4;
                still.pixels.resize(row * static_cast<std::size_t>(frame.height));
                for (int y = 0; y < frame.height; ++y)
                    std::memcpy(still.pixels.data() + row * y,
                                frame.data + static_cast<std::size_t>(frame.stride) * y, row);
                still.width = frame.width;
                still.height = frame.height;
                still.fileName = m_fileName;
                still.info = StillTakenNow(frame.camera, frame.width, frame.height);
                still.quality = m_param1 ? static_cast<int>(m_param1) : kDefaultQuality;
                still.subsampling = m_param2 ? static_cast<int>(m_param2) : kDefaultSubsampling;
                m_queue.push_back(std::move(still));
                if (!m_worker.joinable()) m_worker = std::thread([this] { Work(); });
                m_wake.notify_one();
            }
        }
        if (FAILED(refused))
            RaiseEvent(EC_STILL_IMAGE_FAILED, refused, reinterpret_cast<LONG_PTR>(refusedName));
    }

private:
    ~StillImageSink() override {
        Shutdown();
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_quit = true;
            m_wake.notify_one();
        }
        if (m_worker.joinable()) m_worker.join();
    }

    // The worker: encodes and writes queued stills, one at a time, until told to quit with
    // nothing left.
    void Work() {
        JpegEncoder encoder;
        std::vector<std::uint8_t> file;  // the JPEG with its EXIF, kept for the next still
        for (;;) {
            Still still;
            {
                std::unique_lock<std::mutex> g(m_lock);
                m_wake.wait(g, [this] { return !m_queue.empty() || m_quit; });
                if (m_queue.empty()) return;
                still = std::move(m_queue.front());
                m_queue.pop_front();
                m_writing = true;
            }
            std::u16string written;
            HRESULT hr = encoder.Encode(still.pixels.data(), still.width, still.height,
                                        still.width * 4, still.quality, still.subsampling);
            if (SUCCEEDED(hr)) hr = AddExif(encoder.data(), encoder.size(), still.info, file);
            if (SUCCEEDED(hr)) hr = WriteNewFile(still.fileName, file.data(), file.size(), written);
            if (SUCCEEDED(hr))
                RaiseEvent(EC_STILL_IMAGE_WRITTEN,
                           reinterpret_cast<LONG_PTR>(SysAllocString(written.c_str())), 0);
            else
                RaiseEvent(EC_STILL_IMAGE_FAILED, hr,
                           reinterpret_cast<LONG_PTR>(SysAllocString(still.fileName.c_str())));
            {
                std::lock_guard<std::mutex> g(m_lock);
                if (m_spare.size() < kMaxSpare) m_spare.push_back(std::move(still));
                m_writing = false;
                m_idle.notify_all();
            }
        }
    }

    PinBase m_input{*this, PINDIR_INPUT, GUID_NULL, u"In"};

    std::mutex m_lock;               // guards everything below
    std::condition_variable m_wake;  // the worker waits for stills
    std::condition_variable m_idle;  // Stop waits for the worker to run dry
    std::u16string m_fileName;
    DWORD m_param1 = 0;
    DWORD m_param2 = 0;
    std::deque<Still> m_queue;
    std::vector<Still> m_spare;
    bool m_writing = false;
    bool m_quit = false;
    std::thread m_worker;
};

}  // namespace

HRESULT CreateStillImageSink(IUnknown* outer, REFIID riid, void** ppv) {
    if (ppv) *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return CreateObject<StillImageSink>(riid, ppv);
}

}  // namespace platform::media
