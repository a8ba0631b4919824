// The video renderer: scales each frame to the picture's size on the streaming thread, keeps the
// newest in a locked slot and paints it into a child window of its owner on the UI thread.
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/media/Classes.h"
#include "platform/media/FilterBase.h"
#include "platform/media/PictureScale.h"
#include "platform/media/Shutter.h"
#include "platform/media/Testing.h"
#include "platform/window/Platform.h"

namespace platform::media {
namespace {

constexpr const char16_t* kVideoWindowClass = u"CamglimpseVideo";
LRESULT VideoWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// The largest rectangle of the frame's shape that fits in `area`, centred.
RECT FitRect(const RECT& area, int width, int height) {
    const long long aw = area.right - area.left;
    const long long ah = area.bottom - area.top;
    if (aw <= 0 || ah <= 0 || width <= 0 || height <= 0)
        return RECT{area.left, area.top, area.left, area.top};
    long long w = aw;
    long long h = aw * height / width;
    if (h > ah) {
        h = ah;
        w = ah * width / height;
    }
    const LONG left = area.left + static_cast<LONG>((aw - w) / 2);
    const LONG top = area.top + static_cast<LONG>((ah - h) / 2);
    return RECT{left, top, left + static_cast<LONG>(w), top + static_cast<LONG>(h)};
}

class VideoRenderer final : public com::ComExtends<FilterBase, IVideoWindow> {
public:
    VideoRenderer() : ComExtends(CLSID_VideoRenderer) { AddPin(m_input); }

    std::span<const com::InterfaceEntry<com::ObjectCore>> Interfaces() override {
        static constexpr auto kInterfaces = com::Join(
            kFilterInterfaces, std::array{com::Implements<VideoRenderer, IVideoWindow>()});
        return kInterfaces;
    }

    // IDispatch
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, void*, VARIANT*, void*, UINT*) override {
        return E_NOTIMPL;
    }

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

    HRESULT put_Left(LONG Left) override {
        return Place(Left, m_rect.top, m_rect.right - m_rect.left + Left, m_rect.bottom);
    }
    HRESULT get_Left(LONG* p) override { return Get(p, m_rect.left); }
    HRESULT put_Width(LONG Width) override {
        if (Width < 0) return E_INVALIDARG;
        return Place(m_rect.left, m_rect.top, m_rect.left + Width, m_rect.bottom);
    }
    HRESULT get_Width(LONG* p) override { return Get(p, m_rect.right - m_rect.left); }
    HRESULT put_Top(LONG Top) override {
        return Place(m_rect.left, Top, m_rect.right, m_rect.bottom - m_rect.top + Top);
    }
    HRESULT get_Top(LONG* p) override { return Get(p, m_rect.top); }
    HRESULT put_Height(LONG Height) override {
        if (Height < 0) return E_INVALIDARG;
        return Place(m_rect.left, m_rect.top, m_rect.right, m_rect.top + Height);
    }
    HRESULT get_Height(LONG* p) override { return Get(p, m_rect.bottom - m_rect.top); }
    // Creates the video window as a child of the owner, on the caller's (the UI) thread; a new
    // owner gets a new window, owner 0 takes it away.
    HRESULT put_Owner(OAHWND Owner) override {
        const HWND owner{static_cast<std::uint32_t>(Owner)};
        if (Owner != 0 && !IsWindow(owner)) return E_INVALIDARG;
        if (Owner == m_owner && (Owner == 0 || m_window.load() != 0)) return S_OK;
        DestroyVideoWindow();
        m_owner = Owner;
        if (Owner == 0) return S_OK;
        WNDCLASS wc{};
        if (!GetClassInfo(HINSTANCE{}, kVideoWindowClass, &wc)) {
            wc.lpfnWndProc = VideoWindowProc;
            wc.lpszClassName = kVideoWindowClass;
            if (!RegisterClass(&wc)) return E_FAIL;
        }
        const HWND window =
            CreateWindowEx(0, kVideoWindowClass, u"", WS_CHILD | WS_VISIBLE, m_rect.left,
                           m_rect.top, m_rect.right - m_rect.left, m_rect.bottom - m_rect.top,
                           owner, HMENU{}, HINSTANCE{}, static_cast<LPVOID>(this));
        if (!window) {
            m_owner = 0;
            return E_FAIL;
        }
        {
            // An invalidation still owed to an earlier window must not hold this one back.
            std::lock_guard<std::mutex> g(m_slotLock);
            m_invalidatePending = false;
        }
        m_window.store(window.value);
        shutter::AddPreview(window);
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
        stats.window = m_window.load();
    }

    // WM_PAINT on the UI thread: takes the newest frame out of the slot and draws it, with black
    // bars around it. A new frame invalidates only the picture, so the bars are drawn only when
    // the window system asks for them (they lie outside the clip otherwise).
    void Paint(HWND hwnd) {
        PAINTSTRUCT ps{};
        HDC dc = BeginPaint(hwnd, &ps);
        {
            std::lock_guard<std::mutex> g(m_slotLock);
            if (m_slot.fresh) {
                std::swap(m_slot, m_shown);
                m_slot.fresh = false;
                ++m_painted;
                if (m_painted == 1) m_firstPaint = true;
            }
            m_invalidatePending = false;
        }
        RECT client{};
        GetClientRect(hwnd, &client);
        const HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
        if (!m_shown.image) {
            FillRect(dc, &client, black);
        } else {
            // The picture keeps the camera frame's shape; the slot holds it already scaled to the
            // size it had when the frame came, which is this size unless the window was resized
            // since (DrawImage then scales once more).
            const RECT dst = FitRect(client, m_shown.frameWidth, m_shown.frameHeight);
            RECT bars[4];
            bars[0] = RECT{client.left, client.top, client.right, dst.top};
            bars[1] = RECT{client.left, dst.bottom, client.right, client.bottom};
            bars[2] = RECT{client.left, dst.top, dst.left, dst.bottom};
            bars[3] = RECT{dst.right, dst.top, client.right, dst.bottom};
            for (const RECT& bar : bars)
                if (bar.right > bar.left && bar.bottom > bar.top && Overlaps(bar, ps.rcPaint))
                    FillRect(dc, &bar, black);
            platform::window::DrawImage(dc, dst, m_shown.image);
        }
        DeleteObject(black);
        EndPaint(hwnd, &ps);
        if (m_firstPaint) {
            m_firstPaint = false;
            platform::window::TraceFirstFrameShown();
        }
    }

    // WM_SIZE on the UI thread: the size the streaming thread scales frames to.
    void Resized(int width, int height) {
        std::lock_guard<std::mutex> g(m_slotLock);
        m_clientWidth = width;
        m_clientHeight = height;
    }

    // The window is going away, by our hand or with its owner.
    void WindowGone(HWND hwnd) {
        shutter::RemovePreview(hwnd);
        std::uint32_t expected = hwnd.value;
        m_window.compare_exchange_strong(expected, 0);
    }

protected:
    // Streaming thread: scale the frame straight into the back buffer at the picture's size,
    // outside any lock, then swap it into the slot, replacing a frame not yet painted.
    void Receive(PinBase&, const VideoFrame& frame) override {
        int clientWidth, clientHeight;
        std::uint32_t window;
        {
            std::lock_guard<std::mutex> g(m_slotLock);
            if (m_received == 0) m_firstSequence = frame.sequence;
            m_lastSequence = frame.sequence;
            ++m_received;
            clientWidth = m_clientWidth;
            clientHeight = m_clientHeight;
            window = m_window.load();
        }
        // Without a window nothing is painted, so there is nothing to keep.
        if (window == 0 || frame.width <= 0 || frame.height <= 0) return;
        const RECT picture =
            FitRect(RECT{0, 0, clientWidth, clientHeight}, frame.width, frame.height);
        const int width = picture.right - picture.left;
        const int height = picture.bottom - picture.top;
        if (width <= 0 || height <= 0) return;
        // The pictures are made with the first frames and reused from then on; the display may
        // show one straight from its memory, so it is made by the window system.
        if (!m_back.image || m_back.image->Width() != width || m_back.image->Height() != height) {
            m_back.image = platform::window::CreateImage(width, height);
            if (!m_back.image) return;
        }
        m_back.frameWidth = frame.width;
        m_back.frameHeight = frame.height;
        window::Image& image = *m_back.image;
        auto* pixels = reinterpret_cast<std::uint8_t*>(image.Pixels());
        const std::size_t pitch = std::size_t(image.Stride()) * 4;
        if (frame.data) {
            ScalePicture(frame.data, frame.stride, frame.width, frame.height, pixels, int(pitch),
                         width, height);
        } else if (!frame.source || !frame.source->ConvertTo(pixels, pitch, std::uint32_t(width),
                                                             std::uint32_t(height))) {
            // A frame in the camera's own encoding made at the picture's size, for a fraction of
            // a whole frame's work; one that does not convert is not shown.
            return;
        }
        m_back.fresh = true;
        bool invalidate = false;
        {
            std::lock_guard<std::mutex> g(m_slotLock);
            std::swap(m_back, m_slot);
            m_pictureWidth = width;
            m_pictureHeight = height;
            // One invalidation per painted frame is enough.
            if (window == m_window.load() && !m_invalidatePending) {
                m_invalidatePending = true;
                invalidate = true;
            }
        }
        // Outside the slot's lock; InvalidateRect is safe from any thread.
        if (invalidate) InvalidateRect(HWND{window}, &picture, FALSE);
    }

private:
    // Released on the UI thread in practice, which may destroy the video window.
    ~VideoRenderer() override {
        Shutdown();
        DestroyVideoWindow();
        // What a person or a benchmark compares: frames the camera made while this renderer
        // was fed, frames that reached it, frames painted.
        if (platform::window::TraceEnabled() && m_received > 0) {
            platform::window::TraceLine("{\"event\":\"renderer\",\"produced\":" +
                                        std::to_string(m_lastSequence - m_firstSequence + 1) +
                                        ",\"received\":" + std::to_string(m_received) +
                                        ",\"painted\":" + std::to_string(m_painted) +
                                        ",\"picture\":\"" + std::to_string(m_pictureWidth) + "x" +
                                        std::to_string(m_pictureHeight) + "\"}");
        }
    }

    void DestroyVideoWindow() {
        const std::uint32_t window = m_window.exchange(0);
        if (window != 0) {
            shutter::RemovePreview(HWND{window});
            SetWindowLongPtr(HWND{window}, GWLP_USERDATA, 0);
            DestroyWindow(HWND{window});
        }
    }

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
        if (const std::uint32_t window = m_window.load())
            MoveWindow(HWND{window}, left, top, right - left, bottom - top, TRUE);
        return S_OK;
    }

    PinBase m_input{*this, PINDIR_INPUT, GUID_NULL, u"In"};
    OAHWND m_owner = 0;
    RECT m_rect{0, 0, 0, 0};
    std::atomic<std::uint32_t> m_window{0};  // the video window; 0 while there is none

    // A picture: the camera frame scaled to the image's size.
    struct Picture {
        std::shared_ptr<window::Image> image;  // BGRA
        int frameWidth = 0;                    // the camera frame it was made from
        int frameHeight = 0;
        bool fresh = false;
    };

    static bool Overlaps(const RECT& a, const RECT& b) {
        return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    }

    // Three buffers: the streaming thread scales into the back one and swaps it into the slot;
    // painting swaps the slot with the one shown. Only the swaps happen under the lock, and
    // neither side allocates once the sizes settle. The one shown is never written: the display
    // may still show it from its memory, until painting draws the next in its place.
    Picture m_back;         // streaming thread only
    std::mutex m_slotLock;  // guards the slot, the client size and the counters
    Picture m_slot;
    int m_clientWidth = 0;  // of the video window
    int m_clientHeight = 0;
    bool m_invalidatePending = false;
    std::uint64_t m_received = 0;
    std::uint64_t m_firstSequence = 0;  // of the frames received
    std::uint64_t m_lastSequence = 0;
    std::uint64_t m_painted = 0;
    int m_pictureWidth = 0;  // of the newest picture made
    int m_pictureHeight = 0;
    Picture m_shown;  // UI thread only
    bool m_firstPaint = false;
};

LRESULT VideoWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* renderer = reinterpret_cast<VideoRenderer*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    switch (msg) {
        case WM_NCCREATE: {
            const auto* create = reinterpret_cast<const CREATESTRUCT*>(lParam);
            SetWindowLongPtr(hwnd, GWLP_USERDATA,
                             reinterpret_cast<LONG_PTR>(create->lpCreateParams));
            break;
        }
        case WM_ERASEBKGND:
            return 1;  // painting covers every pixel
        case WM_SIZE:
            if (renderer) renderer->Resized(LOWORD(lParam), HIWORD(lParam));
            break;
        case WM_PAINT:
            if (renderer) {
                renderer->Paint(hwnd);
                return 0;
            }
            break;
        case WM_NCDESTROY:
            if (renderer) renderer->WindowGone(hwnd);
            SetWindowLongPtr(hwnd, GWLP_USERDATA, 0);
            break;
        default:
            break;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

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
    return com::CreateInstance<VideoRenderer>(outer, riid, ppv);
}

}  // namespace platform::media
