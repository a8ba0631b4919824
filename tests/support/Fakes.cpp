// The recording fakes of the media graph objects.
#include "Fakes.h"

#include <atomic>

#include "platform/core/Core.h"
#include "platform/core/Text.h"

namespace testing_support {
namespace {
// Stands in for COM objects of a media graph and writes the calls they get to a log as text. The
// log also supplies the HRESULT of a recorded call, so a test can make one fail, and the methods
// that keep or hand out interface pointers do so only when that result is a success. The fakes
// count references as real objects do and delete themselves at zero, while a process-wide counter
// tells how many are alive. They hold a reference to the log, which must outlive them.
std::atomic<int> g_liveFakes{0};
}

std::string Narrow(LPCWSTR s) {
    return s ? platform::Utf16ToUtf8(s) : std::string("null");
}

std::string PtrName(IUnknown* p) {
    if (!p) return "null";
    // A cross-cast finds the fake behind any of its interfaces without a logged query.
    auto* fake = dynamic_cast<FakeObject*>(p);
    return fake ? fake->Name() : "?";
}

FakeObject::FakeObject(CallLog& log, std::string name) : m_log(log), m_name(std::move(name)) {
    ++g_liveFakes;
}
FakeObject::~FakeObject() {
    --g_liveFakes;
}
// Covers fakes of all kinds in the process, so it drops to zero only once the last of them is
// destroyed.
int FakeObject::LiveCount() {
    return g_liveFakes.load();
}

// The query is logged even when ppv is null. IUnknown is answered with the first table entry, so
// the table must not be empty, and its order must stay fixed for the object to keep a single
// identity pointer. Entries without an IID are skipped.
HRESULT FakeObject::DoQuery(REFIID riid, void** ppv, std::initializer_list<Entry> table) {
    std::string iidName = IidName(riid);
    HRESULT hr = m_log.Record(m_name, "QueryInterface", iidName);
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (FAILED(hr)) return hr;
    if (IsEqualIID(riid, IID_IUnknown)) {
        *ppv = table.begin()->second;
    } else {
        for (const Entry& e : table) {
            if (e.first && IsEqualIID(*e.first, riid)) {
                *ppv = e.second;
                break;
            }
        }
    }
    if (!*ppv) return E_NOINTERFACE;
    DoAddRef();
    return S_OK;
}

ULONG FakeObject::DoAddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
}

ULONG FakeObject::DoRelease() {
    // Logged before the decrement, because m_name is gone once the object deletes itself. Taking a
    // reference, by contrast, is not logged.
    m_log.Add(m_name + ".Release()");
    LONG n = InterlockedDecrement(&m_cRef);
    if (n == 0) delete this;
    // Uses the local copy, as the members may no longer exist here.
    return static_cast<ULONG>(n);
}

HRESULT FakeObject::Record(const char* method, const std::string& args) {
    return m_log.Record(m_name, method, args);
}

// Filter graph.
FakeFilterGraph::FakeFilterGraph(CallLog& log, std::string name)
    : FakeObject(log, std::move(name)) {}

// Drops the references taken in AddFilter, in the order the filters were added.
FakeFilterGraph::~FakeFilterGraph() {
    for (auto& f : m_filters) f.filter->Release();
}

HRESULT FakeFilterGraph::AddFilter(IBaseFilter* pFilter, LPCWSTR pName) {
    HRESULT hr = Record("AddFilter", PtrName(pFilter) + "," + Narrow(pName));
    // A null filter is recorded and gets the log's result, but is not stored.
    if (SUCCEEDED(hr) && pFilter) {
        pFilter->AddRef();
        m_filters.push_back(Named{pName ? pName : u"", pFilter});
    }
    return hr;
}

HRESULT FakeFilterGraph::FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) {
    HRESULT hr = Record("FindFilterByName", Narrow(pName));
    if (!ppFilter) return E_POINTER;
    *ppFilter = nullptr;
    if (FAILED(hr)) return hr;
    for (auto& f : m_filters) {
        if (pName && f.name == pName) {
            // The caller receives its own reference and must release it.
            f.filter->AddRef();
            *ppFilter = f.filter;
            return hr;
        }
    }
    return VFW_E_NOT_FOUND;
}

HRESULT FakeFilterGraph::SetNotifyWindow(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) {
    // Stored whatever the log answers, so a test can read the values even when the call is made to
    // fail.
    notifyWindow = hwnd;
    notifyMessage = lMsg;
    return Record("SetNotifyWindow", std::to_string(hwnd) + "," + std::to_string(lMsg) + "," +
                                         std::to_string(lInstanceData));
}

// Capture graph builder.
FakeCaptureGraphBuilder::FakeCaptureGraphBuilder(CallLog& log, std::string name)
    : FakeObject(log, std::move(name)) {}

FakeCaptureGraphBuilder::~FakeCaptureGraphBuilder() {
    if (m_graph) m_graph->Release();
    // The builder releases the pin it was given, so whoever sets stillPin must hand over a
    // reference with it.
    if (stillPin) stillPin->Release();
}

HRESULT FakeCaptureGraphBuilder::SetFiltergraph(IGraphBuilder* pfg) {
    HRESULT hr = Record("SetFiltergraph", PtrName(pfg));
    if (SUCCEEDED(hr) && pfg) {
        // Taken before the old graph is released: if the same graph is set again and this is its
        // last reference, the count goes 1, 2, 1 instead of reaching 0 and deleting it.
        pfg->AddRef();
        if (m_graph) m_graph->Release();
        m_graph = pfg;
    }
    return hr;
}

static std::string CategoryName(const GUID* g) {
    if (!g) return "null";
    if (IsEqualGUID(*g, PIN_CATEGORY_CAPTURE)) return "CAPTURE";
    if (IsEqualGUID(*g, PIN_CATEGORY_STILL)) return "STILL";
    if (IsEqualGUID(*g, MEDIATYPE_Video)) return "Video";
    return "?";
}

static std::string TimeName(const REFERENCE_TIME* t) {
    if (!t) return "null";
    return *t == MAXLONGLONG ? "MAX" : std::to_string(*t);
}

HRESULT FakeCaptureGraphBuilder::RenderStream(const GUID* pCategory, const GUID* pType,
                                              IUnknown* pSource, IBaseFilter* pfCompressor,
                                              IBaseFilter* pfRenderer) {
    return Record("RenderStream", CategoryName(pCategory) + "," + CategoryName(pType) + "," +
                                      PtrName(pSource) + "," + PtrName(pfCompressor) + "," +
                                      PtrName(pfRenderer));
}

HRESULT FakeCaptureGraphBuilder::ControlStream(const GUID* pCategory, const GUID* pType,
                                               IBaseFilter* pFilter, REFERENCE_TIME* pstart,
                                               REFERENCE_TIME* pstop, WORD wStartCookie,
                                               WORD wStopCookie) {
    return Record("ControlStream", CategoryName(pCategory) + "," + CategoryName(pType) + "," +
                                       PtrName(pFilter) + "," + TimeName(pstart) + "," +
                                       TimeName(pstop) + "," + std::to_string(wStartCookie) + "," +
                                       std::to_string(wStopCookie));
}

HRESULT FakeCaptureGraphBuilder::FindPin(IUnknown* pSource, PIN_DIRECTION pindir,
                                         const GUID* pCategory, const GUID* pType,
                                         BOOL fUnconnected, int num, IPin** ppPin) {
    HRESULT hr = Record("FindPin", PtrName(pSource) + "," + std::to_string(pindir) + "," +
                                       CategoryName(pCategory) + "," + CategoryName(pType) + "," +
                                       std::to_string(fUnconnected) + "," + std::to_string(num));
    if (!ppPin) return E_POINTER;
    *ppPin = nullptr;
    if (FAILED(hr)) return hr;
    // Only a query for the still category can find a pin; others fail even when the log answers
    // success.
    if (!stillPin || !pCategory || !IsEqualGUID(*pCategory, PIN_CATEGORY_STILL)) return E_FAIL;
    stillPin->AddRef();
    *ppPin = stillPin;
    return hr;
}

// Video capture filter.
FakeVideoCapture::FakeVideoCapture(CallLog& log, std::string name)
    : FakeObject(log, std::move(name)) {}

HRESULT FakeVideoCapture::Load(IPropertyBag* pPropBag, IErrorLog* pErrorLog) {
    HRESULT hr = Record("Load", pErrorLog ? "log" : "null");
    if (FAILED(hr) || !pPropBag) return hr;
    // Behave like a filter that takes and drops a reference while it reads.
    pPropBag->AddRef();
    VARIANT v;
    VariantInit(&v);
    loadReadResult = pPropBag->Read(u"VCapName", &v, nullptr);
    // The name is converted before VariantClear frees the string. A failed read or a value that is
    // not a string gives the placeholder text.
    loadedName = SUCCEEDED(loadReadResult) && v.vt == VT_BSTR ? Narrow(v.bstrVal) : "<missing>";
    VariantClear(&v);
    pPropBag->Release();
    return hr;
}

HRESULT FakeVideoCapture::SetMode(IPin* pPin, LONG Mode) {
    return Record("SetMode", PtrName(pPin) + "," + std::to_string(Mode));
}

FakeVideoRenderer::FakeVideoRenderer(CallLog& log, std::string name)
    : FakeObject(log, std::move(name)) {}

FakeStillSink::FakeStillSink(CallLog& log, std::string name) : FakeObject(log, std::move(name)) {}

HRESULT FakeStillSink::SetFileName(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) {
    // Only whether a media type was passed is recorded, not its contents.
    return Record("SetFileName", Narrow(pszFileName) + (pmt ? ",type" : ",null"));
}

}  // namespace testing_support
