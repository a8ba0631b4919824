// The shared filter and pin base: identity, reference counting, connection, stream control and
// the enumeration of pins.
#include "platform/media/FilterBase.h"

#include <time.h>

#include <algorithm>
#include <new>

#include "platform/com/TestHook.h"
#include "platform/core/Core.h"
#include "platform/media/Testing.h"

namespace platform::media {
namespace {

// Gives the media filters their common behaviour: pins that connect and pass frames, a run state
// with a stream clock, and events sent to the graph. An output pin proposes a type, the input
// pin's filter accepts it, and from then on Deliver passes each frame to the receiving filter's
// Receive unless stream control holds it back. Pins have no reference count of their own and
// forward to their filter. Filter state, graph membership and stream control each have their own
// mutex, since the streaming thread meets the UI thread there. The clock below replaces the
// system's when one is set.
TestHook<Clock> g_clock;

// Enumerates a filter's pins; holds a reference to the filter, whose pins never change.
class PinEnumerator final : public com::ComObject<IEnumPins> {
public:
    PinEnumerator(FilterBase* filter, ULONG position) : m_filter(filter), m_position(position) {
        m_filter->AddRef();
    }

    HRESULT Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override {
        if (!ppPins) return E_POINTER;
        // Without a count the caller could not tell how many of several slots were filled; for a
        // single pin the return code says it.
        if (cPins != 1 && !pcFetched) return E_INVALIDARG;
        const auto& pins = m_filter->Pins();
        ULONG fetched = 0;
        // Asking for 2 pins at position 2 of 3 returns one pin, a count of 1 and S_FALSE. Slots
        // beyond the count are left untouched.
        while (fetched < cPins && m_position < pins.size()) {
            IPin* pin = pins[m_position++];
            pin->AddRef();
            ppPins[fetched++] = pin;
        }
        if (pcFetched) *pcFetched = fetched;
        return fetched == cPins ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG cPins) override {
        const ULONG count = static_cast<ULONG>(m_filter->Pins().size());
        m_position = std::min<ULONG>(count, m_position + cPins);
        return m_position < count || cPins == 0 ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        m_position = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumPins** ppEnum) override {
        // The copy starts at the current position and then moves independently, with its own
        // reference to the filter.
        if (!ppEnum) return E_POINTER;
        *ppEnum = new (std::nothrow) PinEnumerator(m_filter, m_position);
        return *ppEnum ? S_OK : E_OUTOFMEMORY;
    }

private:
    ~PinEnumerator() override { m_filter->Release(); }

    std::span<const com::InterfaceEntry<com::ObjectCore>> Interfaces() override {
        static constexpr std::array<com::InterfaceEntry<com::ObjectCore>, 2> kInterfaces{
            com::Implements<PinEnumerator, IUnknown, IEnumPins>(),
            com::Implements<PinEnumerator, IEnumPins>(),
        };
        return kInterfaces;
    }

    FilterBase* m_filter;
    ULONG m_position;
};

// Finds the C++ object behind a COM pointer by asking for an internal interface. An object that
// does not offer it gives null, so callers can tell this library's objects from others without an
// unchecked cast.
template <class Internals, class Result, class Iface>
Result* Query(Iface* object) {
    if (!object) return nullptr;
    Internals* internals = nullptr;
    if (FAILED(object->QueryInterface(IidOf<Internals>(), reinterpret_cast<void**>(&internals))) ||
        !internals)
        return nullptr;
    Result* result = nullptr;
    if constexpr (std::is_same_v<Internals, IFilterInternals>)
        result = internals->Filter();
    else if constexpr (std::is_same_v<Internals, IPinInternals>)
        result = internals->Pin();
    else
        result = internals->Graph();
    // The caller holds its own reference to the object; the internals live as long as it does.
    internals->Release();
    return result;
}

}  // namespace

// The result is borrowed: it carries no reference and is valid only while the caller keeps the
// filter alive. The two overloads below work the same way.
FilterBase* InternalsOf(IBaseFilter* filter) {
    return Query<IFilterInternals, FilterBase>(filter);
}
PinBase* InternalsOf(IPin* pin) {
    return Query<IPinInternals, PinBase>(pin);
}
GraphCore* InternalsOf(IFilterGraph* graph) {
    return Query<IGraphInternals, GraphCore>(graph);
}

void SetClockForTesting(Clock clock) {
    // An empty clock removes the replacement and brings back the monotonic system clock.
    if (clock)
        g_clock.Set(std::move(clock));
    else
        g_clock.Reset();
}

// Any thread.
REFERENCE_TIME Now() {
    REFERENCE_TIME now = 0;
    if (g_clock.With([&](const Clock& clock) { now = clock(); })) return now;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Reference times count units of 100 ns: 2 s and 500,000,000 ns become 20,000,000 + 5,000,000
    // = 25,000,000.
    return REFERENCE_TIME(ts.tv_sec) * 10'000'000 + ts.tv_nsec / 100;
}

AM_MEDIA_TYPE MakeVideoType(int width, int height, int framesPerSecond) {
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = MEDIASUBTYPE_RGB32;
    mt.bFixedSizeSamples = TRUE;
    mt.bTemporalCompression = FALSE;
    // Four bytes per RGB32 pixel without row padding, so 640 by 480 gives 1,228,800 bytes.
    mt.lSampleSize = static_cast<ULONG>(width) * static_cast<ULONG>(height) * 4;
    mt.formattype = GUID_NULL;
    mt.width = width;
    mt.height = height;
    mt.framesPerSecond = framesPerSecond;
    return mt;
}

bool IsVideoType(const AM_MEDIA_TYPE& mt) {
    // The upper bounds also keep the size computation in MakeVideoType within 32 bits: 16384 *
    // 16384 * 4 is 1,073,741,824. The frame rate is not checked.
    return IsEqualGUID(mt.majortype, MEDIATYPE_Video) &&
           IsEqualGUID(mt.subtype, MEDIASUBTYPE_RGB32) && mt.width > 0 && mt.height > 0 &&
           mt.width <= 16384 && mt.height <= 16384;
}

bool GraphCore::Contains(IBaseFilter* filter) {
    for (const auto& f : Filters())
        if (f.p == filter) return true;
    return false;
}

// Any thread.
void FreeEventParameters(LONG code, LONG_PTR param1, LONG_PTR param2) {
    // Which parameter owns a string depends on the event code: the first for a written still, the
    // second for a failed one. Other codes free nothing here.
    if (code == EC_STILL_IMAGE_WRITTEN) SysFreeString(reinterpret_cast<BSTR>(param1));
    if (code == EC_STILL_IMAGE_FAILED) SysFreeString(reinterpret_cast<BSTR>(param2));
}

// ---------------------------------------------------------------------------------------------
// PinBase

PinBase::PinBase(FilterBase& filter, PIN_DIRECTION direction, const GUID& category,
                 std::u16string name)
    : m_filter(filter), m_direction(direction), m_category(category), m_name(std::move(name)) {}

HRESULT PinBase::QueryInterface(REFIID riid, void** ppv) {
    static constexpr std::array<com::InterfaceEntry<PinBase>, 3> kInterfaces{
        com::Entry<PinBase, PinBase, IUnknown, IPin>(),
        com::Entry<PinBase, PinBase, IPin>(),
        com::Entry<PinBase, PinBase, IPinInternals>(),
    };
    return com::QueryFromTable<PinBase>(this, kInterfaces, riid, ppv);
}

// A pin is part of its filter, so a reference to a pin keeps the whole filter, and with it the
// other pins, alive.
ULONG PinBase::AddRef() {
    return m_filter.AddRef();
}
ULONG PinBase::Release() {
    return m_filter.Release();
}

// Called on the output end. All checks and the receiver's consent come before this pin changes, so
// a refusal leaves it unconnected.
HRESULT PinBase::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
    if (!pReceivePin) return E_POINTER;
    if (m_direction != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
    if (m_peer) return VFW_E_ALREADY_CONNECTED;
    if (m_filter.IsRunning()) return VFW_E_NOT_STOPPED;
    PinBase* receiver = InternalsOf(pReceivePin);
    // Frames travel through the receiving filter's internal method, so only our pins can take them.
    if (!receiver) return VFW_E_TYPE_NOT_ACCEPTED;
    if (receiver->m_direction != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
    AM_MEDIA_TYPE mt{};
    // The filter that owns the pin decides the type; pmt can only veto that proposal, not supply
    // another.
    if (!m_filter.ProposeType(*this, mt)) return VFW_E_NO_TYPES;
    if (pmt) {
        // A partial type leaves GUID_NULL where anything goes.
        if ((!IsEqualGUID(pmt->majortype, GUID_NULL) &&
             !IsEqualGUID(pmt->majortype, mt.majortype)) ||
            (!IsEqualGUID(pmt->subtype, GUID_NULL) && !IsEqualGUID(pmt->subtype, mt.subtype)))
            return VFW_E_TYPE_NOT_ACCEPTED;
    }
    // On success the receiver has already recorded this pin as its peer; the lines below complete
    // the other half.
    HRESULT hr = pReceivePin->ReceiveConnection(static_cast<IPin*>(this), &mt);
    if (FAILED(hr)) return hr;
    // Only the output end holds a reference to its peer. The input end keeps a plain pointer,
    // because references both ways would form a cycle that keeps both filters alive.
    m_peerRef = pReceivePin;
    m_peer = receiver;
    m_type = mt;
    return S_OK;
}

HRESULT PinBase::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
    if (!pConnector || !pmt) return E_POINTER;
    if (m_direction != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
    if (m_peer) return VFW_E_ALREADY_CONNECTED;
    if (m_filter.IsRunning()) return VFW_E_NOT_STOPPED;
    PinBase* sender = InternalsOf(pConnector);
    if (!sender || sender->m_direction != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
    // The receiving filter has the last word, and the pin's fields are set only after it agrees.
    if (!m_filter.AcceptType(*this, *pmt)) return VFW_E_TYPE_NOT_ACCEPTED;
    m_peer = sender;
    m_type = *pmt;
    return S_OK;
}

HRESULT PinBase::Disconnect() {
    if (!m_peer) return S_FALSE;
    // The output end does the work because it owns the reference. The peer of an input pin is an
    // output pin, so this call goes no deeper.
    if (m_direction == PINDIR_INPUT) return m_peer->Disconnect();  // both ends go together
    // Frames flow only while the sending filter runs.
    if (m_filter.IsRunning()) return VFW_E_NOT_STOPPED;
    // The peer is cleared while the reference still keeps it alive, and this end forgets it before
    // the release, so no pointer to a destroyed pin remains.
    m_peer->DropPeer();
    m_peer = nullptr;
    m_type = AM_MEDIA_TYPE{};
    m_peerRef.Release();  // may destroy the downstream filter
    return S_OK;
}

// Clears the input end only and does not call back, as the output end is in the middle of
// Disconnect.
void PinBase::DropPeer() {
    m_peer = nullptr;
    m_type = AM_MEDIA_TYPE{};
}

HRESULT PinBase::ConnectedTo(IPin** pPin) {
    if (!pPin) return E_POINTER;
    *pPin = nullptr;
    if (!m_peer) return VFW_E_NOT_CONNECTED;
    *pPin = static_cast<IPin*>(m_peer);
    (*pPin)->AddRef();
    return S_OK;
}

HRESULT PinBase::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
    if (!pmt) return E_POINTER;
    if (!m_peer) {
        *pmt = AM_MEDIA_TYPE{};
        return VFW_E_NOT_CONNECTED;
    }
    *pmt = m_type;
    return S_OK;
}

HRESULT PinBase::QueryPinFilter(IBaseFilter** ppFilter) {
    if (!ppFilter) return E_POINTER;
    *ppFilter = static_cast<IBaseFilter*>(&m_filter);
    m_filter.AddRef();
    return S_OK;
}

HRESULT PinBase::QueryDirection(PIN_DIRECTION* pPinDir) {
    if (!pPinDir) return E_POINTER;
    *pPinDir = m_direction;
    return S_OK;
}

HRESULT PinBase::QueryCategory(GUID* pCategory) {
    if (!pCategory) return E_POINTER;
    *pCategory = m_category;
    return S_OK;
}

// A null start means at once, a start of MAXLONGLONG means no flow, and a null stop means no stop
// time. At stream time 50, a start of 100 and a stop of 200 leave the pin closed with the start
// pending; Deliver later opens it at the first frame at or after 100 and closes it at the first at
// or after 200.
HRESULT PinBase::SetStreamControl(const REFERENCE_TIME* start, const REFERENCE_TIME* stop,
                                  WORD startCookie, WORD stopCookie) {
    if (m_direction != PINDIR_OUTPUT) return E_INVALIDARG;
    // Stream time is 0 while the filter is not running, so a null start takes effect even before
    // Run.
    const REFERENCE_TIME now = m_filter.StreamTime();
    bool startedNow = false;
    bool stoppedNow = false;
    {
        std::lock_guard<std::mutex> g(m_controlLock);
        m_startCookie = startCookie;
        m_stopCookie = stopCookie;
        const REFERENCE_TIME startAt = start ? *start : 0;
        if (startAt == MAXLONGLONG) {
            m_flowing = false;
            m_startPending = false;
        } else if (startAt <= now) {
            m_flowing = true;
            m_startPending = false;
            startedNow = true;
        } else {
            m_flowing = false;
            m_startPending = true;
            m_startAt = startAt;
        }
        m_stopAt = stop ? *stop : MAXLONGLONG;
        // A stop that is already due waits while a start is pending. At time 50 with start 100 and
        // stop 40, Deliver handles both on the first frame at or after 100: both events are raised
        // and that frame is not sent.
        if (m_stopAt != MAXLONGLONG && m_stopAt <= now && !m_startPending) {
            m_flowing = false;
            m_stopAt = MAXLONGLONG;
            stoppedNow = true;
        }
    }
    // Events are raised after m_controlLock is released, so the graph is not called with it held.
    // The flags carry the decision out of the locked block.
    if (startedNow) RaiseControlEvent(EC_STREAM_CONTROL_STARTED, startCookie);
    if (stoppedNow) RaiseControlEvent(EC_STREAM_CONTROL_STOPPED, stopCookie);
    return S_OK;
}

// Streaming thread.
bool PinBase::Deliver(const VideoFrame& frame) {
    // Returns true only when the frame was handed to the peer; an unconnected or closed pin drops
    // it.
    if (m_direction != PINDIR_OUTPUT || !m_peer) return false;
    bool flowing;
    bool started = false;
    bool stopped = false;
    WORD startCookie = 0;
    WORD stopCookie = 0;
    {
        std::lock_guard<std::mutex> g(m_controlLock);
        // The clock is read only when a start or stop is waiting; otherwise m_flowing alone
        // decides.
        const bool controlled = m_startPending || m_stopAt != MAXLONGLONG;
        const REFERENCE_TIME now = controlled ? m_filter.StreamTime() : 0;
        // The start is handled before the stop so that a frame arriving after both times reports
        // them in order and ends with the flow closed.
        if (m_startPending && now >= m_startAt) {
            m_startPending = false;
            m_flowing = true;
            started = true;
            startCookie = m_startCookie;
        }
        if (!m_startPending && m_stopAt != MAXLONGLONG && now >= m_stopAt) {
            m_stopAt = MAXLONGLONG;
            m_flowing = false;
            stopped = true;
            stopCookie = m_stopCookie;
        }
        flowing = m_flowing;
    }
    if (started) RaiseControlEvent(EC_STREAM_CONTROL_STARTED, startCookie);
    if (stopped) RaiseControlEvent(EC_STREAM_CONTROL_STOPPED, stopCookie);
    if (!flowing) return false;
    m_peer->m_filter.Receive(*m_peer, frame);
    return true;
}

// UI or streaming thread.
// On the UI thread for a request taking effect at once.
void PinBase::RaiseControlEvent(LONG code, WORD cookie) {
    // The first parameter identifies the pin; it carries no reference.
    m_filter.RaiseEvent(code, reinterpret_cast<LONG_PTR>(static_cast<IPin*>(this)), cookie);
}

// ---------------------------------------------------------------------------------------------
// FilterBase

FilterBase::FilterBase(const CLSID& clsid) : m_clsid(clsid) {}

FilterBase::~FilterBase() = default;

void FilterBase::Shutdown() {
    // Stopping comes first because Disconnect refuses to part an output pin while its filter runs.
    Stop();
    for (PinBase* pin : m_pins) pin->Disconnect();
}

std::span<const com::InterfaceEntry<com::ObjectCore>> FilterBase::Interfaces() {
    return kFilterInterfaces;
}

HRESULT FilterBase::GetClassID(CLSID* pClassID) {
    if (!pClassID) return E_POINTER;
    *pClassID = m_clsid;
    return S_OK;
}

HRESULT FilterBase::Stop() {
    std::lock_guard<std::mutex> g(m_stateLock);
    if (m_state.load() == State_Stopped) return S_OK;
    // The state changes before the hook, so stream time already reads 0 during OnStop. The hook
    // runs with m_stateLock held and must not call Run or Stop on this filter, as the mutex is not
    // recursive.
    m_state.store(State_Stopped);
    OnStop();
    return S_OK;
}

HRESULT FilterBase::Pause() {
    return E_NOTIMPL;
}

HRESULT FilterBase::Run(REFERENCE_TIME tStart) {
    std::lock_guard<std::mutex> g(m_stateLock);
    // A second Run succeeds but ignores its tStart; the first start time stays in force.
    if (m_state.load() == State_Running) return S_OK;
    // Stored before the state, so a thread that sees the filter running does not compute stream
    // time from an old start.
    m_startTime.store(tStart);
    // Running before the hook, so a streaming thread it starts already sees stream times.
    m_state.store(State_Running);
    HRESULT hr = OnRun();
    // A failed start goes back to stopped without calling OnStop, so OnRun has to undo its own
    // partial work.
    if (FAILED(hr)) m_state.store(State_Stopped);
    return hr;
}

// Answers at once and ignores the timeout, as there are no intermediate states to wait for.
HRESULT FilterBase::GetState(DWORD /*dwMilliSecsTimeout*/, OAFilterState* State) {
    if (!State) return E_POINTER;
    *State = m_state.load();
    return S_OK;
}

HRESULT FilterBase::SetSyncSource(IReferenceClock* /*pClock*/) {
    return E_NOTIMPL;
}

HRESULT FilterBase::GetSyncSource(IReferenceClock** pClock) {
    if (!pClock) return E_POINTER;
    *pClock = nullptr;
    return E_NOTIMPL;
}

HRESULT FilterBase::EnumPins(IEnumPins** ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = new (std::nothrow) PinEnumerator(this, 0);
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

HRESULT FilterBase::FindPin(LPCWSTR Id, IPin** ppPin) {
    if (!ppPin) return E_POINTER;
    *ppPin = nullptr;
    if (!Id) return E_POINTER;
    for (PinBase* pin : m_pins) {
        if (pin->Name() == Id) {
            *ppPin = static_cast<IPin*>(pin);
            pin->AddRef();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

HRESULT FilterBase::QueryFilterInfo(FILTER_INFO* pInfo) {
    if (!pInfo) return E_POINTER;
    // Name and graph are read under one lock so that they belong together. The caller must release
    // pGraph when it is not null; a name longer than 127 characters is cut.
    std::lock_guard<std::mutex> g(m_graphLock);
    StringCchCopy(pInfo->achName, 128, m_name.c_str());
    pInfo->pGraph = m_graph;
    if (m_graph) m_graph->AddRef();
    return S_OK;
}

HRESULT FilterBase::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
    // Looked up before taking the lock, so that no QueryInterface call on the graph happens under
    // it. A null pGraph means leaving: the graph and its internals become null and the name empty.
    GraphCore* core = InternalsOf(pGraph);
    std::lock_guard<std::mutex> g(m_graphLock);
    m_graph = pGraph;
    m_graphCore = core;
    m_name = pGraph && pName ? pName : u"";
    return S_OK;
}

HRESULT FilterBase::QueryVendorInfo(LPWSTR* pVendorInfo) {
    if (pVendorInfo) *pVendorInfo = nullptr;
    return E_NOTIMPL;
}

// Any thread.
REFERENCE_TIME FilterBase::StreamTime() const {
    if (m_state.load() != State_Running) return 0;
    // With the clock at 25,000,000 and a start of 20,000,000 the result is 5,000,000, half a
    // second into the stream.
    return Now() - m_startTime.load();
}

// Any thread.
void FilterBase::RaiseEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {
    // Held across Notify so that JoinFilterGraph cannot detach the graph during the call. Notify
    // must therefore not call back into this filter's QueryFilterInfo or JoinFilterGraph on the
    // same thread. Without a graph, strings carried by the event are freed here, so callers give
    // up ownership either way.
    std::lock_guard<std::mutex> g(m_graphLock);
    if (m_graphCore)
        m_graphCore->Notify(code, param1, param2);
    else
        FreeEventParameters(code, param1, param2);
}

}  // namespace platform::media
