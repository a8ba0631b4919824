// The capture graph builder: finds pins by category, connects a source's pin straight to a sink,
// and sets when capture streams flow.
#include <atomic>
#include <vector>

#include "platform/media/Classes.h"
#include "platform/media/FilterBase.h"

namespace platform::media {
namespace {

// True when both pointers belong to the same COM object.
bool SameObject(IUnknown* a, IUnknown* b) {
    if (!a || !b) return false;
    CComPtr<IUnknown> ua;
    CComPtr<IUnknown> ub;
    // Two interface pointers of one COM object may differ in value. COM promises a stable pointer
    // only for IUnknown obtained through QueryInterface, so both sides are asked for it before
    // comparing.
    if (FAILED(a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ua))) ||
        FAILED(b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ub))))
        return false;
    return ua.p == ub.p;
}

// QueryFilterInfo hands back the graph with a reference added, which is released here whatever the
// comparison gives. A filter that has joined no graph reports null, and SameObject turns that into
// false.
bool InGraph(IBaseFilter* filter, IGraphBuilder* graph) {
    FILTER_INFO info{};
    if (FAILED(filter->QueryFilterInfo(&info))) return false;
    const bool in = SameObject(info.pGraph, graph);
    if (info.pGraph) info.pGraph->Release();
    return in;
}

// A null category accepts every pin of the right direction. A pin that fails to report its
// direction, or a category that was asked for, counts as no match rather than as an error.
bool PinMatches(IPin* pin, PIN_DIRECTION direction, const GUID* category, BOOL unconnectedOnly) {
    PIN_DIRECTION dir = PINDIR_INPUT;
    if (FAILED(pin->QueryDirection(&dir)) || dir != direction) return false;
    if (category) {
        GUID cat = GUID_NULL;
        if (FAILED(pin->QueryCategory(&cat)) || !IsEqualGUID(cat, *category)) return false;
    }
    if (unconnectedOnly) {
        CComPtr<IPin> peer;
        if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) return false;
    }
    return true;
}

// RenderStream works through the public pin interfaces and this class's own FindPin, while
// ControlStream reaches into FilterBase and PinBase through InternalsOf, because stream control is
// not taken through IPin here.
class CaptureGraphBuilder final : public com::ComObject<ICaptureGraphBuilder2> {
public:
    std::span<const com::InterfaceEntry<com::ObjectCore>> Interfaces() override {
        static constexpr std::array kInterfaces{
            com::Implements<CaptureGraphBuilder, IUnknown, ICaptureGraphBuilder2>(),
            com::Implements<CaptureGraphBuilder, ICaptureGraphBuilder2>(),
        };
        return kInterfaces;
    }

    HRESULT SetFiltergraph(IGraphBuilder* pfg) override {
        if (!pfg) return E_POINTER;
        // The graph can be set once only; a second call fails even with the same graph, so later
        // calls can rely on m_graph staying the same.
        if (m_graph) return E_UNEXPECTED;
        m_graph = pfg;
        return S_OK;
    }
    HRESULT GetFiltergraph(IGraphBuilder** ppfg) override {
        if (!ppfg) return E_POINTER;
        *ppfg = m_graph;
        // The output has already been set to null at this point, so a caller that ignores the
        // error does not read a stale pointer.
        if (!m_graph) return E_UNEXPECTED;
        m_graph->AddRef();
        return S_OK;
    }
    HRESULT SetOutputFileName(const GUID*, LPCOLESTR, IBaseFilter** ppf,
                              IFileSinkFilter** ppSink) override {
        if (ppf) *ppf = nullptr;
        if (ppSink) *ppSink = nullptr;
        return E_NOTIMPL;
    }
    HRESULT FindInterface(const GUID*, const GUID*, IBaseFilter*, REFIID, void** ppint) override {
        if (ppint) *ppint = nullptr;
        return E_NOTIMPL;
    }

    // Connects the source's first unconnected output pin of the category straight to the sink's
    // first unconnected input pin; no filter is put in between.
    HRESULT RenderStream(const GUID* pCategory, const GUID* pType, IUnknown* pSource,
                         IBaseFilter* pfCompressor, IBaseFilter* pfRenderer) override {
        if (!pSource || !pfRenderer) return E_INVALIDARG;
        if (pfCompressor) return E_NOTIMPL;
        if (!m_graph) return E_FAIL;
        CComPtr<IPin> out;
        // Any failure of FindPin, including a type other than video or a source that is neither
        // pin nor filter, is reported as "not found".
        if (FAILED(FindPin(pSource, PINDIR_OUTPUT, pCategory, pType, TRUE, 0, &out)))
            return VFW_E_NOT_FOUND;
        CComPtr<IBaseFilter> source;
        // pSource may be a pin or a filter, so the owning filter is taken from the pin that was
        // found. Both ends must belong to this builder's graph before the graph is asked to
        // connect them.
        if (FAILED(out->QueryPinFilter(&source)) || !InGraph(source, m_graph) ||
            !InGraph(pfRenderer, m_graph))
            return VFW_E_NOT_IN_GRAPH;
        CComPtr<IPin> in;
        if (FAILED(FindPin(pfRenderer, PINDIR_INPUT, nullptr, nullptr, TRUE, 0, &in)))
            return VFW_E_NOT_FOUND;
        return m_graph->ConnectDirect(out, in, nullptr);
    }

    // Sets the stream control of the category's output pins on one filter, or on every filter
    // of the graph that has such pins.
    HRESULT ControlStream(const GUID* pCategory, const GUID* pType, IBaseFilter* pFilter,
                          REFERENCE_TIME* pstart, REFERENCE_TIME* pstop, WORD wStartCookie,
                          WORD wStopCookie) override {
        if (!pCategory) return E_POINTER;
        // A null type means no restriction.
        if (pType && !IsEqualGUID(*pType, MEDIATYPE_Video)) return E_FAIL;
        std::vector<CComPtr<IBaseFilter>> filters;
        if (pFilter) {
            filters.emplace_back(pFilter);
        } else {
            // InternalsOf gives null for a null pointer too, so calling this without a filter
            // before SetFiltergraph ends in E_FAIL.
            GraphCore* graph = InternalsOf(m_graph.p);
            if (!graph) return E_FAIL;
            filters = graph->Filters();
        }
        int controlled = 0;
        for (const auto& f : filters) {
            FilterBase* filter = InternalsOf(f.p);
            // A filter not built on FilterBase has no stream control to set and is passed over.
            if (!filter) continue;
            for (PinBase* pin : filter->Pins()) {
                if (pin->Direction() != PINDIR_OUTPUT || !IsEqualGUID(pin->Category(), *pCategory))
                    continue;
                HRESULT hr = pin->SetStreamControl(pstart, pstop, wStartCookie, wStopCookie);
                // The first failure ends the call; pins handled before it keep their new settings.
                if (FAILED(hr)) return hr;
                ++controlled;
            }
        }
        // Matching no pin at all is a failure, so a caller learns that its request had no effect.
        return controlled > 0 ? S_OK : E_FAIL;
    }

    HRESULT AllocCapFile(LPCOLESTR, ULONGLONG) override { return E_NOTIMPL; }
    HRESULT CopyCaptureFile(LPOLESTR, LPOLESTR, int, void*) override { return E_NOTIMPL; }

    // The num-th pin (from 0) of a filter, or the pin itself, that matches.
    HRESULT FindPin(IUnknown* pSource, PIN_DIRECTION pindir, const GUID* pCategory,
                    const GUID* pType, BOOL fUnconnected, int num, IPin** ppPin) override {
        if (!ppPin) return E_POINTER;
        *ppPin = nullptr;
        if (!pSource) return E_POINTER;
        // Every pin of this platform carries video, and only video.
        if (pType && !IsEqualGUID(*pType, MEDIATYPE_Video)) return E_FAIL;
        std::vector<CComPtr<IPin>> candidates;
        CComPtr<IPin> pin;
        CComPtr<IBaseFilter> filter;
        // A pin is tried first and becomes the only candidate; otherwise the candidates are the
        // filter's pins in enumeration order, which is what num counts along.
        if (SUCCEEDED(pSource->QueryInterface(IID_IPin, reinterpret_cast<void**>(&pin))) && pin) {
            candidates.push_back(pin);
        } else if (SUCCEEDED(pSource->QueryInterface(IID_IBaseFilter,
                                                     reinterpret_cast<void**>(&filter))) &&
                   filter) {
            CComPtr<IEnumPins> pins;
            if (FAILED(filter->EnumPins(&pins)) || !pins) return E_FAIL;
            for (;;) {
                // A fresh smart pointer on each pass drops its reference at the end of the pass;
                // the copy in the vector keeps its own.
                CComPtr<IPin> next;
                ULONG fetched = 0;
                if (pins->Next(1, &next, &fetched) != S_OK || fetched != 1) break;
                candidates.push_back(next);
            }
        } else {
            return E_FAIL;
        }
        for (auto& candidate : candidates) {
            if (!PinMatches(candidate, pindir, pCategory, fUnconnected)) continue;
            // Only matching pins use up num. With num = 1 and two matches, the first sees 1 and
            // leaves 0, and the second sees 0 and is returned. Detach hands the candidate's
            // reference to the caller, while the other candidates are released with the vector.
            if (num-- == 0) {
                *ppPin = candidate.Detach();
                return S_OK;
            }
        }
        return E_FAIL;
    }

private:
    ~CaptureGraphBuilder() = default;

    // Null until SetFiltergraph succeeds; the reference is then held for the builder's lifetime.
    CComPtr<IGraphBuilder> m_graph;
};

}  // namespace

HRESULT CreateCaptureGraphBuilder(IUnknown* outer, REFIID riid, void** ppv) {
    return com::CreateInstance<CaptureGraphBuilder>(outer, riid, ppv);
}

}  // namespace platform::media
