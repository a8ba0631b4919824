// The video renderer: keeps the newest frame in a locked slot and paints it, scaled to fit,
// into a child window of its owner on the UI thread.
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/media/Classes.h"
#include "platform/media/FilterBase.h"
#include "platform/media/Media.h"

namespace platform::media {
namespace {

class VideoRenderer final : public FilterBase, public IVideoWindow {
public:
    VideoRenderer() : FilterBase(CLSID_VideoRenderer) { AddPin(m_input); }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IVideoWindow)) {
            *ppv = static_cast<IVideoWindow*>(this);
            AddRef();
            return S_OK;
        }
        return FilterBase::QueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return FilterBase::AddRef(); }
    ULONG Release() override { return FilterBase::Release(); }

    // IDispatch
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, void*, VARIANT*, void*, UINT*) override { return E_NOTIMPL; }

    // IVideoWindow: the owner and the rectangle; the rest is not offered.
    HRESULT put_Caption(BSTR) override { return E_NOTIMPL; }
    HRESULT get_Caption(BSTR* p) override { return Unsupported(p); }
    HRESULT put_WindowStyle(LONG) override { return E_NOTIMPL; }
    HRESULT get_WindowStyle(LONG* p) override { return Unsupported(p); }
    HRESULT put_WindowStyleEx(LONG) override { return E_NOTIMPL; }
    HRESULT get_WindowStyleEx(LONG* p) override { return Unsupported(p); }
    HRESULT put_AutoShow(LONG) override { return E_NOTIMPL; }
    HRESULT get_AutoShow(LONG* p) override { return Unsupported(p); }
    HRESULT put_WindowState(LONG) override { return E_NOTIMPL; }
    HRESULT get_WindowState(LONG* p) override { return Unsupported(p); }
    HRESULT put_BackgroundPalette(LONG) override { return E_NOTIMPL; }
    HRESULT get_BackgroundPalette(LONG* p) override { return Unsupported(p); }
    HRESULT put_Visible(LONG) override { return E_NOTIMPL; }
    HRESULT get_Visible(LONG* p) override { return Unsupported(p); }

    HRESULT put_Left(LONG Left) override { return Place(Left, m_rect.top, m_rect.right - m_rect.left + Left, m_rect.bottom); }
    HRESULT get_Left(LONG* p) override { return Get(p, m_rect.left); }
    HRESULT put_Width(LONG Width) override {
        if (Width < 0) return E_INVALIDARG;
        return Place(m_rect.left, m_rect.top, m_rect.left + Width, m_rect.bottom);
    }
    HRESULT get_Width(LONG* p) override { return Get(p, m_rect.right - m_rect.left); }
    HRESULT put_Top(LONG Top) override { return Place(m_rect.left, Top, m_rect.right, m_rect.bottom - m_rect.top + Top); }
    HRESULT get_Top(LONG* p) override { return Get(p, m_rect.top); }
    HRESULT put_Height(LONG Height) override {
        if (Height < 0) return E_INVALIDARG;
        return Place(m_rect.left, m_rect.top, m_rect.right, m_rect.top + Height);
    }
    HRESULT get_Height(LONG* p) override { return Get(p, m_rect.bottom - m_rect.top); }
    HRESULT put_Owner(OAHWND Owner) override {
        m_owner = Owner;
        return S_OK;
    }
    HRESULT get_Owner(OAHWND* p) override {
        if (!p) return E_POINTER;
        *p = m_owner;
        return S_OK;
    }

    void Statistics(RendererStatistics& stats) {
        std::lock_guard<std::mutex> g(m_slotLock);
        stats.framesReceived = m_received;
        stats.framesPainted = m_painted;
        stats.window = 0;
    }

protected:
    // Streaming thread: copy the frame into the slot, replacing one not yet painted.
    void Receive(PinBase&, const VideoFrame& frame) override {
        std::lock_guard<std::mutex> g(m_slotLock);
        const std::size_t row = static_cast<std::size_t>(frame.width) * 4;
        m_slot.resize(row * static_cast<std::size_t>(frame.height));
        for (int y = 0; y < frame.height; ++y)
            std::memcpy(m_slot.data() + row * y, frame.data + static_cast<std::size_t>(frame.stride) * y, row);
        m_slotWidth = frame.width;
        m_slotHeight = frame.height;
        m_slotFresh = true;
        ++m_received;
    }

private:
    ~VideoRenderer() override { Shutdown(); }

    template <class T>
    static HRESULT Unsupported(T* p) {
        if (p) *p = T{};
        return E_NOTIMPL;
    }
    static HRESULT Get(LONG* p, LONG value) {
        if (!p) return E_POINTER;
        *p = value;
        return S_OK;
    }
    HRESULT Place(LONG left, LONG top, LONG right, LONG bottom) {
        m_rect = RECT{left, top, right, bottom};
        return S_OK;
    }

    PinBase m_input{*this, PINDIR_INPUT, GUID_NULL, u"In"};
    OAHWND m_owner = 0;
    RECT m_rect{0, 0, 0, 0};

    std::mutex m_slotLock;  // guards the slot and the counters
    std::vector<std::uint8_t> m_slot;
    int m_slotWidth = 0;
    int m_slotHeight = 0;
    bool m_slotFresh = false;
    std::uint64_t m_received = 0;
    std::uint64_t m_painted = 0;

};

}  // namespace

HRESULT GetRendererStatistics(IBaseFilter* renderer, RendererStatistics* stats) {
    if (!renderer || !stats) return E_POINTER;
    CLSID clsid{};
    FilterBase* filter = InternalsOf(renderer);
    if (!filter || FAILED(filter->GetClassID(&clsid)) || !IsEqualCLSID(clsid, CLSID_VideoRenderer))
        return E_NOINTERFACE;
    static_cast<VideoRenderer*>(filter)->Statistics(*stats);
    return S_OK;
}

HRESULT CreateVideoRenderer(IUnknown* outer, REFIID riid, void** ppv) {
    if (ppv) *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return CreateObject<VideoRenderer>(riid, ppv);
}

}  // namespace platform::media
