// The shared base of the media graph's filters and pins, and the private interfaces through
// which the graph and the builder reach their internals.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"
#include "platform/media/MediaGraph.h"
#include "platform/media/camera/Camera.h"

namespace platform::media {

class FilterBase;
class PinBase;
class GraphCore;

// The private interfaces. Any IBaseFilter, IPin or IGraphBuilder may come from elsewhere, so the
// graph and the builder query for these before they touch internals.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
struct IFilterInternals : IUnknown {
    static constexpr IID kIid{
        0x4DB0704C, 0x0605, 0x4A27, {0xA4, 0x4B, 0xF5, 0xED, 0x82, 0x3C, 0x6B, 0x8A}};
    virtual FilterBase* Filter() = 0;
};
struct IPinInternals : IUnknown {
    static constexpr IID kIid{
        0x8C14BF2E, 0xE0DE, 0x47A9, {0x82, 0xF6, 0x7A, 0xDC, 0x46, 0x23, 0xDA, 0xCA}};
    virtual PinBase* Pin() = 0;
};
struct IGraphInternals : IUnknown {
    static constexpr IID kIid{
        0x6AA870C4, 0x05FA, 0x470B, {0xAA, 0x08, 0x7D, 0x0E, 0xF7, 0x63, 0xAD, 0xBD}};
    virtual GraphCore* Graph() = 0;
};
#pragma GCC diagnostic pop

// Our internals behind an interface pointer, or null when the object is not one of ours.
FilterBase* InternalsOf(IBaseFilter* filter);
PinBase* InternalsOf(IPin* pin);
GraphCore* InternalsOf(IFilterGraph* graph);

// The reference clock in 100 ns units (CLOCK_MONOTONIC unless a test replaced it).
REFERENCE_TIME Now();

// One frame travelling through pins: BGRA, top row first. The pixels belong to the sender and
// are valid only during the call; a receiver copies what it keeps.
// A frame on its way through the graph: BGRA pixels, or the camera's frame in its own encoding
// (`source`, data null) that a filter converts at the size it needs. Both belong to the
// capture filter and are valid only during the Receive that carries them. The still pin always
// gets pixels.
struct VideoFrame {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;  // bytes per row
    std::uint64_t sequence = 0;
    std::u16string_view camera;  // the name the device manager gives the camera it came from
    const camera::FrameSource* source = nullptr;
};

// The one media type: BGRA frames of the given size and rate.
AM_MEDIA_TYPE MakeVideoType(int width, int height, int framesPerSecond);
// True when `mt` describes BGRA video of a usable size.
bool IsVideoType(const AM_MEDIA_TYPE& mt);

// What the graph offers the filters it holds: its events.
class GraphCore {
public:
    // Queues an event and notifies the window; takes ownership of the event's parameters. Any
    // thread.
    virtual void Notify(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;
    // The filters in the graph, each with one reference.
    virtual std::vector<CComPtr<IBaseFilter>> Filters() = 0;
    bool Contains(IBaseFilter* filter);

protected:
    ~GraphCore() = default;
};

// Frees what an event's parameters own (the still-image events carry BSTRs).
void FreeEventParameters(LONG code, LONG_PTR param1, LONG_PTR param2);

// A pin. Pins live inside their filter and share its reference count. An output pin holds a
// reference to the input pin it feeds; the input pin knows its upstream pin without a
// reference, and connecting or disconnecting always changes both ends at once, so neither
// pointer ever dangles and connections make no reference cycle.
class PinBase : public IPin, public IPinInternals {
public:
    PinBase(FilterBase& filter, PIN_DIRECTION direction, const GUID& category, std::u16string name);
    PinBase(const PinBase&) = delete;
    PinBase& operator=(const PinBase&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
    HRESULT ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
    HRESULT Disconnect() override;
    HRESULT ConnectedTo(IPin** pPin) override;
    HRESULT ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
    HRESULT QueryPinFilter(IBaseFilter** ppFilter) override;
    HRESULT QueryDirection(PIN_DIRECTION* pPinDir) override;
    HRESULT QueryCategory(GUID* pCategory) override;

    PinBase* Pin() override { return this; }

    PIN_DIRECTION Direction() const { return m_direction; }
    const GUID& Category() const { return m_category; }
    const std::u16string& Name() const { return m_name; }
    FilterBase& Owner() { return m_filter; }

    // Output pins: when the stream flows. A null start means now, *start == MAXLONGLONG never;
    // a null stop or *stop == MAXLONGLONG means no stop. Times are stream times (since the
    // graph started); a start at or before the present starts at once. Each change raises
    // EC_STREAM_CONTROL_STARTED or _STOPPED with its cookie when it takes effect.
    HRESULT SetStreamControl(const REFERENCE_TIME* start, const REFERENCE_TIME* stop,
                             WORD startCookie, WORD stopCookie);
    // Streaming thread.
    // Output pins: hands a frame to the connected input pin's filter if the stream flows.
    // Returns true when it was handed on.
    bool Deliver(const VideoFrame& frame);

private:
    void DropPeer();  // the input end of a disconnect
    void RaiseControlEvent(LONG code, WORD cookie);

    FilterBase& m_filter;
    const PIN_DIRECTION m_direction;
    const GUID m_category;
    const std::u16string m_name;
    // Changed only while the filter is stopped, so the streaming thread reads them unlocked.
    PinBase* m_peer = nullptr;
    CComPtr<IPin> m_peerRef;  // output pins: the reference to the input pin fed
    AM_MEDIA_TYPE m_type{};

    std::mutex m_controlLock;  // guards the stream control below
    bool m_flowing = true;
    bool m_startPending = false;
    REFERENCE_TIME m_startAt = 0;
    REFERENCE_TIME m_stopAt = MAXLONGLONG;  // MAXLONGLONG: no stop
    WORD m_startCookie = 0;
    WORD m_stopCookie = 0;
};

// A filter: identity, reference count, run state, pins, name and the weak link to its graph.
// A derived class registers its pins in its constructor and calls Shutdown() first thing in
// its destructor, while its own parts still exist. It answers IUnknown (as IBaseFilter),
// IPersist, IMediaFilter, IBaseFilter and the private interface; a derived class with further
// interfaces derives from com::ComExtends<FilterBase, ...> and joins kFilterInterfaces to its
// rows.
class FilterBase : public com::ComObject<IBaseFilter, IFilterInternals> {
public:
    HRESULT GetClassID(CLSID* pClassID) override;
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME tStart) override;
    HRESULT GetState(DWORD dwMilliSecsTimeout, OAFilterState* State) override;
    HRESULT SetSyncSource(IReferenceClock* pClock) override;
    HRESULT GetSyncSource(IReferenceClock** pClock) override;
    HRESULT EnumPins(IEnumPins** ppEnum) override;
    HRESULT FindPin(LPCWSTR Id, IPin** ppPin) override;
    HRESULT QueryFilterInfo(FILTER_INFO* pInfo) override;
    HRESULT JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
    HRESULT QueryVendorInfo(LPWSTR* pVendorInfo) override;

    FilterBase* Filter() override { return this; }

    const std::vector<PinBase*>& Pins() const { return m_pins; }
    bool IsRunning() const { return m_state.load() == State_Running; }
    // Stream time now: the reference clock less the start time given to Run; 0 while stopped.
    REFERENCE_TIME StreamTime() const;
    // Hands an event to the graph, or frees its parameters when the filter is in none. Any
    // thread.
    void RaiseEvent(LONG code, LONG_PTR param1, LONG_PTR param2);
    IUnknown* Identity() { return static_cast<IBaseFilter*>(this); }

protected:
    explicit FilterBase(const CLSID& clsid);
    ~FilterBase() override;

    std::span<const com::InterfaceEntry<com::ObjectCore>> Interfaces() override;

    void AddPin(PinBase& pin) { m_pins.push_back(&pin); }
    // Stops the filter and disconnects its pins; derived destructors call it first.
    void Shutdown();

    // Run and stop hooks, called on the caller's thread with the state changing: OnRun once the
    // filter counts as running (a failure makes it stopped again), OnStop once it no longer
    // does.
    virtual HRESULT OnRun() { return S_OK; }
    virtual void OnStop() {}
    // The media type an output pin offers.
    virtual bool ProposeType(PinBase& /*pin*/, AM_MEDIA_TYPE& /*mt*/) { return false; }
    // Whether an input pin takes a media type.
    virtual bool AcceptType(PinBase& /*pin*/, const AM_MEDIA_TYPE& mt) { return IsVideoType(mt); }
    // Streaming thread.
    // A frame arriving on an input pin.
    virtual void Receive(PinBase& /*pin*/, const VideoFrame& /*frame*/) {}

private:
    friend class PinBase;

    const CLSID m_clsid;
    std::vector<PinBase*> m_pins;
    std::mutex m_stateLock;  // serialises Run and Stop
    std::atomic<OAFilterState> m_state{State_Stopped};
    std::atomic<REFERENCE_TIME> m_startTime{0};

    std::mutex m_graphLock;           // guards the graph link against events from other threads
    IFilterGraph* m_graph = nullptr;  // weak: the graph holds the filter
    GraphCore* m_graphCore = nullptr;
    std::u16string m_name;
};

// The interfaces every filter answers, the first rows of a filter's table.
inline constexpr std::array<com::InterfaceEntry<com::ObjectCore>, 5> kFilterInterfaces{
    com::Implements<FilterBase, IUnknown, IBaseFilter>(),
    com::Implements<FilterBase, IBaseFilter>(),
    com::Implements<FilterBase, IMediaFilter>(),
    com::Implements<FilterBase, IPersist>(),
    com::Implements<FilterBase, IFilterInternals>(),
};

}  // namespace platform::media
