// The filter graph: holds named filters, runs and stops them together, and queues and posts
// their events.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/TestHook.h"
#include "platform/media/Classes.h"
#include "platform/media/FilterBase.h"
#include "platform/media/Testing.h"
#include "platform/window/Window.h"

namespace platform::media {
namespace {

// When the queue is full, Notify frees and drops the oldest event for each new one, so a caller
// that never reads events costs at most 64 entries.
constexpr std::size_t kMaxEvents = 64;       // nothing may read them: keep the newest only
// One less than the array, which leaves room for the terminating null.
constexpr std::size_t kMaxNameLength = 127;  // FILTER_INFO holds 128 characters

// Shared by every graph in the process, since it sits at file scope and not in the graph object.
TestHook<NotifyPoster> g_poster;

// Any thread.
void PostNotification(OAHWND hwnd, LONG msg, LONG_PTR wParam, LONG_PTR lParam) {
    // Notify calls this with m_eventLock held, so a test poster that called GetEvent or
    // SetNotifyWindow on the same graph from that thread would block on that lock.
    if (g_poster.With([&](const NotifyPoster& post) { post(hwnd, msg, wParam, lParam); })) return;
    PostMessage(HWND{static_cast<std::uint32_t>(hwnd)}, static_cast<UINT>(msg),
                static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam));
}

// Decides which side of the run order a filter falls on. A filter with both input and output pins
// counts as one that makes frames; one whose pins can't be enumerated counts as one that only
// takes them.
bool HasOutputPins(IBaseFilter* filter) {
    CComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(&pins)) || !pins) return false;
    for (;;) {
        CComPtr<IPin> pin;
        ULONG fetched = 0;
        if (pins->Next(1, &pin, &fetched) != S_OK || fetched != 1) return false;
        PIN_DIRECTION dir = PINDIR_INPUT;
        if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == PINDIR_OUTPUT) return true;
    }
}

// Filters may come from elsewhere, and IPin::Disconnect by its contract breaks just the end it is
// called on, so both ends are told. For the pins of PinBase the first call already clears both,
// and the result of the second is ignored.
void DisconnectPins(IBaseFilter* filter) {
    CComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(&pins)) || !pins) return;
    for (;;) {
        CComPtr<IPin> pin;
        ULONG fetched = 0;
        if (pins->Next(1, &pin, &fetched) != S_OK || fetched != 1) return;
        // Holds its own reference, so the peer outlives the disconnect even if the connection held
        // the last one.
        CComPtr<IPin> peer;
        if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) peer->Disconnect();
        pin->Disconnect();
    }
}

// While an event is queued the graph owns whatever its parameters refer to. GetEvent passes that
// ownership to its caller; an event that is dropped, or still queued when the graph dies, is freed
// with FreeEventParameters.
struct Event {
    LONG code;
    LONG_PTR param1;
    LONG_PTR param2;
};

// Three locks split the state: m_controlLock the run state, m_filtersLock the filter list,
// m_eventLock the queue and its window. Run and Stop take m_filtersLock while holding
// m_controlLock, so code that holds m_filtersLock must not take m_controlLock. Notify needs
// neither of those two, which lets a filter raise events while the graph is starting or stopping
// it. The graph holds references to its filters and they point back weakly, so each must be
// detached before the graph goes away.
class FilterGraph final
    : public com::ComObject<IGraphBuilder, IMediaControl, IMediaEventEx, IGraphInternals>,
      public GraphCore {
public:
    FilterGraph() = default;

    // Several bases each carry an IUnknown; the first row settles on the one reached through
    // IGraphBuilder, because COM requires a query for IUnknown to give the same pointer each time.
    // The table is static, so the returned span stays valid.
    std::span<const com::InterfaceEntry<com::ObjectCore>> Interfaces() override {
        static constexpr std::array kInterfaces{
            com::Implements<FilterGraph, IUnknown, IGraphBuilder>(),
            com::Implements<FilterGraph, IGraphBuilder>(),
            com::Implements<FilterGraph, IMediaControl>(),
            com::Implements<FilterGraph, IMediaEventEx>(),
            com::Implements<FilterGraph, IGraphInternals>(),
        };
        return kInterfaces;
    }

    // IFilterGraph
    HRESULT AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override {
        if (!pFilter) return E_POINTER;
        // A second entry for the same filter would survive RemoveFilter, which erases just the
        // first match.
        if (Contains(pFilter)) return E_INVALIDARG;
        std::u16string name = pName && *pName ? std::u16string(pName) : std::u16string(u"Filter");
        if (name.size() > kMaxNameLength) name.resize(kMaxNameLength);
        HRESULT result = S_OK;
        // A nameless filter is numbered even when "Filter" is free, so the first becomes "Filter
        // 0001" and the call returns S_OK. A taken name such as "Cam" becomes "Cam 0001", and
        // VFW_S_DUPLICATE_NAME tells the caller that the name differs from the one asked for.
        if (Find(name) || !(pName && *pName)) {
            const bool generated = !(pName && *pName);
            std::u16string unique;
            for (unsigned n = 1;; ++n) {
                std::string suffix = " " + std::to_string(n);
                while (suffix.size() < 5) suffix.insert(1, "0");  // " 0001"
                // The base gives way to the suffix, never the reverse: a taken name of 127
                // characters is cut to 122 before the five of " 0001" are added. From 10000 on the
                // suffix is longer and the base shrinks further.
                std::u16string base = name.substr(0, kMaxNameLength - suffix.size());
                unique = base + std::u16string(suffix.begin(), suffix.end());
                if (!Find(unique)) break;
            }
            name = unique;
            if (!generated) result = VFW_S_DUPLICATE_NAME;
        }
        // Joining comes before listing, so a filter that refuses leaves the list unchanged. No
        // lock is held during the call into the filter.
        HRESULT hr = pFilter->JoinFilterGraph(static_cast<IGraphBuilder*>(this), name.c_str());
        if (FAILED(hr)) return hr;
        std::lock_guard<std::mutex> g(m_filtersLock);
        m_filters.push_back(Entry{CComPtr<IBaseFilter>(pFilter), name});
        return result;
    }

    // Only while stopped: a running neighbour could still be streaming through its pins.
    HRESULT RemoveFilter(IBaseFilter* pFilter) override {
        if (!pFilter) return E_POINTER;
        {
            std::lock_guard<std::mutex> g(m_controlLock);
            if (m_running) return Contains(pFilter) ? VFW_E_NOT_STOPPED : VFW_E_NOT_FOUND;
        }
        // Keeps the filter alive after its entry is erased, when the graph may have held the last
        // reference, and lets Detach run without m_filtersLock.
        CComPtr<IBaseFilter> held;
        {
            std::lock_guard<std::mutex> g(m_filtersLock);
            for (auto it = m_filters.begin(); it != m_filters.end(); ++it) {
                if (it->filter.p == pFilter) {
                    held = std::move(it->filter);
                    m_filters.erase(it);
                    break;
                }
            }
        }
        if (!held) return VFW_E_NOT_FOUND;
        Detach(held);
        return S_OK;
    }

    HRESULT EnumFilters(IEnumFilters** ppEnum) override {
        if (ppEnum) *ppEnum = nullptr;
        return E_NOTIMPL;
    }

    // Compares the whole stored name, including a number AddFilter may have appended. The output
    // is null unless a filter is found.
    HRESULT FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override {
        if (!ppFilter) return E_POINTER;
        *ppFilter = nullptr;
        if (!pName) return E_POINTER;
        std::lock_guard<std::mutex> g(m_filtersLock);
        for (const Entry& e : m_filters) {
            if (e.name == pName) {
                *ppFilter = e.filter;
                // The caller's reference is taken under the lock, before a concurrent RemoveFilter
                // could release the graph's.
                e.filter->AddRef();
                return S_OK;
            }
        }
        return VFW_E_NOT_FOUND;
    }

    HRESULT ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override {
        if (!ppinOut || !ppinIn) return E_POINTER;
        // Both ends must belong to filters of this graph, because Run and Stop reach no others.
        if (!PinInGraph(ppinOut) || !PinInGraph(ppinIn)) return VFW_E_NOT_IN_GRAPH;
        return ppinOut->Connect(ppinIn, pmt);
    }
    HRESULT Reconnect(IPin*) override { return E_NOTIMPL; }
    HRESULT Disconnect(IPin* ppin) override {
        if (!ppin) return E_POINTER;
        return ppin->Disconnect();
    }
    // Nothing here builds a graph automatically; this class makes connections in ConnectDirect
    // alone.
    HRESULT SetDefaultSyncSource() override { return E_NOTIMPL; }

    // IGraphBuilder
    HRESULT Connect(IPin*, IPin*) override { return E_NOTIMPL; }
    HRESULT Render(IPin*) override { return E_NOTIMPL; }
    HRESULT RenderFile(LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT AddSourceFilter(LPCWSTR, LPCWSTR, IBaseFilter** ppFilter) override {
        if (ppFilter) *ppFilter = nullptr;
        return E_NOTIMPL;
    }
    HRESULT SetLogFile(UINT_PTR) override { return E_NOTIMPL; }
    HRESULT Abort() override { return E_NOTIMPL; }
    HRESULT ShouldOperationContinue() override { return E_NOTIMPL; }

    // IDispatch, shared by IMediaControl and IMediaEventEx
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, void*, VARIANT*, void*, UINT*) override {
        return E_NOTIMPL;
    }

    // IMediaControl. Connects nothing: it starts every filter, those that only take frames
    // before those that make them, all with one start time.
    HRESULT Run() override {
        std::lock_guard<std::mutex> g(m_controlLock);
        // A second Run is a successful no-op, so a filter added while the graph runs is not
        // started by it; that takes a Stop first.
        if (m_running) return S_OK;
        // Read once for all filters, so their stream times count from the same instant.
        const REFERENCE_TIME start = Now();
        std::vector<CComPtr<IBaseFilter>> order = InRunOrder();
        for (std::size_t i = 0; i < order.size(); ++i) {
            HRESULT hr = order[i]->Run(start);
            if (FAILED(hr)) {
                // Undoes a partial start in reverse. If the filter at index 2 fails, 1 and then 0
                // are stopped; if the one at index 0 fails, there is nothing to undo. m_running
                // stays false.
                for (std::size_t j = i; j-- > 0;) order[j]->Stop();
                return hr;
            }
        }
        m_running = true;
        return S_OK;
    }
    HRESULT Pause() override { return E_NOTIMPL; }
    // Stops the filters that make frames first (joining their threads), then those that take
    // them (a still-image sink finishes the stills on their way).
    HRESULT Stop() override {
        std::lock_guard<std::mutex> g(m_controlLock);
        std::vector<CComPtr<IBaseFilter>> order = InRunOrder();
        // Runs even when m_running is false, and one filter's failure to stop doesn't keep the
        // others from being stopped.
        for (auto it = order.rbegin(); it != order.rend(); ++it) (*it)->Stop();
        m_running = false;
        return S_OK;
    }
    // Reports the graph's own flag without asking the filters. A Run or Stop in progress holds the
    // lock, so the call waits for it to finish and sees a settled state, whatever the timeout.
    HRESULT GetState(LONG /*msTimeout*/, OAFilterState* pfs) override {
        if (!pfs) return E_POINTER;
        std::lock_guard<std::mutex> g(m_controlLock);
        *pfs = m_running ? State_Running : State_Stopped;
        return S_OK;
    }
    HRESULT RenderFile(BSTR) override { return E_NOTIMPL; }
    HRESULT AddSourceFilter(BSTR, IDispatch** ppUnk) override {
        if (ppUnk) *ppUnk = nullptr;
        return E_NOTIMPL;
    }
    HRESULT get_FilterCollection(IDispatch** ppUnk) override {
        if (ppUnk) *ppUnk = nullptr;
        return E_NOTIMPL;
    }
    HRESULT get_RegFilterCollection(IDispatch** ppUnk) override {
        if (ppUnk) *ppUnk = nullptr;
        return E_NOTIMPL;
    }
    HRESULT StopWhenReady() override { return E_NOTIMPL; }

    // IMediaEvent
    HRESULT GetEventHandle(OAEVENT* hEvent) override {
        if (hEvent) *hEvent = 0;
        return E_NOTIMPL;
    }
    // A negative timeout waits without limit and zero just polls. On a timeout the result is
    // E_ABORT with all three outputs zero. Otherwise the oldest event is removed, so it reaches
    // one caller only, who must release its parameters with FreeEventParams.
    HRESULT GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2,
                     LONG msTimeout) override {
        if (!lEventCode || !lParam1 || !lParam2) return E_POINTER;
        *lEventCode = 0;
        *lParam1 = *lParam2 = 0;
        // A unique_lock, because waiting has to release the mutex for Notify to add an event.
        std::unique_lock<std::mutex> g(m_eventLock);
        auto ready = [this] { return !m_events.empty(); };
        if (msTimeout < 0)
            m_eventReady.wait(g, ready);
        else if (!m_eventReady.wait_for(g, std::chrono::milliseconds(msTimeout), ready))
            return E_ABORT;
        const Event e = m_events.front();
        m_events.pop_front();
        *lEventCode = e.code;
        *lParam1 = e.param1;
        *lParam2 = e.param2;
        return S_OK;
    }
    HRESULT WaitForCompletion(LONG, LONG* pEvCode) override {
        if (pEvCode) *pEvCode = 0;
        return E_NOTIMPL;
    }
    HRESULT CancelDefaultHandling(LONG) override { return E_NOTIMPL; }
    HRESULT RestoreDefaultHandling(LONG) override { return E_NOTIMPL; }
    HRESULT FreeEventParams(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) override {
        FreeEventParameters(lEvCode, lParam1, lParam2);
        return S_OK;
    }

    // IMediaEventEx
    HRESULT SetNotifyWindow(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) override {
        // Events already queued are not announced to the new window; a caller that sets one late
        // should drain the queue itself.
        std::lock_guard<std::mutex> g(m_eventLock);
        m_notifyWindow = hwnd;
        m_notifyMessage = lMsg;
        m_instanceData = lInstanceData;
        return S_OK;
    }
    HRESULT SetNotifyFlags(LONG lNoNotifyFlags) override {
        // An unknown bit rejects the whole call and leaves the old flags in force. The one
        // accepted flag silences the window messages; events are still queued.
        if (lNoNotifyFlags & ~AM_MEDIAEVENT_NONOTIFY) return E_INVALIDARG;
        std::lock_guard<std::mutex> g(m_eventLock);
        m_notifyFlags = lNoNotifyFlags;
        return S_OK;
    }
    HRESULT GetNotifyFlags(LONG* lplNoNotifyFlags) override {
        if (!lplNoNotifyFlags) return E_POINTER;
        std::lock_guard<std::mutex> g(m_eventLock);
        *lplNoNotifyFlags = m_notifyFlags;
        return S_OK;
    }

    // IGraphInternals
    GraphCore* Graph() override { return this; }

    // Any thread.
    // GraphCore.
    void Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override {
        std::lock_guard<std::mutex> g(m_eventLock);
        if (m_events.size() >= kMaxEvents) {
            const Event& oldest = m_events.front();
            // Freed before the pop, which would leave the reference dangling.
            FreeEventParameters(oldest.code, oldest.param1, oldest.param2);
            m_events.pop_front();
        }
        // Queued before the message is posted, so the window's handler finds the event. Messages
        // can outnumber events: after 70 unread notifications there are 70 messages but 64 events,
        // so a handler should read with a zero timeout until E_ABORT.
        m_events.push_back(Event{code, param1, param2});
        m_eventReady.notify_one();
        // Posted under the lock, so that once SetNotifyWindow(0) returns nothing is posted.
        if (m_notifyWindow != 0 && !(m_notifyFlags & AM_MEDIAEVENT_NONOTIFY))
            PostNotification(m_notifyWindow, m_notifyMessage, 0, m_instanceData);
    }
    // Returns a copy with references, so callers can call into the filters without holding
    // m_filtersLock and the filters stay alive meanwhile.
    std::vector<CComPtr<IBaseFilter>> Filters() override {
        std::lock_guard<std::mutex> g(m_filtersLock);
        std::vector<CComPtr<IBaseFilter>> filters;
        filters.reserve(m_filters.size());
        for (const Entry& e : m_filters) filters.push_back(e.filter);
        return filters;
    }

private:
    struct Entry {
        CComPtr<IBaseFilter> filter;
        std::u16string name;
    };

    ~FilterGraph() override {
        Stop();
        std::vector<Entry> filters;
        {
            std::lock_guard<std::mutex> g(m_filtersLock);
            // Emptied in one step, so the detaching below calls into filters with the lock
            // released.
            filters.swap(m_filters);
        }
        for (Entry& e : filters) Detach(e.filter);
        // Comes last, since stopping and detaching the filters can still queue events.
        for (const Event& e : m_events) FreeEventParameters(e.code, e.param1, e.param2);
    }

    // Takes a filter out: stopped, unconnected, no longer knowing the graph.
    void Detach(IBaseFilter* filter) {
        // The order matters: pins may change only while their filter is stopped, and the link to
        // the graph is cut last so that events raised on the way still arrive.
        filter->Stop();
        DisconnectPins(filter);
        filter->JoinFilterGraph(nullptr, nullptr);
    }

    // Takes m_filtersLock itself, so it must not be called with that lock held.
    bool Find(const std::u16string& name) {
        std::lock_guard<std::mutex> g(m_filtersLock);
        for (const Entry& e : m_filters)
            if (e.name == name) return true;
        return false;
    }

    // A pin that can't name its filter counts as outside the graph.
    bool PinInGraph(IPin* pin) {
        CComPtr<IBaseFilter> filter;
        return SUCCEEDED(pin->QueryPinFilter(&filter)) && filter && Contains(filter);
    }

    std::vector<CComPtr<IBaseFilter>> InRunOrder() {
        std::vector<CComPtr<IBaseFilter>> sinks;
        std::vector<CComPtr<IBaseFilter>> sources;
        // Keeps the order of adding within each group: a source, then sinks A and B, come out as
        // A, B, source. Stop walks the same list backwards.
        for (auto& f : Filters()) (HasOutputPins(f) ? sources : sinks).push_back(f);
        for (auto& f : sources) sinks.push_back(f);
        return sinks;
    }

    std::mutex m_filtersLock;
    std::vector<Entry> m_filters;

    std::mutex m_controlLock;  // serialises Run and Stop
    // Set only once every filter has started.
    bool m_running = false;

    std::mutex m_eventLock;  // guards the queue and the notification target
    std::condition_variable m_eventReady;
    // Oldest first, never more than kMaxEvents.
    std::deque<Event> m_events;
    // Zero means no window is notified.
    OAHWND m_notifyWindow = 0;
    LONG m_notifyMessage = 0;
    LONG_PTR m_instanceData = 0;
    LONG m_notifyFlags = 0;
};

}  // namespace

// An empty poster brings back the real PostMessage.
void SetNotifyPosterForTesting(NotifyPoster poster) {
    if (poster)
        g_poster.Set(std::move(poster));
    else
        g_poster.Reset();
}

// The class has internal linkage, so code elsewhere creates a graph here and works through the
// interfaces in its table.
HRESULT CreateFilterGraph(IUnknown* outer, REFIID riid, void** ppv) {
    return com::CreateInstance<FilterGraph>(outer, riid, ppv);
}

}  // namespace platform::media
