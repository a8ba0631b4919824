// The media graph's class and interface identifiers, constants and interface declarations. The
// slot order of every interface is fixed: callers and objects agree on it.
#pragma once

#include "platform/com/OleAuto.h"
#include "platform/com/Unknown.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

using REFERENCE_TIME = LONGLONG;  // 100 ns units
using OAHWND = LONG_PTR;
using OAEVENT = LONG_PTR;
using OAFilterState = LONG;
using DISPID = LONG;
using LCID = DWORD;

// Classes.
inline constexpr CLSID CLSID_FilterGraph{
    0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
// Class ids are matched by value, so a mistyped digit here still compiles and shows up only at run
// time, when the class is asked for and not found.
inline constexpr CLSID CLSID_CaptureGraphBuilder{
    0xBF87B6E0, 0x8C27, 0x11D0, {0xB3, 0xF0, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5}};
inline constexpr CLSID CLSID_VideoCapture{
    0xF80B6E95, 0xB55A, 0x4619, {0xAE, 0xC4, 0xA1, 0x0E, 0xAE, 0xDE, 0x98, 0x0C}};
inline constexpr CLSID CLSID_VideoRenderer{
    0x70E102B0, 0x5556, 0x11CE, {0x97, 0xC0, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr CLSID CLSID_IMGSinkFilter{
    0x1D4D3676, 0x96EF, 0x4CD7, {0xA3, 0xD7, 0x07, 0xFA, 0xC0, 0xD0, 0xC5, 0x85}};

// Pin categories and media types.
inline constexpr GUID PIN_CATEGORY_CAPTURE{
    0xFB6C4281, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
// Differs from PIN_CATEGORY_CAPTURE only in the last digit of the first field (0xFB6C428A against
// 0xFB6C4281), so a comparison that leaves out that field would take one category for the other.
inline constexpr GUID PIN_CATEGORY_STILL{
    0xFB6C428A, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
inline constexpr GUID MEDIATYPE_Video{
    0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// The LONG base fixes the size of the variable that QueryDirection writes through its pointer.
// Input is 0, so a zero-initialised direction already reads as input: check the HRESULT before
// using the value.
enum PIN_DIRECTION : LONG { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

// Single bits, combined with | into the LONG that IAMVideoControl's GetCaps, SetMode and GetMode
// carry. FlipHorizontal with Trigger is 0x1 | 0x8 = 0x9. The result of | is a plain integer, so it
// passes as a LONG without a cast but needs one to go back into this enum.
enum VideoControlFlags : LONG {
    VideoControlFlag_FlipHorizontal = 0x1,
    VideoControlFlag_FlipVertical = 0x2,
    VideoControlFlag_ExternalTriggerEnable = 0x4,
    VideoControlFlag_Trigger = 0x8,
};

// Filter states.
inline constexpr OAFilterState State_Stopped = 0;
// Stopped is 0, so a zero-initialised OAFilterState reads as stopped even when the GetState call
// that should have filled it failed.
inline constexpr OAFilterState State_Paused = 1;
inline constexpr OAFilterState State_Running = 2;

// The one video subtype: 32 bits per pixel, bytes B, G, R, A.
inline constexpr GUID MEDIASUBTYPE_RGB32{
    0xE436EB7E, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

// Results of the media graph.
inline constexpr HRESULT VFW_S_DUPLICATE_NAME = 0x0004022D;
// The failure codes have bit 31 set, which a positive signed 32-bit number cannot hold, hence the
// unsigned literal passed through MakeHResult. VFW_S_DUPLICATE_NAME above has that bit clear and
// is a success code, so SUCCEEDED accepts it while a test for equality with S_OK does not.
inline constexpr HRESULT VFW_E_ALREADY_CONNECTED = MakeHResult(0x80040204u);
inline constexpr HRESULT VFW_E_NO_TYPES = MakeHResult(0x80040206u);
inline constexpr HRESULT VFW_E_INVALID_DIRECTION = MakeHResult(0x80040208u);
inline constexpr HRESULT VFW_E_NOT_CONNECTED = MakeHResult(0x80040209u);
inline constexpr HRESULT VFW_E_NOT_FOUND = MakeHResult(0x80040216u);
inline constexpr HRESULT VFW_E_NOT_STOPPED = MakeHResult(0x80040224u);
inline constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = MakeHResult(0x8004022Au);
inline constexpr HRESULT VFW_E_NOT_IN_GRAPH = MakeHResult(0x8004025Fu);

// Graph events posted to the notify window.
inline constexpr LONG EC_COMPLETE = 0x01;
inline constexpr LONG EC_USERABORT = 0x02;
inline constexpr LONG EC_ERRORABORT = 0x03;
inline constexpr LONG EC_DEVICE_LOST = 0x1F;
inline constexpr LONG EC_STREAM_CONTROL_STOPPED = 0x1A;
inline constexpr LONG EC_STREAM_CONTROL_STARTED = 0x1B;
// Base for the platform's own event codes. The largest code above is 0x1F, so codes counted from
// 0x8000 cannot meet those: the two still-image events below come out as 0x8001 and 0x8002, and a
// further one must take a number neither of them uses.
inline constexpr LONG EC_USER = 0x8000;
// The still-image sink wrote a still: param1 is the device path written to (a BSTR, freed by
// FreeEventParams), param2 is 0.
inline constexpr LONG EC_STILL_IMAGE_WRITTEN = EC_USER + 1;
// The still-image sink could not write a still: param1 is the HRESULT, param2 the device path it
// was meant for (a BSTR, freed by FreeEventParams; null when there was none).
inline constexpr LONG EC_STILL_IMAGE_FAILED = EC_USER + 2;

// SetNotifyFlags: no messages are posted, events are only queued.
inline constexpr LONG AM_MEDIAEVENT_NONOTIFY = 0x01;

// A media type. The platform's one video format is 32-bit BGRA frames, described by the
// width, height and frame rate here; pbFormat is unused.
struct AM_MEDIA_TYPE {
    // The struct's members have no default initialisers, so the numbers and the pointer in a local
    // declared without {} are indeterminate. Start from {} and then fill in what the format needs.
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    // In bytes. At 4 bytes per pixel, a 640 by 480 frame comes to 640 * 480 * 4 = 1,228,800.
    ULONG lSampleSize;
    GUID formattype;
    LONG width;
    LONG height;
    // A whole number of frames, not a duration, so a rate such as 29.97 cannot be held exactly. To
    // get a frame's length as a REFERENCE_TIME, divide 10,000,000 by it: 30 frames per second
    // gives 333,333 units.
    LONG framesPerSecond;
    ULONG cbFormat;
    BYTE* pbFormat;
};

// Declared ahead so that the interfaces can take pointers to one another whatever their order.
// IErrorLog, IEnumFilters, IReferenceClock and ITypeInfo stay incomplete in this header: with it
// alone a pointer to one can be passed on but not called through.
struct IBaseFilter;
struct IPin;
struct IPropertyBag;
struct IErrorLog;
struct IEnumPins;
struct IEnumFilters;
struct IReferenceClock;
struct ITypeInfo;
struct IFileSinkFilter;

// The number after each method is its vtable slot. IUnknown takes 0 to 2, so these four are 3 to 6
// and an interface derived from IDispatch starts at 7. A method added here would shift the slots
// of those derived interfaces. So would a virtual destructor, which is why the warning about its
// absence is switched off above: objects are let go with Release, not by delete through an
// interface pointer.
struct IDispatch : IUnknown {
    // Each interface declares its own kIid, which hides the one it inherits. A derived interface
    // without one would still compile, and its kIid would quietly be the id of its base.
    static constexpr IID kIid{
        0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;                           // 3
    virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;  // 4
    virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT cNames, LCID lcid,
                                  DISPID* ids) = 0;  // 5
    virtual HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, void* params,
                           VARIANT* result, void* excepInfo, UINT* argErr) = 0;  // 6
};

// Base of both IMediaFilter and IPersistPropertyBag, and not a virtual one. A class that
// implements both has two IPersist and two IUnknown parts: one GetClassID override serves both,
// but a conversion to IUnknown must name the branch, and QueryInterface must return the same
// branch each time, since COM compares IUnknown pointers for identity.
struct IPersist : IUnknown {
    static constexpr IID kIid{
        0x0000010C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    virtual HRESULT GetClassID(CLSID* pClassID) = 0;  // 3
};

struct IMediaFilter : IPersist {
    static constexpr IID kIid{
        0x56A86899, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
    virtual HRESULT Stop() = 0;                                                    // 4
    virtual HRESULT Pause() = 0;                                                   // 5
    // tStart counts 100 ns units, while the timeout of GetState below is in milliseconds: half a
    // second is 5,000,000 here and 500 there.
    virtual HRESULT Run(REFERENCE_TIME tStart) = 0;                                // 6
    virtual HRESULT GetState(DWORD dwMilliSecsTimeout, OAFilterState* State) = 0;  // 7
    virtual HRESULT SetSyncSource(IReferenceClock* pClock) = 0;                    // 8
    virtual HRESULT GetSyncSource(IReferenceClock** pClock) = 0;                   // 9
};

struct FILTER_INFO {
    // Room for 127 characters and the terminator; whoever fills it must cut a longer name.
    WCHAR achName[128];
    // IFilterGraph is not among the forward declarations above, so the word struct here is what
    // introduces the name; without it this line would not compile.
    struct IFilterGraph* pGraph;  // holds a reference when not null
};

// Slots run on through the whole chain: IUnknown 0 to 2, IPersist 3, IMediaFilter 4 to 9, and
// these from 10. A change to any of those bases therefore moves the pin methods too.
struct IBaseFilter : IMediaFilter {
    static constexpr IID kIid{
        0x56A86895, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
    virtual HRESULT EnumPins(IEnumPins** ppEnum) = 0;                                 // 10
    virtual HRESULT FindPin(LPCWSTR Id, IPin** ppPin) = 0;                            // 11
    // The graph pointer handed out carries a reference, so a caller that wants only the name must
    // still release pGraph when it is not null.
    virtual HRESULT QueryFilterInfo(FILTER_INFO* pInfo) = 0;                          // 12
    // By the usual COM rule a filter keeps this graph pointer without a reference: if the graph
    // holds its filters and a filter held the graph in turn, neither count could reach zero.
    virtual HRESULT JoinFilterGraph(struct IFilterGraph* pGraph, LPCWSTR pName) = 0;  // 13
    virtual HRESULT QueryVendorInfo(LPWSTR* pVendorInfo) = 0;                         // 14
};

struct IPin : IUnknown {
    static constexpr IID kIid{
        0x56A86891, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
    // Called on the pin that starts the connection, which then offers itself to pReceivePin
    // through ReceiveConnection. The receiving pin can still refuse there, so the caller's side
    // must not count as connected until that call succeeds.
    virtual HRESULT Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) = 0;           // 3
    virtual HRESULT ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) = 0;  // 4
    // Breaks this end only. The peer keeps its own record of the connection, so both pins need the
    // call.
    virtual HRESULT Disconnect() = 0;                                                   // 5
    virtual HRESULT ConnectedTo(IPin** pPin) = 0;                                       // 6
    virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* pmt) = 0;                        // 7
    virtual HRESULT QueryPinFilter(IBaseFilter** ppFilter) = 0;                         // 8
    virtual HRESULT QueryDirection(PIN_DIRECTION* pPinDir) = 0;                         // 9
    // Part of IPin itself and pure virtual, so each concrete pin class has to answer it, input
    // pins included.
    virtual HRESULT QueryCategory(GUID* pCategory) = 0;                                 // 10
};

struct IEnumPins : IUnknown {
    static constexpr IID kIid{
        0x56A86892, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
    // Follows the COM enumerator convention: asked for 4 pins with 2 left, it stores 2, reports 2
    // in pcFetched and returns S_FALSE. SUCCEEDED accepts S_FALSE, so a loop should test for S_OK.
    // The caller releases each pin it was given.
    virtual HRESULT Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) = 0;  // 3
    virtual HRESULT Skip(ULONG cPins) = 0;                                   // 4
    virtual HRESULT Reset() = 0;                                             // 5
    virtual HRESULT Clone(IEnumPins** ppEnum) = 0;                           // 6
};

struct IFilterGraph : IUnknown {
    static constexpr IID kIid{
        0x56A8689F, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
    virtual HRESULT AddFilter(IBaseFilter* pFilter, LPCWSTR pName) = 0;                        // 3
    virtual HRESULT RemoveFilter(IBaseFilter* pFilter) = 0;                                    // 4
    virtual HRESULT EnumFilters(IEnumFilters** ppEnum) = 0;                                    // 5
    virtual HRESULT FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) = 0;               // 6
    // The output pin comes first. Both parameters are IPin*, so swapped arguments compile and can
    // only be caught at run time.
    virtual HRESULT ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) = 0;  // 7
    virtual HRESULT Reconnect(IPin* ppin) = 0;                                                 // 8
    virtual HRESULT Disconnect(IPin* ppin) = 0;                                                // 9
    virtual HRESULT SetDefaultSyncSource() = 0;                                                // 10
};

struct IGraphBuilder : IFilterGraph {
    static constexpr IID kIid{
        0x56A868A9, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
    virtual HRESULT Connect(IPin* ppinOut, IPin* ppinIn) = 0;                      // 11
    virtual HRESULT Render(IPin* ppinOut) = 0;                                     // 12
    virtual HRESULT RenderFile(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) = 0;  // 13
    virtual HRESULT AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName,
                                    IBaseFilter** ppFilter) = 0;  // 14
    virtual HRESULT SetLogFile(UINT_PTR hFile) = 0;               // 15
    virtual HRESULT Abort() = 0;                                  // 16
    virtual HRESULT ShouldOperationContinue() = 0;                // 17
};

// Shares method names with IMediaFilter. In a class that derives from both, one Pause and one Stop
// override fill the slots of both interfaces, because the signatures are equal. Run and GetState
// differ in their parameters, so each needs two overrides.
struct IMediaControl : IDispatch {
    static constexpr IID kIid{
        0x56A868B1, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
    virtual HRESULT Run() = 0;                                                 // 7
    virtual HRESULT Pause() = 0;                                               // 8
    virtual HRESULT Stop() = 0;                                                // 9
    virtual HRESULT GetState(LONG msTimeout, OAFilterState* pfs) = 0;          // 10
    virtual HRESULT RenderFile(BSTR strFilename) = 0;                          // 11
    virtual HRESULT AddSourceFilter(BSTR strFilename, IDispatch** ppUnk) = 0;  // 12
    virtual HRESULT get_FilterCollection(IDispatch** ppUnk) = 0;               // 13
    virtual HRESULT get_RegFilterCollection(IDispatch** ppUnk) = 0;            // 14
    virtual HRESULT StopWhenReady() = 0;                                       // 15
};

struct IMediaEvent : IDispatch {
    static constexpr IID kIid{
        0x56A868B6, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
    virtual HRESULT GetEventHandle(OAEVENT* hEvent) = 0;  // 7
    // The parameters are LONG_PTR because an event may carry a pointer, such as the BSTR of the
    // still-image events, which a 32-bit LONG would cut short on a 64-bit host.
    virtual HRESULT GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2,
                             LONG msTimeout) = 0;                                           // 8
    virtual HRESULT WaitForCompletion(LONG msTimeout, LONG* pEvCode) = 0;                   // 9
    virtual HRESULT CancelDefaultHandling(LONG lEvCode) = 0;                                // 10
    virtual HRESULT RestoreDefaultHandling(LONG lEvCode) = 0;                               // 11
    // Needs the code and both parameters just as GetEvent gave them, since the code tells which
    // one owns a string: for 0x8001 it is lParam1, for 0x8002 lParam2. With the wrong code an
    // HRESULT could be freed as a BSTR.
    virtual HRESULT FreeEventParams(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) = 0;  // 12
};

struct IMediaEventEx : IMediaEvent {
    static constexpr IID kIid{
        0x56A868C0, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
    // The posted message only says that events are waiting. Several can be queued by the time it
    // is handled, so the handler should call GetEvent until it returns no more, freeing the
    // parameters of each.
    virtual HRESULT SetNotifyWindow(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) = 0;  // 13
    virtual HRESULT SetNotifyFlags(LONG lNoNotifyFlags) = 0;                              // 14
    virtual HRESULT GetNotifyFlags(LONG* lplNoNotifyFlags) = 0;                           // 15
};

struct ICaptureGraphBuilder2 : IUnknown {
    static constexpr IID kIid{
        0x93E5A4E0, 0x2D50, 0x11D2, {0xAB, 0xFA, 0x00, 0xA0, 0xC9, 0xC6, 0xE3, 0x8D}};
    virtual HRESULT SetFiltergraph(IGraphBuilder* pfg) = 0;    // 3
    virtual HRESULT GetFiltergraph(IGraphBuilder** ppfg) = 0;  // 4
    virtual HRESULT SetOutputFileName(const GUID* pType, LPCOLESTR lpstrFile, IBaseFilter** ppf,
                                      IFileSinkFilter** ppSink) = 0;  // 5
    // The void** result has no type check: riid must be the kIid of the interface whose pointer is
    // passed, or the caller will call through the wrong vtable.
    virtual HRESULT FindInterface(const GUID* pCategory, const GUID* pType, IBaseFilter* pf,
                                  REFIID riid,
                                  void** ppint) = 0;  // 6
    // pSource is a plain IUnknown so that either a filter or a single pin can be given; the object
    // is asked which it is through QueryInterface.
    virtual HRESULT RenderStream(const GUID* pCategory, const GUID* pType, IUnknown* pSource,
                                 IBaseFilter* pfCompressor, IBaseFilter* pfRenderer) = 0;  // 7
    virtual HRESULT ControlStream(const GUID* pCategory, const GUID* pType, IBaseFilter* pFilter,
                                  REFERENCE_TIME* pstart, REFERENCE_TIME* pstop, WORD wStartCookie,
                                  WORD wStopCookie) = 0;                   // 8
    virtual HRESULT AllocCapFile(LPCOLESTR lpstr, ULONGLONG dwlSize) = 0;  // 9
    virtual HRESULT CopyCaptureFile(LPOLESTR lpwstrOld, LPOLESTR lpwstrNew, int fAllowEscAbort,
                                    void* pCallback) = 0;  // 10
    // num picks among the pins that match the other conditions, counting from 0. It stands next to
    // fUnconnected, also an integer, so swapping the two compiles.
    virtual HRESULT FindPin(IUnknown* pSource, PIN_DIRECTION pindir, const GUID* pCategory,
                            const GUID* pType, BOOL fUnconnected, int num, IPin** ppPin) = 0;  // 11
};

struct IPropertyBag : IUnknown {
    static constexpr IID kIid{
        0x55272A00, 0x42CB, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
    // Initialise pVar before the call: by COM convention its type on entry may be read as the type
    // wanted. Clear it afterwards, as it may own a string or an object.
    virtual HRESULT Read(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* pErrorLog) = 0;  // 3
    virtual HRESULT Write(LPCOLESTR pszPropName, VARIANT* pVar) = 0;                       // 4
};

struct IPersistPropertyBag : IPersist {
    static constexpr IID kIid{
        0x37D84F60, 0x42CB, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
    // By convention a new object gets either InitNew or Load, not both: InitNew sets defaults
    // where there is no saved state to load.
    virtual HRESULT InitNew() = 0;                                           // 4
    virtual HRESULT Load(IPropertyBag* pPropBag, IErrorLog* pErrorLog) = 0;  // 5
    virtual HRESULT Save(IPropertyBag* pPropBag, BOOL fClearDirty,
                         BOOL fSaveAllProperties) = 0;  // 6
};

// Twelve properties, each a put in an odd slot followed by its get in the next even one, from 7
// and 8 for the caption to 29 and 30 for the owner. Keep the pairs together when editing.
struct IVideoWindow : IDispatch {
    static constexpr IID kIid{
        0x56A868B4, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
    virtual HRESULT put_Caption(BSTR strCaption) = 0;                     // 7
    // The string returned belongs to the caller, who frees it with SysFreeString.
    virtual HRESULT get_Caption(BSTR* strCaption) = 0;                    // 8
    virtual HRESULT put_WindowStyle(LONG WindowStyle) = 0;                // 9
    virtual HRESULT get_WindowStyle(LONG* WindowStyle) = 0;               // 10
    virtual HRESULT put_WindowStyleEx(LONG WindowStyleEx) = 0;            // 11
    virtual HRESULT get_WindowStyleEx(LONG* WindowStyleEx) = 0;           // 12
    virtual HRESULT put_AutoShow(LONG AutoShow) = 0;                      // 13
    virtual HRESULT get_AutoShow(LONG* AutoShow) = 0;                     // 14
    virtual HRESULT put_WindowState(LONG WindowState) = 0;                // 15
    virtual HRESULT get_WindowState(LONG* WindowState) = 0;               // 16
    virtual HRESULT put_BackgroundPalette(LONG BackgroundPalette) = 0;    // 17
    virtual HRESULT get_BackgroundPalette(LONG* pBackgroundPalette) = 0;  // 18
    virtual HRESULT put_Visible(LONG Visible) = 0;                        // 19
    virtual HRESULT get_Visible(LONG* pVisible) = 0;                      // 20
    // The position and size slots run left, width, top, height, not the usual left, top, width,
    // height. Since the signatures are alike, putting them in the familiar order would compile and
    // make callers built against the old order set the wrong property.
    virtual HRESULT put_Left(LONG Left) = 0;                              // 21
    virtual HRESULT get_Left(LONG* pLeft) = 0;                            // 22
    virtual HRESULT put_Width(LONG Width) = 0;                            // 23
    virtual HRESULT get_Width(LONG* pWidth) = 0;                          // 24
    virtual HRESULT put_Top(LONG Top) = 0;                                // 25
    virtual HRESULT get_Top(LONG* pTop) = 0;                              // 26
    virtual HRESULT put_Height(LONG Height) = 0;                          // 27
    virtual HRESULT get_Height(LONG* pHeight) = 0;                        // 28
    // A window handle is pointer-sized, hence OAHWND here where the numeric properties use LONG.
    virtual HRESULT put_Owner(OAHWND Owner) = 0;                          // 29
    virtual HRESULT get_Owner(OAHWND* Owner) = 0;                         // 30
};

struct IFileSinkFilter : IUnknown {
    static constexpr IID kIid{
        0xA2104830, 0x7C70, 0x11CF, {0x8B, 0xCE, 0x00, 0xAA, 0x00, 0xA3, 0xF1, 0xA6}};
    virtual HRESULT SetFileName(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) = 0;  // 3
    // By COM convention the name is allocated for the caller, who frees it with CoTaskMemFree; it
    // is not a BSTR, so SysFreeString would be wrong.
    virtual HRESULT GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) = 0;        // 4
};

struct IAMVideoControl : IUnknown {
    static constexpr IID kIid{
        0x6A2E0670, 0x28E4, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
    virtual HRESULT GetCaps(IPin* pPin, LONG* pCapsFlags) = 0;                             // 3
    // Mode is a whole set of VideoControlFlags. To add one bit and keep the others, read the set
    // with GetMode first: 0x1 with the trigger added is passed as 0x9.
    virtual HRESULT SetMode(IPin* pPin, LONG Mode) = 0;                                    // 4
    virtual HRESULT GetMode(IPin* pPin, LONG* Mode) = 0;                                   // 5
    virtual HRESULT GetCurrentActualFrameRate(IPin* pPin, LONGLONG* ActualFrameRate) = 0;  // 6
    virtual HRESULT GetMaxAvailableFrameRate(IPin* pPin, LONG iIndex, SIZE Dimensions,
                                             LONGLONG* MaxAvailableFrameRate) = 0;  // 7
    virtual HRESULT GetFrameRateList(IPin* pPin, LONG iIndex, SIZE Dimensions, LONG* ListSize,
                                     LONGLONG** FrameRates) = 0;  // 8
};

// The still-image sink's own interface. GetStillParameters (slot 3) reads back what
// SetStillParameters (slot 4) set.
struct IStillImageSink : IUnknown {
    static constexpr IID kIid{
        0x7F12E45F, 0xB224, 0x449E, {0x90, 0x7A, 0xA1, 0x8F, 0xCA, 0x14, 0xA5, 0x79}};
    virtual HRESULT GetStillParameters(DWORD* pdwParam1, DWORD* pdwParam2) = 0;  // 3
    virtual HRESULT SetStillParameters(DWORD dwParam1, DWORD dwParam2) = 0;      // 4
};

#pragma GCC diagnostic pop

// These names are references to each interface's kIid, not copies, so an id is written in one
// place and the two spellings cannot drift apart. A new interface needs its line here only if code
// uses the IID_ form.
inline constexpr const IID& IID_IDispatch = IDispatch::kIid;
inline constexpr const IID& IID_IPersist = IPersist::kIid;
inline constexpr const IID& IID_IMediaFilter = IMediaFilter::kIid;
inline constexpr const IID& IID_IMediaEvent = IMediaEvent::kIid;
inline constexpr const IID& IID_IBaseFilter = IBaseFilter::kIid;
inline constexpr const IID& IID_IPin = IPin::kIid;
inline constexpr const IID& IID_IEnumPins = IEnumPins::kIid;
inline constexpr const IID& IID_IFilterGraph = IFilterGraph::kIid;
inline constexpr const IID& IID_IGraphBuilder = IGraphBuilder::kIid;
inline constexpr const IID& IID_IMediaControl = IMediaControl::kIid;
inline constexpr const IID& IID_IMediaEventEx = IMediaEventEx::kIid;
inline constexpr const IID& IID_ICaptureGraphBuilder2 = ICaptureGraphBuilder2::kIid;
inline constexpr const IID& IID_IPropertyBag = IPropertyBag::kIid;
inline constexpr const IID& IID_IPersistPropertyBag = IPersistPropertyBag::kIid;
inline constexpr const IID& IID_IVideoWindow = IVideoWindow::kIid;
inline constexpr const IID& IID_IFileSinkFilter = IFileSinkFilter::kIid;
inline constexpr const IID& IID_IAMVideoControl = IAMVideoControl::kIid;
inline constexpr const IID& IID_IStillImageSink = IStillImageSink::kIid;
