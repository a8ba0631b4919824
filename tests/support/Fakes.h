// Recording fakes of the media graph objects. Each call is appended to a shared CallLog as
// "Object.Method(args)"; a test can make any call return a chosen HRESULT.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "CallLog.h"
#include "platform/media/MediaGraph.h"

namespace testing_support {

// Reference counting, the interface table and the log, shared by every fake.
class FakeObject {
public:
    // The log is kept by reference, so it must outlive the fake. The name becomes the "Object"
    // part of each log entry, so two fakes sharing a log need different names to be told apart.
    FakeObject(CallLog& log, std::string name);
    // Virtual, so that deleting through a FakeObject pointer also runs the destructor of the
    // concrete fake.
    virtual ~FakeObject();
    // Interface pointers handed out point into this very object, and the count belongs to them. A
    // copy would carry a count that no caller holds.
    FakeObject(const FakeObject&) = delete;
    FakeObject& operator=(const FakeObject&) = delete;

    const std::string& Name() const { return m_name; }
    // Lets a test compare the count before and after a step. A fresh fake reports 1, the reference
    // of its creator.
    LONG RefCount() const { return m_cRef; }
    // Fakes alive in the process; tests end with none.
    static int LiveCount();

protected:
    using Entry = std::pair<const IID*, IUnknown*>;
    // Looks riid up in a table of IID and pointer pairs. An entry whose IID is null stands for a
    // refused interface, so the IID pointer has to be checked before it is compared. No table in
    // this header lists IID_IUnknown, so an answer for it cannot come from an entry.
    HRESULT DoQuery(REFIID riid, void** ppv, std::initializer_list<Entry> table);
    ULONG DoAddRef();
    ULONG DoRelease();
    // Returns an HRESULT so that an override can log and answer in one statement, as in return
    // Record("Run"). Without args the entry has empty parentheses, for example "Graph.Run()".
    HRESULT Record(const char* method, const std::string& args = "");

    // Fakes given the same log write into one sequence, which lets a test check the order of calls
    // across different objects.
    CallLog& m_log;

private:
    std::string m_name;
    // Starts at 1, as a newly created COM object does: the creator owns that reference and has to
    // give it back with Release. The count is a plain LONG, with no atomic type behind it.
    LONG m_cRef = 1;
};

// Put once in each concrete fake. The three overrides replace the IUnknown methods of every
// interface base at once, so all interfaces of an object share one count. The macro is variadic
// because the preprocessor splits the braced entries at their commas, and __VA_ARGS__ joins them
// again. The table is built anew on each query, so conditions inside it are evaluated at that
// moment.
#define FAKE_IUNKNOWN(...)                                     \
    HRESULT QueryInterface(REFIID riid, void** ppv) override { \
        return DoQuery(riid, ppv, {__VA_ARGS__});              \
    }                                                          \
    ULONG AddRef() override {                                  \
        return DoAddRef();                                     \
    }                                                          \
    ULONG Release() override {                                 \
        return DoRelease();                                    \
    }

// For fakes whose interfaces derive from IDispatch. Those methods are pure virtual, so the class
// could not be instantiated without them. One set of overrides serves every IDispatch base, even
// where a class has two, as the filter graph does.
#define FAKE_DISPATCH                                                                    \
    HRESULT GetTypeInfoCount(UINT*) override {                                           \
        return E_NOTIMPL;                                                                \
    }                                                                                    \
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override {                              \
        return E_NOTIMPL;                                                                \
    }                                                                                    \
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {             \
        return E_NOTIMPL;                                                                \
    }                                                                                    \
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, void*, VARIANT*, void*, UINT*) override { \
        return E_NOTIMPL;                                                                \
    }

// The IBaseFilter methods that the filter fakes share. JoinFilterGraph is the one that succeeds,
// so a graph that tells a filter it has been added can go on. None of them calls Record, so they
// leave nothing in the log, and a test cannot choose their results.
#define FAKE_BASEFILTER_REST                                   \
    HRESULT GetClassID(CLSID*) override {                      \
        return E_NOTIMPL;                                      \
    }                                                          \
    HRESULT Stop() override {                                  \
        return E_NOTIMPL;                                      \
    }                                                          \
    HRESULT Pause() override {                                 \
        return E_NOTIMPL;                                      \
    }                                                          \
    HRESULT Run(REFERENCE_TIME) override {                     \
        return E_NOTIMPL;                                      \
    }                                                          \
    HRESULT GetState(DWORD, OAFilterState*) override {         \
        return E_NOTIMPL;                                      \
    }                                                          \
    HRESULT SetSyncSource(IReferenceClock*) override {         \
        return E_NOTIMPL;                                      \
    }                                                          \
    HRESULT GetSyncSource(IReferenceClock**) override {        \
        return E_NOTIMPL;                                      \
    }                                                          \
    HRESULT EnumPins(IEnumPins**) override {                   \
        return E_NOTIMPL;                                      \
    }                                                          \
    HRESULT FindPin(LPCWSTR, IPin**) override {                \
        return E_NOTIMPL;                                      \
    }                                                          \
    HRESULT QueryFilterInfo(FILTER_INFO*) override {           \
        return E_NOTIMPL;                                      \
    }                                                          \
    HRESULT JoinFilterGraph(IFilterGraph*, LPCWSTR) override { \
        return S_OK;                                           \
    }                                                          \
    HRESULT QueryVendorInfo(LPWSTR*) override {                \
        return E_NOTIMPL;                                      \
    }

// Gives wide text the std::string form that Record takes for its arguments.
std::string Narrow(LPCWSTR s);
std::string PtrName(IUnknown* p);  // the fake's name, "null", or "?"

// A pin; only its identity matters to the system.
class FakePin : public FakeObject, public IPin {
public:
    using FakeObject::FakeObject;
    // A single entry with no switch: unlike the filters and the graph, a pin has no flag that
    // makes it refuse its interface.
    FAKE_IUNKNOWN({&IID_IPin, static_cast<IPin*>(this)})
    HRESULT Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT Disconnect() override { return E_NOTIMPL; }
    HRESULT ConnectedTo(IPin**) override { return E_NOTIMPL; }
    HRESULT ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT QueryPinFilter(IBaseFilter**) override { return E_NOTIMPL; }
    HRESULT QueryDirection(PIN_DIRECTION*) override { return E_NOTIMPL; }
    HRESULT QueryCategory(GUID*) override { return E_NOTIMPL; }
};

// The filter graph with its control and event interfaces. Filters added are held, and
// FindFilterByName finds them by name.
class FakeFilterGraph : public FakeObject,
                        public IGraphBuilder,
                        public IMediaControl,
                        public IMediaEventEx {
public:
    // The default name gives entries such as "Graph.Run()". Pass another one when a test puts two
    // graphs on the same log.
    FakeFilterGraph(CallLog& log, std::string name = "Graph");
    ~FakeFilterGraph() override;
    // Interfaces it refuses to hand out (to fail the queries of the manager).
    bool answerMediaControl = true;
    // Read on each query, so a test may change it between two queries. Interface pointers that
    // were handed out earlier stay usable.
    bool answerMediaEvent = true;

    // IGraphBuilder derives from IFilterGraph, so both IIDs share one pointer. Each static_cast
    // picks the base subobject whose method table matches the IID; without it the conversion to
    // IUnknown* would be ambiguous, as the class has several IUnknown bases. A switch set to false
    // puts null in place of the IID, so the entry can match no request.
    FAKE_IUNKNOWN({&IID_IGraphBuilder, static_cast<IGraphBuilder*>(this)},
                  {&IID_IFilterGraph, static_cast<IGraphBuilder*>(this)},
                  {answerMediaControl ? &IID_IMediaControl : nullptr,
                   static_cast<IMediaControl*>(this)},
                  {answerMediaEvent ? &IID_IMediaEventEx : nullptr,
                   static_cast<IMediaEventEx*>(this)})
    FAKE_DISPATCH
    // IGraphBuilder
    HRESULT AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override;
    // Stubs that return E_NOTIMPL directly bypass Record. A call to one shows up only through its
    // failure result, not in the log.
    HRESULT RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
    HRESULT EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
    HRESULT FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override;
    HRESULT ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT Reconnect(IPin*) override { return E_NOTIMPL; }
    HRESULT Disconnect(IPin*) override { return E_NOTIMPL; }
    HRESULT SetDefaultSyncSource() override { return E_NOTIMPL; }
    HRESULT Connect(IPin*, IPin*) override { return E_NOTIMPL; }
    HRESULT Render(IPin*) override { return E_NOTIMPL; }
    HRESULT RenderFile(LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT AddSourceFilter(LPCWSTR, LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
    HRESULT SetLogFile(UINT_PTR) override { return E_NOTIMPL; }
    HRESULT Abort() override { return E_NOTIMPL; }
    HRESULT ShouldOperationContinue() override { return E_NOTIMPL; }
    // IMediaControl
    HRESULT Run() override { return Record("Run"); }
    // Run, Pause and Stop only log the call and return what Record gives. No playing state is
    // kept, and GetState refuses, so a test judges the transport by the order of log entries.
    HRESULT Pause() override { return Record("Pause"); }
    HRESULT Stop() override { return Record("Stop"); }
    HRESULT GetState(LONG, OAFilterState*) override { return E_NOTIMPL; }
    // A separate virtual from the RenderFile of IGraphBuilder: BSTR points to writable characters,
    // LPCWSTR to constant ones. Both overloads must be overridden or the class stays abstract. The
    // same holds for the two AddSourceFilter methods.
    HRESULT RenderFile(BSTR) override { return E_NOTIMPL; }
    HRESULT AddSourceFilter(BSTR, IDispatch**) override { return E_NOTIMPL; }
    HRESULT get_FilterCollection(IDispatch**) override { return E_NOTIMPL; }
    HRESULT get_RegFilterCollection(IDispatch**) override { return E_NOTIMPL; }
    HRESULT StopWhenReady() override { return E_NOTIMPL; }
    // IMediaEventEx
    HRESULT GetEventHandle(OAEVENT*) override { return E_NOTIMPL; }
    // Fails at once without writing its outputs, so a loop that fetches events until a call fails
    // ends on its first pass. The fake graph therefore delivers no events of its own.
    HRESULT GetEvent(LONG*, LONG_PTR*, LONG_PTR*, LONG) override { return E_NOTIMPL; }
    HRESULT WaitForCompletion(LONG, LONG*) override { return E_NOTIMPL; }
    HRESULT CancelDefaultHandling(LONG) override { return E_NOTIMPL; }
    HRESULT RestoreDefaultHandling(LONG) override { return E_NOTIMPL; }
    HRESULT FreeEventParams(LONG, LONG_PTR, LONG_PTR) override { return E_NOTIMPL; }
    HRESULT SetNotifyWindow(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) override;
    HRESULT SetNotifyFlags(LONG) override { return E_NOTIMPL; }
    HRESULT GetNotifyFlags(LONG*) override { return E_NOTIMPL; }

    // Public so that a test can read the handle directly, for example to send that window a
    // message as the graph would. It starts at 0, and so does the message number.
    OAHWND notifyWindow = 0;
    LONG notifyMessage = 0;

private:
    // The name is a string of its own, so the text passed to AddFilter need not live on after the
    // call. The filter is a bare interface pointer.
    struct Named {
        std::u16string name;
        IBaseFilter* filter;
    };
    // Destroying or clearing the vector releases no filter, because the entries are raw pointers.
    // Any reference held through an entry needs its own Release, once per entry.
    std::vector<Named> m_filters;
};

// Stands in for the builder that connects capture streams inside a graph. It has no switch to
// refuse its interface, so a test makes it fail through the results of its calls or by leaving
// stillPin null.
class FakeCaptureGraphBuilder : public FakeObject, public ICaptureGraphBuilder2 {
public:
    FakeCaptureGraphBuilder(CallLog& log, std::string name = "Builder");
    ~FakeCaptureGraphBuilder() override;
    FAKE_IUNKNOWN({&IID_ICaptureGraphBuilder2, static_cast<ICaptureGraphBuilder2*>(this)})
    HRESULT SetFiltergraph(IGraphBuilder* pfg) override;
    HRESULT GetFiltergraph(IGraphBuilder**) override { return E_NOTIMPL; }
    HRESULT SetOutputFileName(const GUID*, LPCOLESTR, IBaseFilter**, IFileSinkFilter**) override {
        return E_NOTIMPL;
    }
    // Refuses every search, so code under test has to get interfaces such as IAMVideoControl by
    // querying the filter itself.
    HRESULT FindInterface(const GUID*, const GUID*, IBaseFilter*, REFIID, void**) override {
        return E_NOTIMPL;
    }
    HRESULT RenderStream(const GUID* pCategory, const GUID* pType, IUnknown* pSource,
                         IBaseFilter* pfCompressor, IBaseFilter* pfRenderer) override;
    HRESULT ControlStream(const GUID* pCategory, const GUID* pType, IBaseFilter* pFilter,
                          REFERENCE_TIME* pstart, REFERENCE_TIME* pstop, WORD wStartCookie,
                          WORD wStopCookie) override;
    HRESULT AllocCapFile(LPCOLESTR, ULONGLONG) override { return E_NOTIMPL; }
    HRESULT CopyCaptureFile(LPOLESTR, LPOLESTR, int, void*) override { return E_NOTIMPL; }
    HRESULT FindPin(IUnknown* pSource, PIN_DIRECTION pindir, const GUID* pCategory,
                    const GUID* pType, BOOL fUnconnected, int num, IPin** ppPin) override;

    // The pin FindPin hands out for the still category (null: FindPin fails with E_FAIL).
    FakePin* stillPin = nullptr;

private:
    // A raw pointer: overwriting it or destroying the builder releases nothing by itself, so a
    // reference kept here must be given back explicitly.
    IGraphBuilder* m_graph = nullptr;
};

// The video capture filter: reads "VCapName" from the bag during Load.
class FakeVideoCapture : public FakeObject,
                         public IBaseFilter,
                         public IPersistPropertyBag,
                         public IAMVideoControl {
public:
    FakeVideoCapture(CallLog& log, std::string name = "VideoCapture");
    // When false, the query for IPersistPropertyBag finds no entry, which lets a test follow the
    // path where the device name cannot be loaded into the filter.
    bool answerPersist = true;
    bool answerVideoControl = true;
    // During Load it also does an AddRef/Release pair and a query on the bag, as a filter may.
    FAKE_IUNKNOWN({&IID_IBaseFilter, static_cast<IBaseFilter*>(this)},
                  {answerPersist ? &IID_IPersistPropertyBag : nullptr,
                   static_cast<IPersistPropertyBag*>(this)},
                  {answerVideoControl ? &IID_IAMVideoControl : nullptr,
                   static_cast<IAMVideoControl*>(this)})
    FAKE_BASEFILTER_REST
    HRESULT InitNew() override { return E_NOTIMPL; }
    HRESULT Load(IPropertyBag* pPropBag, IErrorLog* pErrorLog) override;
    HRESULT Save(IPropertyBag*, BOOL, BOOL) override { return E_NOTIMPL; }
    HRESULT GetCaps(IPin*, LONG*) override { return E_NOTIMPL; }
    // The one IAMVideoControl method that does more than refuse. GetCaps and GetMode return
    // E_NOTIMPL, so a caller that insists on checking the capabilities first will not get as far
    // as this call.
    HRESULT SetMode(IPin* pPin, LONG Mode) override;
    HRESULT GetMode(IPin*, LONG*) override { return E_NOTIMPL; }
    HRESULT GetCurrentActualFrameRate(IPin*, LONGLONG*) override { return E_NOTIMPL; }
    HRESULT GetMaxAvailableFrameRate(IPin*, LONG, SIZE, LONGLONG*) override { return E_NOTIMPL; }
    HRESULT GetFrameRateList(IPin*, LONG, SIZE, LONG*, LONGLONG**) override { return E_NOTIMPL; }

    // What Load read: the value of "VCapName", or "<missing>" when Read failed.
    std::string loadedName;
    // S_OK is also the starting value, so on its own it does not prove that Load ran.
    HRESULT loadReadResult = S_OK;
};

// Filter and video window in one object, as the window interface is obtained by querying the
// renderer. The setters that record keep no value, so position and owner can be checked only in
// the log.
class FakeVideoRenderer : public FakeObject, public IBaseFilter, public IVideoWindow {
public:
    FakeVideoRenderer(CallLog& log, std::string name = "Renderer");
    bool answerVideoWindow = true;
    FAKE_IUNKNOWN({&IID_IBaseFilter, static_cast<IBaseFilter*>(this)},
                  {answerVideoWindow ? &IID_IVideoWindow : nullptr,
                   static_cast<IVideoWindow*>(this)})
    FAKE_BASEFILTER_REST
    FAKE_DISPATCH
    HRESULT put_Caption(BSTR) override { return E_NOTIMPL; }
    HRESULT get_Caption(BSTR*) override { return E_NOTIMPL; }
    // The style value is left out of the entry: a test sees that the call came and when, but not
    // which bits were set. The matching getter refuses, so a caller cannot read the style in order
    // to change single bits.
    HRESULT put_WindowStyle(LONG) override { return Record("put_WindowStyle"); }
    HRESULT get_WindowStyle(LONG*) override { return E_NOTIMPL; }
    HRESULT put_WindowStyleEx(LONG) override { return E_NOTIMPL; }
    HRESULT get_WindowStyleEx(LONG*) override { return E_NOTIMPL; }
    HRESULT put_AutoShow(LONG) override { return E_NOTIMPL; }
    HRESULT get_AutoShow(LONG*) override { return E_NOTIMPL; }
    HRESULT put_WindowState(LONG) override { return E_NOTIMPL; }
    HRESULT get_WindowState(LONG*) override { return E_NOTIMPL; }
    HRESULT put_BackgroundPalette(LONG) override { return E_NOTIMPL; }
    HRESULT get_BackgroundPalette(LONG*) override { return E_NOTIMPL; }
    // Logged without its argument, so showing and hiding the window give the same entry.
    HRESULT put_Visible(LONG) override { return Record("put_Visible"); }
    HRESULT get_Visible(LONG*) override { return E_NOTIMPL; }
    // The value is logged in decimal, so put_Left(-5) on the default name gives
    // "Renderer.put_Left(-5)". Each coordinate is an entry of its own, which makes the order of
    // the four placement calls visible.
    HRESULT put_Left(LONG v) override { return Record("put_Left", std::to_string(v)); }
    HRESULT get_Left(LONG*) override { return E_NOTIMPL; }
    HRESULT put_Width(LONG v) override { return Record("put_Width", std::to_string(v)); }
    HRESULT get_Width(LONG*) override { return E_NOTIMPL; }
    HRESULT put_Top(LONG v) override { return Record("put_Top", std::to_string(v)); }
    HRESULT get_Top(LONG*) override { return E_NOTIMPL; }
    HRESULT put_Height(LONG v) override { return Record("put_Height", std::to_string(v)); }
    HRESULT get_Height(LONG*) override { return E_NOTIMPL; }
    // The window handle is an integer type and is logged in decimal; taking the owner away with 0
    // appears as "Renderer.put_Owner(0)".
    HRESULT put_Owner(OAHWND v) override { return Record("put_Owner", std::to_string(v)); }
    HRESULT get_Owner(OAHWND*) override { return E_NOTIMPL; }
};

// One object that is a filter, takes the file name and holds the still settings. The last two
// roles can be refused separately, so a test can fail either query while the filter itself is
// still handed out.
class FakeStillSink : public FakeObject,
                      public IBaseFilter,
                      public IFileSinkFilter,
                      public IStillImageSink {
public:
    FakeStillSink(CallLog& log, std::string name = "Sink");
    bool answerFileSink = true;
    bool answerStillSink = true;
    FAKE_IUNKNOWN({&IID_IBaseFilter, static_cast<IBaseFilter*>(this)},
                  {answerFileSink ? &IID_IFileSinkFilter : nullptr,
                   static_cast<IFileSinkFilter*>(this)},
                  {answerStillSink ? &IID_IStillImageSink : nullptr,
                   static_cast<IStillImageSink*>(this)})
    FAKE_BASEFILTER_REST
    HRESULT SetFileName(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override;
    HRESULT GetCurFile(LPOLESTR*, AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    // Writes neither output, even when Record returns success. A caller that uses the values
    // afterwards sees whatever it had put in them, so it must initialise them.
    HRESULT GetStillParameters(DWORD*, DWORD*) override { return Record("GetStillParameters"); }
    // The two numbers are joined by a comma without a space, so the values 1 and 2 give
    // "Sink.SetStillParameters(1,2)". Expected log lines must match that spelling.
    HRESULT SetStillParameters(DWORD a, DWORD b) override {
        return Record("SetStillParameters", std::to_string(a) + "," + std::to_string(b));
    }
};

}  // namespace testing_support
