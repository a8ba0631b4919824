// The capture-graph manager against recording fakes: Init, Shutdown, destruction, camera
// discovery, graph construction and the still trigger, call by call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "AssertCatcher.h"
#include "ComTestUtil.h"
#include "Fakes.h"
#include "FreshScreen.h"
#include "ScopedEnv.h"
#include "capture/CaptureGraph.h"
#include "platform/com/Alloc.h"
#include "platform/core/Core.h"
#include "platform/devices/DeviceManager.h"
#include "platform/devices/Testing.h"

using namespace testing_support;
using Calls = std::vector<std::string>;

// Runs CCaptureGraph against fakes that write each COM call to a shared CallLog, then compares the
// log, the returned HRESULT and the set of members the manager holds. The fixture gives each test
// fresh fakes, and RegisterAll puts them behind the class IDs that Init and BuildGraph create
// from. Tests go through Init, BuildGraph and CaptureStill in that order and usually clear the log
// in between, so that only the phase under test is compared. Camera search goes through
// FakeSearch, steered by the global g_search. TearDown then checks that every reference came back.
struct CaptureGraphInspector {
    // The index fixes the digit position in Set, so reordering these cases changes the meaning of
    // every expected string in the tests.
    static IUnknown* Member(CCaptureGraph& g, int i) {
        switch (i) {
            case 0:
                return g.m_pCaptureGraphBuilder;
            case 1:
                return g.m_pGraph;
            case 2:
                return g.m_pMediaControl;
            case 3:
                return g.m_pMediaEvent;
            case 4:
                return g.m_pVideoCapture;
            default:
                return g.m_pImageSink;
        }
    }
    // Gives one digit per member in the order of Member, '1' for a non-null pointer. For example
    // "010000" means that only the graph is held, and "111100" is the state after a successful
    // Init: builder, graph, media control and media event, but no capture filter or image sink.
    static std::string Set(CCaptureGraph& g) {
        std::string s;
        for (int i = 0; i < 6; ++i) s += Member(g, i) ? '1' : '0';
        return s;
    }
};

namespace {

// Appears in the log in decimal, as 4660. No window stands behind it, so builds that use it log a
// width and height of 0.
const HWND kPreview{0x1234u};
// A failure code that no other path in these tests produces, so getting it back proves that the
// manager handed on the failing step's own result.
constexpr HRESULT kBoom = MakeHResult(0x80041234u);

// A device manager that finds one camera, or what a test tells it.
struct DeviceSearch {
    // Tests fill this struct by position (handle, device, last error, name), so the order of these
    // fields must stay as it is.
    HANDLE handle{7u};
    HANDLE device{5u};
    DWORD lastError = 0;
    const char16_t* legacyName = u"CAM1:";
    // Lets a test prove that no search was made at all, which a return code alone could not show.
    int calls = 0;
    // FakeSearch only ever ANDs into this flag, so one bad search keeps it false until g_search is
    // assigned anew.
    bool recordWasClean = true;
    // When set, written over the record from the legacy name on, running past its field.
    std::u16string runOn = u"";
};
// FakeSearch has no context parameter, so its settings and observations travel through this
// global. SetUp replaces it, which keeps one test's camera from reaching the next.
DeviceSearch g_search;

HANDLE FakeSearch(DeviceSearchType type, LPCVOID param, DEVMGR_DEVICE_INFORMATION* pdi) {
    ++g_search.calls;
    // The record arrives cleared, with only its size set, for a search by the camera class.
    const auto* bytes = reinterpret_cast<const unsigned char*>(pdi);
    // Starts at byte 4 because the first four bytes hold dwSize, the one field that the caller has
    // to set.
    for (std::size_t i = 4; i < sizeof(*pdi); ++i) g_search.recordWasClean &= bytes[i] == 0;
    // The order of the conditions matters: param is read as a GUID only after type has shown that
    // it points to one.
    g_search.recordWasClean &= pdi->dwSize == 1584 && type == DeviceSearchByGuid &&
                               IsEqualGUID(*static_cast<const GUID*>(param), DEVCLASS_CAMERA_GUID);
    pdi->hDevice = g_search.device;
    // Without a device the name stays as the caller cleared it, which is why the failing discovery
    // cases expect an empty name.
    if (g_search.device) StringCchCopy(pdi->szLegacyName, DEVKEY_LEN, g_search.legacyName);
    if (!g_search.runOn.empty()) {
        constexpr std::size_t kAt = offsetof(DEVMGR_DEVICE_INFORMATION, szLegacyName);
        // Counts the characters from the name field to the end of the record, less one for the
        // terminator, so that even the longest runOn stays inside the record while passing the end
        // of its field.
        const std::size_t room = (sizeof(*pdi) - kAt) / sizeof(WCHAR) - 1;
        const std::size_t n = std::min(room, g_search.runOn.size());
        auto* record = reinterpret_cast<unsigned char*>(pdi);
        // A raw byte copy is used because the text is meant to run past the name field, where
        // StringCchCopy with DEVKEY_LEN would cut it off.
        std::memcpy(record + kAt, g_search.runOn.data(), n * sizeof(WCHAR));
        std::memset(record + kAt + n * sizeof(WCHAR), 0, sizeof(WCHAR));
    }
    // Set last, so that nothing done earlier in this function can replace the value that the
    // manager reads after the search returns.
    SetLastError(g_search.lastError);
    return g_search.handle;
}

// Holds one reference of its own to each of the five fakes. The makers in overrides capture plain
// pointers without a reference, so nothing may be created through them once TearDown has released
// the fakes.
class CaptureGraphTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_search = DeviceSearch{};
        platform::devices::SetSearchOverrideForTesting(FakeSearch);
        platform::devices::ResetClosedHandlesForTesting();
        graph = new FakeFilterGraph(log);
        builder = new FakeCaptureGraphBuilder(log);
        capture = new FakeVideoCapture(log);
        renderer = new FakeVideoRenderer(log);
        sink = new FakeStillSink(log);
        builder->stillPin = new FakePin(log, "StillPin");
    }
    void TearDown() override {
        platform::devices::SetSearchOverrideForTesting(nullptr);
        // The test's own references are the last ones: every other reference came back.
        EXPECT_EQ(builder->Release(), 0u);  // gives back the graph and the still pin
        EXPECT_EQ(graph->Release(), 0u);    // gives back the filters it was given
        EXPECT_EQ(capture->Release(), 0u);
        EXPECT_EQ(renderer->Release(), 0u);
        EXPECT_EQ(sink->Release(), 0u);
        // Also catches objects that the fixture keeps no pointer to, such as the still pin.
        EXPECT_EQ(FakeObject::LiveCount(), 0);
    }

    // Adds a reference on each creation, because the creator releases what it receives while the
    // fixture keeps its own reference. Callers cast a fake that has several COM interfaces as
    // bases to one of them first, since its conversion to IUnknown would otherwise be ambiguous.
    static ScopedClassOverride::Maker Give(IUnknown* obj) {
        return [obj] {
            obj->AddRef();
            return obj;
        };
    }

    // Registers the five classes. The renderer and the sink answer only a request for every
    // context, so a request for the in-process server alone fails to find them.
    void RegisterAll() {
        overrides.emplace_back(std::make_unique<ScopedClassOverride>(
            CLSID_FilterGraph, CLSCTX_INPROC_SERVER, log, "Graph",
            Give(static_cast<IGraphBuilder*>(graph))));
        overrides.emplace_back(std::make_unique<ScopedClassOverride>(
            CLSID_CaptureGraphBuilder, CLSCTX_INPROC_SERVER, log, "Builder", Give(builder)));
        overrides.emplace_back(std::make_unique<ScopedClassOverride>(
            CLSID_VideoCapture, CLSCTX_INPROC_SERVER, log, "VideoCapture",
            Give(static_cast<IBaseFilter*>(capture))));
        overrides.emplace_back(std::make_unique<ScopedClassOverride>(
            CLSID_VideoRenderer, CLSCTX_LOCAL_SERVER, log, "Renderer",
            Give(static_cast<IBaseFilter*>(renderer))));
        overrides.emplace_back(
            std::make_unique<ScopedClassOverride>(CLSID_IMGSinkFilter, CLSCTX_LOCAL_SERVER, log,
                                                  "Sink", Give(static_cast<IBaseFilter*>(sink))));
    }

    // Init and BuildGraph with everything succeeding; the log starts empty afterwards.
    void BuildAll(CCaptureGraph& g) {
        // The ASSERT macros return from the function they stand in, so this helper must be void,
        // and a failure here ends the helper rather than the calling test.
        ASSERT_EQ(g.Init(kPreview), S_OK);
        ASSERT_EQ(g.BuildGraph(kPreview), S_OK);
        log.Clear();
    }

    // Reduces the log to the labels of the released objects in order, so "Graph.Release()" becomes
    // "Graph".
    Calls Releases() const {
        Calls out;
        for (const auto& e : log.Entries())
            if (e.find(".Release(") != std::string::npos) out.push_back(e.substr(0, e.find('.')));
        return out;
    }

    // Members are destroyed in reverse order, so the overrides go before the COM scope and the log
    // they were created with.
    CallLog log;
    ScopedComInit com;
    std::vector<std::unique_ptr<ScopedClassOverride>> overrides;
    FakeFilterGraph* graph;
    FakeCaptureGraphBuilder* builder;
    FakeVideoCapture* capture;
    FakeVideoRenderer* renderer;
    FakeStillSink* sink;
};

// ---- Init, Shutdown and destruction ----------------------------------------------------------

TEST_F(CaptureGraphTest, InitFailsWhenTheFilterGraphCannotBeMade) {
    // The creation attempt is logged although it fails, so a log with this single entry shows that
    // Init tried nothing further.
    ScopedClassOverride failing(CLSID_FilterGraph, CLSCTX_INPROC_SERVER, log, "Graph", kBoom);
    CCaptureGraph g;
    EXPECT_EQ(g.Init(kPreview), kBoom);
    EXPECT_EQ(CaptureGraphInspector::Set(g), "000000");
    EXPECT_EQ(log.Entries(), (Calls{"Create(Graph)"}));
}

TEST_F(CaptureGraphTest, InitWithoutAnyRegisteredClassFailsWithClassNotRegistered) {
    CCaptureGraph g;
    EXPECT_EQ(g.Init(kPreview), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CaptureGraphInspector::Set(g), "000000");
}

TEST_F(CaptureGraphTest, InitFailingAtTheBuilderKeepsTheGraphUntilShutdown) {
    ScopedClassOverride g1(CLSID_FilterGraph, CLSCTX_INPROC_SERVER, log, "Graph",
                           Give(static_cast<IGraphBuilder*>(graph)));
    ScopedClassOverride g2(CLSID_CaptureGraphBuilder, CLSCTX_INPROC_SERVER, log, "Builder", kBoom);
    CCaptureGraph g;
    EXPECT_EQ(g.Init(kPreview), kBoom);
    EXPECT_EQ(CaptureGraphInspector::Set(g), "010000");
    log.Clear();
    g.Shutdown();
    EXPECT_EQ(log.Entries(), (Calls{"Graph.Release()"}));  // no Stop: there is no control interface
    EXPECT_EQ(CaptureGraphInspector::Set(g), "000000");
}

TEST_F(CaptureGraphTest, InitCallsInOrderAndReturnsTheResultOfSetNotifyWindow) {
    RegisterAll();
    // S_FALSE is a success code other than S_OK, so the test can tell a result that is handed on
    // from a fixed S_OK.
    log.Return("Graph.SetNotifyWindow", S_FALSE);
    CCaptureGraph g;
    EXPECT_EQ(g.Init(kPreview), S_FALSE);
    EXPECT_EQ(
        log.WithoutRefCounts(),
        (Calls{"Create(Graph)", "Graph.QueryInterface(IGraphBuilder)", "Create(Builder)",
               "Builder.QueryInterface(ICaptureGraphBuilder2)", "Builder.SetFiltergraph(Graph)",
               "Graph.QueryInterface(IMediaControl)", "Graph.QueryInterface(IMediaEventEx)",
               "Graph.SetNotifyWindow(4660,32769,0)"}));
    EXPECT_EQ(CaptureGraphInspector::Set(g), "111100");
}

TEST_F(CaptureGraphTest, InitStopsAtTheFirstFailingStepAndKeepsWhatItGot) {
    // Each row makes Init fail one step later. An empty failing name means that the graph refuses
    // an interface instead, so the expected result is E_NOINTERFACE rather than kBoom. In the last
    // row all four members are held, yet BuildGraph still refuses, so it must go by the success of
    // Init and not by the pointers.
    struct Case {
        const char* failing;
        bool refuseControl;
        bool refuseEvent;
        std::string members;
    } cases[] = {
        {"Builder.SetFiltergraph", false, false, "110000"},
        {"", true, false, "110000"},
        {"", false, true, "111000"},
        {"Graph.SetNotifyWindow", false, false, "111100"},
    };
    RegisterAll();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.members);
        log.Clear();
        if (*c.failing) log.Fail(c.failing, kBoom);
        // The same graph fake serves every row, so both flags are assigned each time; otherwise a
        // refusal would carry over into the next row.
        graph->answerMediaControl = !c.refuseControl;
        graph->answerMediaEvent = !c.refuseEvent;
        CCaptureGraph g;
        HRESULT hr = g.Init(kPreview);
        EXPECT_EQ(hr, *c.failing ? kBoom : E_NOINTERFACE);
        EXPECT_EQ(CaptureGraphInspector::Set(g), c.members);
        EXPECT_EQ(g.BuildGraph(kPreview), E_UNEXPECTED);  // only after a successful Init
    }
}

TEST_F(CaptureGraphTest, ShutdownOnAnEmptyManagerCallsNothingAndMayRepeat) {
    CCaptureGraph g;
    g.Shutdown();
    g.Shutdown();
    EXPECT_TRUE(log.Entries().empty());
}

TEST_F(CaptureGraphTest, ShutdownStopsThenReleasesInOrderAndLeavesOnlyTheImageSink) {
    RegisterAll();
    {
        CCaptureGraph g;
        BuildAll(g);
        g.Shutdown();
        // "Graph" is released three times because the graph, media control and media event members
        // are three references to the same fake. Stop has to come first, while the media control
        // interface is still held.
        EXPECT_EQ(log.Entries(),
                  (Calls{"Graph.Stop()", "VideoCapture.Release()", "Graph.Release()",
                         "Graph.Release()", "Builder.Release()", "Graph.Release()"}));
        EXPECT_EQ(CaptureGraphInspector::Set(g), "000001");
        log.Clear();
        g.Shutdown();
        EXPECT_TRUE(log.Entries().empty());
    }
    // The sink reference outlives Shutdown and goes only with the manager, which is why the
    // manager lives in an inner scope.
    EXPECT_EQ(log.Entries(), (Calls{"Sink.Release()"}));
}

TEST_F(CaptureGraphTest, DestructionWithoutShutdownReleasesInReverseOrderWithoutStop) {
    RegisterAll();
    {
        CCaptureGraph g;
        BuildAll(g);
    }
    // Unlike after Shutdown, the sink goes first, no Stop is sent, and the builder is released
    // after the last graph reference instead of before it.
    EXPECT_EQ(log.Entries(), (Calls{"Sink.Release()", "VideoCapture.Release()", "Graph.Release()",
                                    "Graph.Release()", "Graph.Release()", "Builder.Release()"}));
}

// ---- Camera discovery ---------------------------------------------------------------------------

TEST_F(CaptureGraphTest, DiscoveryConvertsTheLastErrorAndAlwaysClosesTheSearch) {
    // A plain error code keeps its low 16 bits under 0x8007: ERROR_NO_MORE_ITEMS is 259, or 0x103,
    // and gives 0x80070103, while 0x12345 gives 0x80072345. A value with bit 31 set already reads
    // as a failing HRESULT and is left alone. A last error of 0 would convert to success, so a
    // failed search then has to give E_FAIL.
    struct Case {
        const char* what;
        HANDLE handle;
        HANDLE device;
        DWORD lastError;
        HRESULT expected;
        std::u16string name;
    } cases[] = {
        {"found", HANDLE{7u}, HANDLE{5u}, 0, S_OK, u"CAM1:"},
        {"found, odd name copied unchanged", HANDLE{7u}, HANDLE{5u}, 0, S_OK, u" c:x "},
        {"no camera", INVALID_HANDLE_VALUE, nullptr, ERROR_NO_MORE_ITEMS, MakeHResult(0x80070103u),
         u""},
        {"null search handle", nullptr, nullptr, ERROR_FILE_NOT_FOUND, MakeHResult(0x80070002u),
         u""},
        {"handle but no device", HANDLE{9u}, nullptr, ERROR_NOT_READY, MakeHResult(0x80070015u),
         u""},
        {"large last error keeps its low 16 bits", nullptr, nullptr, 0x12345u,
         MakeHResult(0x80072345u), u""},
        {"bit 31 set is returned unchanged", nullptr, nullptr, 0x80001234u,
         MakeHResult(0x80001234u), u""},
        {"failure with last error 0 is still a failure", INVALID_HANDLE_VALUE, nullptr, 0, E_FAIL,
         u""},
    };
    CCaptureGraph g;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_search = DeviceSearch{c.handle, c.device, c.lastError, c.name.c_str()};
        platform::devices::ResetClosedHandlesForTesting();
        WCHAR name[261];
        // The fill makes an unwritten buffer visible: the failing rows expect an empty string, so
        // the manager must write a terminator on failure too.
        std::fill(std::begin(name), std::end(name), u'#');
        EXPECT_EQ(g.GetFirstCameraDriver(name), c.expected);
        EXPECT_EQ(std::u16string(name), c.name);
        EXPECT_TRUE(g_search.recordWasClean);
        // Requires exactly one close of exactly the handle the search returned, including when
        // that is null or INVALID_HANDLE_VALUE.
        EXPECT_EQ(platform::devices::ClosedHandlesForTesting(), std::vector<HANDLE>{c.handle});
    }
    EXPECT_EQ(CaptureGraphInspector::Set(g), "000000");  // reads no member
}

TEST_F(CaptureGraphTest, DiscoveryCopiesAtMost260CharactersWithTheTerminator) {
    // A name that runs on past its field: whatever the record holds up to the terminator is
    // copied, cut to 259 characters and the terminator, and nothing is written beyond that.
    struct Case {
        // 259 is the longest name that survives whole. With 260 characters the last one is dropped
        // to make room for the terminator at index 259.
        std::size_t length;
        std::size_t copied;
    } cases[] = {{6, 6}, {8, 8}, {259, 259}, {260, 259}, {400, 259}};
    CCaptureGraph g;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        std::u16string runOn = u"";
        // Neighbouring characters differ, so a copy that starts at the wrong place or skips a
        // character does not compare equal.
        for (std::size_t i = 0; i < c.length; ++i) runOn += char16_t(u'A' + i % 26);
        g_search = DeviceSearch{};
        g_search.runOn = runOn;
        // One element larger than the 260 that may be written, so that index 260 can serve as a
        // guard.
        WCHAR name[261];
        std::fill(std::begin(name), std::end(name), u'#');
        EXPECT_EQ(g.GetFirstCameraDriver(name), S_OK);
        EXPECT_EQ(std::u16string(name), runOn.substr(0, c.copied));
        EXPECT_EQ(name[260], u'#') << "the 261st character is never written";
    }
}

TEST_F(CaptureGraphTest, DiscoveryWithANullBufferAsksNobody) {
    CCaptureGraph g;
    EXPECT_EQ(g.GetFirstCameraDriver(nullptr), E_POINTER);
    EXPECT_EQ(g_search.calls, 0);
    EXPECT_TRUE(platform::devices::ClosedHandlesForTesting().empty());
}

TEST_F(CaptureGraphTest, DiscoveryThroughTheRealDeviceList) {
    // Removes the fake that SetUp installed, so the search reaches the platform's own device list,
    // which the environment variable controls here.
    platform::devices::SetSearchOverrideForTesting(nullptr);
    CCaptureGraph g;
    WCHAR name[261] = {};
    {
        ScopedEnv cameras("CAMGLIMPSE_CAMERAS", "testpattern");
        EXPECT_EQ(g.GetFirstCameraDriver(name), S_OK);
        EXPECT_EQ(std::u16string(name), u"CAM1:");
    }
    ScopedEnv cameras("CAMGLIMPSE_CAMERAS", "none");
    EXPECT_EQ(g.GetFirstCameraDriver(name), HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS));
    // The buffer still held "CAM1:" from the first search, so this also shows that a failed search
    // clears an old name.
    EXPECT_EQ(std::u16string(name), u"");
}

// ---- Graph construction -------------------------------------------------------------------------

TEST_F(CaptureGraphTest, BuildCallsEveryStepInOrderAndReleasesItsLocalsInReverse) {
    RegisterAll();
    CCaptureGraph g;
    ASSERT_EQ(g.Init(kPreview), S_OK);
    log.Clear();
    log.Return("Graph.Run", S_FALSE);
    EXPECT_EQ(g.BuildGraph(kPreview), S_FALSE);  // a success code from Run is handed on
    // The capture filter must be loaded with its device name before it joins the graph, and both
    // ends of a stream must be in the graph before RenderStream connects them. The renderer is
    // looked up by the very name it was added under, so the two strings have to match. The preview
    // stream goes to the renderer and the still stream to the sink.
    EXPECT_EQ(log.WithoutRefCounts(),
              (Calls{"Create(VideoCapture)",
                     "VideoCapture.QueryInterface(IBaseFilter)",
                     "VideoCapture.QueryInterface(IPersistPropertyBag)",
                     "VideoCapture.Load(null)",
                     "Graph.AddFilter(VideoCapture,Video Capture Filter Source)",
                     "Create(Renderer)",
                     "Renderer.QueryInterface(IBaseFilter)",
                     "Graph.AddFilter(Renderer,Video Renderer)",
                     "Builder.RenderStream(CAPTURE,Video,VideoCapture,null,Renderer)",
                     "Graph.FindFilterByName(Video Renderer)",
                     "Renderer.QueryInterface(IVideoWindow)",
                     "Renderer.put_Owner(4660)",
                     "Renderer.put_Left(0)",
                     "Renderer.put_Top(0)",
                     "Renderer.put_Width(0)",
                     "Renderer.put_Height(0)",
                     "Create(Sink)",
                     "Sink.QueryInterface(IBaseFilter)",
                     "Graph.AddFilter(Sink,Still image filter)",
                     "Builder.RenderStream(STILL,Video,VideoCapture,null,Sink)",
                     "Sink.QueryInterface(IStillImageSink)",
                     "Graph.Run()"}));
    // The log shows only a null argument for Load, so the name that reached the filter through the
    // property bag is checked separately.
    EXPECT_EQ(capture->loadedName, "CAM1:");
    EXPECT_EQ(CaptureGraphInspector::Set(g), "111111");
    // After Run: pStillSink, pVideoWindow, pFoundRenderer, pVideoRenderer, pPersistPropBag.
    Calls releases = Releases();
    // Keeps the end() - 5 below from pointing before the start of the vector.
    ASSERT_GE(releases.size(), 5u);
    EXPECT_EQ(Calls(releases.end() - 5, releases.end()),
              (Calls{"Sink", "Renderer", "Renderer", "Renderer", "VideoCapture"}));
    EXPECT_EQ(g.BuildGraph(kPreview), E_UNEXPECTED);  // once only
}

TEST_F(CaptureGraphTest, BuildWithoutACameraStopsBeforeLoad) {
    RegisterAll();
    g_search = DeviceSearch{INVALID_HANDLE_VALUE, nullptr, ERROR_NO_MORE_ITEMS};
    CCaptureGraph g;
    ASSERT_EQ(g.Init(kPreview), S_OK);
    log.Clear();
    EXPECT_EQ(g.BuildGraph(kPreview), HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS));
    EXPECT_EQ(CaptureGraphInspector::Set(g), "111110");  // the filter stays, outside the graph
    EXPECT_EQ(log.Count("VideoCapture.Load"), 0);
    EXPECT_EQ(log.Count("Graph.AddFilter"), 0);
    EXPECT_EQ(log.Count("Create(Renderer)"), 0);
    EXPECT_EQ(log.Count("Graph.Run"), 0);
}

// Without a camera the name value is still made from the cleared buffer and written, empty, into
// the bag: the value's string is the build's first allocation and the bag's node its second.
TEST_F(CaptureGraphTest, BuildWithoutACameraStillWritesTheEmptyNameIntoTheBag) {
    RegisterAll();
    g_search = DeviceSearch{INVALID_HANDLE_VALUE, nullptr, ERROR_NO_MORE_ITEMS};
    // The number is how many allocations succeed before one is refused: 0 hits the string of the
    // name value, 1 lets that pass and hits the bag's node.
    for (int skip : {0, 1}) {
        SCOPED_TRACE(skip == 0 ? "the name value" : "the bag's node");
        CCaptureGraph g;
        ASSERT_EQ(g.Init(kPreview), S_OK);
        AssertCatcher asserts;
        bool thrown = false;
        int refused = 0;
        HRESULT hr = S_OK;
        {
            // The scope ends before the expectations run, so that their own allocations are not
            // counted or refused.
            platform::ScopedAllocFailure fail(skip, 1);
            try {
                hr = g.BuildGraph(kPreview);
            } catch (CMemoryException* e) {
                thrown = true;
                // The framework throws its exceptions as pointers, so the handler has to free the
                // object itself.
                e->Delete();
            }
            refused = fail.Refused();
        }
        EXPECT_EQ(refused, 1) << "asked for even though no camera was found";
        EXPECT_EQ(thrown, skip == 0) << "only the value's failure is the framework's exception";
        if (skip == 1) {
            EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS))
                << "the bag's failure is not examined";
            EXPECT_EQ(asserts.Count(), asserts.Reported(1));
        }
        EXPECT_EQ(log.Count("VideoCapture.Load"), 0);
    }
}

TEST_F(CaptureGraphTest, BuildStopsAtTheFirstFailingGuardedStep) {
    // The failing call is logged too, so it is the last entry apart from the reference counts. A
    // name that occurs several times fails at its first use: AddFilter stops at the capture filter
    // and RenderStream at the preview stream. Only Run fails with all six members set, because the
    // sink interface is stored before it.
    struct Case {
        const char* failing;
        const char* lastCall;  // the last call of the build that is made
        std::string members;
    } cases[] = {
        {"VideoCapture.Load", "VideoCapture.Load(null)", "111110"},
        {"Graph.AddFilter", "Graph.AddFilter(VideoCapture,Video Capture Filter Source)", "111110"},
        {"Builder.RenderStream", "Builder.RenderStream(CAPTURE,Video,VideoCapture,null,Renderer)",
         "111110"},
        {"Graph.FindFilterByName", "Graph.FindFilterByName(Video Renderer)", "111110"},
        {"Renderer.put_Height", "Renderer.put_Height(0)", "111110"},
        {"Sink.QueryInterface", "Sink.QueryInterface(IBaseFilter)", "111110"},
        {"Graph.Run", "Graph.Run()", "111111"},
    };
    RegisterAll();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        log.Clear();
        log.Fail(c.failing, kBoom);
        {
            CCaptureGraph g;
            ASSERT_EQ(g.Init(kPreview), S_OK);
            EXPECT_EQ(g.BuildGraph(kPreview), kBoom);
            EXPECT_EQ(log.WithoutRefCounts().back(), c.lastCall);
            EXPECT_EQ(CaptureGraphInspector::Set(g), c.members);
            g.Shutdown();
        }
        graph->Release();  // start each case with a fresh graph holding no filters
        graph = new FakeFilterGraph(log);
        // The registered makers captured the old graph pointer, so they have to be dropped and
        // made again; otherwise the next Init would be given the released graph.
        overrides.clear();
        RegisterAll();
    }
}

TEST_F(CaptureGraphTest, EveryVideoWindowCallIsMadeAndTheFirstFailureCounts) {
    const char* calls[] = {"Renderer.put_Owner", "Renderer.put_Left", "Renderer.put_Top",
                           "Renderer.put_Width"};
    RegisterAll();
    for (const char* failing : calls)
        for (bool heightFails : {true, false}) {
            // The first failure decides whether put_Height fails after it or not.
            SCOPED_TRACE(std::string(failing) +
                         (heightFails ? ", put_Height fails too" : ", put_Height succeeds"));
            log.Clear();
            log.Fail(failing, kBoom);
            // A second, different code shows which failure is returned: the result must stay kBoom
            // although put_Height fails later with its own code.
            if (heightFails) log.Fail("Renderer.put_Height", MakeHResult(0x80049999u));
            CCaptureGraph g;
            ASSERT_EQ(g.Init(kPreview), S_OK);
            EXPECT_EQ(g.BuildGraph(kPreview), kBoom);
            // All five calls are counted, so a failure at put_Owner does not cut the sequence
            // short; it ends the build only after put_Height.
            EXPECT_EQ(log.Count("Renderer.put_"), 5);
            EXPECT_EQ(log.Count("Create(Sink)"), 0);
            EXPECT_EQ(log.Count("Graph.Run"), 0);
            g.Shutdown();
        }
}

TEST_F(CaptureGraphTest, EachClassIsAskedForWithItsOwnClassContext) {
    RegisterAll();
    CCaptureGraph g;
    BuildAll(g);
    // The graph, the builder and the capture filter in process only; the renderer and the
    // still-image sink in any context.
    const char* labels[] = {"Graph", "Builder", "VideoCapture", "Renderer", "Sink"};
    const DWORD contexts[] = {CLSCTX_INPROC_SERVER, CLSCTX_INPROC_SERVER, CLSCTX_INPROC_SERVER,
                              CLSCTX_ALL, CLSCTX_ALL};
    // The loop indexes labels and contexts by position in overrides, so this relies on RegisterAll
    // adding the classes in that same order.
    ASSERT_EQ(overrides.size(), 5u);
    for (std::size_t i = 0; i < overrides.size(); ++i) {
        SCOPED_TRACE(labels[i]);
        // A vector with one element also proves that each class was requested just once, with no
        // second attempt in another context.
        EXPECT_EQ(overrides[i]->Contexts(), std::vector<DWORD>{contexts[i]});
    }
}

TEST_F(CaptureGraphTest, TheVideoCoversTheClientAreaOfThePreviewWindow) {
    FreshScreen screen;
    ASSERT_TRUE(screen.Open());
    // Neither square nor the size a failed query would give, and not at the screen's corner.
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = u"PreviewArea";
    RegisterClass(&wc);  // fails harmlessly when registered before
    // A popup without a border or caption has a client area as large as the window, here 200 by
    // 120. Its position at 30, 40 must not show in the result, as the video is placed at 0, 0
    // within its owner.
    const HWND preview = CreateWindowEx(0, u"PreviewArea", u"", WS_POPUP | WS_VISIBLE, 30, 40, 200,
                                        120, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(preview);
    RECT client{};
    ASSERT_TRUE(GetClientRect(preview, &client));
    ASSERT_EQ(client.right, 200);
    ASSERT_EQ(client.bottom, 120);

    RegisterAll();
    CCaptureGraph g;
    ASSERT_EQ(g.Init(preview), S_OK);
    log.Clear();
    ASSERT_EQ(g.BuildGraph(preview), S_OK);
    EXPECT_EQ(
        log.Matching({"Renderer.put_"}),
        (Calls{"Renderer.put_Owner(" + std::to_string(preview.value) + ")", "Renderer.put_Left(0)",
               "Renderer.put_Top(0)", "Renderer.put_Width(200)", "Renderer.put_Height(120)"}));
    g.Shutdown();
}

TEST_F(CaptureGraphTest, CaptureFilterThatCannotBeMadeEndsTheBuildBeforeDiscovery) {
    // The classes are registered one by one here because RegisterAll would supply a working
    // capture filter.
    ScopedClassOverride g1(CLSID_FilterGraph, CLSCTX_INPROC_SERVER, log, "Graph",
                           Give(static_cast<IGraphBuilder*>(graph)));
    ScopedClassOverride g2(CLSID_CaptureGraphBuilder, CLSCTX_INPROC_SERVER, log, "Builder",
                           Give(builder));
    ScopedClassOverride g3(CLSID_VideoCapture, CLSCTX_INPROC_SERVER, log, "VideoCapture", kBoom);
    CCaptureGraph g;
    ASSERT_EQ(g.Init(kPreview), S_OK);
    EXPECT_EQ(g.BuildGraph(kPreview), kBoom);
    EXPECT_EQ(g_search.calls, 0);
    EXPECT_EQ(log.Count("Graph.AddFilter"), 0);
    EXPECT_EQ(CaptureGraphInspector::Set(g), "111100");
}

TEST_F(CaptureGraphTest, OutOfMemoryForTheNameValuePassesOutAndKeepsTheMembers) {
    RegisterAll();
    CCaptureGraph g;
    ASSERT_EQ(g.Init(kPreview), S_OK);
    LONG before = capture->RefCount();
    bool thrown = false;
    try {
        // Declared inside the try block, so unwinding ends the allocation failure before the
        // handler and the checks run.
        platform::ScopedAllocFailure fail;
        g.BuildGraph(kPreview);
    } catch (CMemoryException* e) {
        thrown = true;
        e->Delete();
    }
    EXPECT_TRUE(thrown);
    EXPECT_EQ(CaptureGraphInspector::Set(g), "111110");
    EXPECT_EQ(capture->RefCount(), before + 1);  // the member's reference; the local one came back
    EXPECT_EQ(log.Count("VideoCapture.Load"), 0);
}

// ---- Still trigger
// ---------------------------------------------------------------------------------

TEST_F(CaptureGraphTest, StillWithoutABuilderFailsAtOnce) {
    CCaptureGraph g;
    // Init has not run, so there is no builder, and even the closing stream request is left out.
    EXPECT_EQ(g.CaptureStill(u"\\Camglimpse0.jpg", 0, 0), E_FAIL);
    EXPECT_TRUE(log.Entries().empty());
}

TEST_F(CaptureGraphTest, StillCallsInOrderAndReleasesItsLocalsInReverse) {
    RegisterAll();
    CCaptureGraph g;
    BuildAll(g);
    log.Return("Builder.ControlStream", S_FALSE);
    EXPECT_EQ(g.CaptureStill(u"\\Camglimpse0.jpg", 0, 0), S_FALSE);
    EXPECT_EQ(
        log.WithoutRefCounts(),
        (Calls{"Builder.ControlStream(CAPTURE,Video,VideoCapture,null,null,0,0)",
               "Sink.QueryInterface(IFileSinkFilter)", "Sink.SetFileName(\\Camglimpse0.jpg,null)",
               "VideoCapture.QueryInterface(IUnknown)",
               "Builder.FindPin(VideoCapture,1,STILL,Video,0,0)",
               "VideoCapture.QueryInterface(IAMVideoControl)", "VideoCapture.SetMode(StillPin,8)",
               "Builder.ControlStream(CAPTURE,Video,null,0,MAX,1,2)"}));
    // Read backwards, these are the locals in the order they were obtained: the sink's file
    // interface, the capture filter's IUnknown, the still pin and the capture filter's video
    // control interface.
    EXPECT_EQ(Releases(), (Calls{"VideoCapture", "StillPin", "VideoCapture", "Sink"}));
}

TEST_F(CaptureGraphTest, StillParametersGoOnlyWhenBothAreSetAndInSwappedOrder) {
    // A zero in either parameter means that none are sent. With p1 = 5 and p2 = 7 the sink
    // receives (7,5). In the last row SetFileName fails and the parameters are still sent, while
    // the result stays kBoom.
    struct Case {
        DWORD p1, p2;
        bool failFileName;
        int calls;
    } cases[] = {
        {0, 0, false, 0}, {5, 0, false, 0}, {0, 7, false, 0}, {5, 7, false, 1}, {5, 7, true, 1}};
    RegisterAll();
    CCaptureGraph g;
    BuildAll(g);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.p1) + "," + std::to_string(c.p2));
        log.Clear();
        if (c.failFileName) log.Fail("Sink.SetFileName", kBoom);
        HRESULT hr = g.CaptureStill(u"\\a.jpg", c.p1, c.p2);
        EXPECT_EQ(hr, c.failFileName ? kBoom : S_OK);
        EXPECT_EQ(log.Count("Sink.SetStillParameters"), c.calls);
        if (c.calls) {
            Calls seq = log.Matching({"SetFileName", "SetStillParameters", "FindPin"});
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test that ignores the arguments.
            EXPECT_EQ(seq[0].rfind("Sink.SetFileName", 0), 0u);
            EXPECT_EQ(seq[1], "Sink.SetStillParameters(7,5)");
        }
    }
}

TEST_F(CaptureGraphTest, AFailedStepSkipsTheTriggerButTheFinalStreamRequestRuns) {
    // The counts show how far each row gets: the first two never look for the pin, the third looks
    // but finds none and so has nothing to trigger, and the fourth fails in the trigger itself.
    struct Case {
        const char* failing;
        bool noStillPin;
        int findPin;
        int setMode;
    } cases[] = {
        {"Builder.ControlStream", false, 0, 0},
        {"Sink.SetFileName", false, 0, 0},
        {"", true, 1, 0},
        {"VideoCapture.SetMode", false, 1, 1},
    };
    RegisterAll();
    CCaptureGraph g;
    BuildAll(g);
    FakePin* pin = builder->stillPin;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        log.Clear();
        if (*c.failing) log.Fail(c.failing, kBoom);
        // Taking the pin away makes FindPin come back without one. Only the pointer is swapped, so
        // the builder's reference stays with the saved pin.
        builder->stillPin = c.noStillPin ? nullptr : pin;
        HRESULT hr = g.CaptureStill(u"\\a.jpg", 0, 0);
        EXPECT_EQ(hr, c.noStillPin ? E_FAIL : kBoom);  // never reported as success
        EXPECT_EQ(log.Count("Builder.FindPin"), c.findPin);
        EXPECT_EQ(log.Count("VideoCapture.SetMode"), c.setMode);
        EXPECT_EQ(log.WithoutRefCounts().back(),
                  "Builder.ControlStream(CAPTURE,Video,null,0,MAX,1,2)");
    }
    // The builder gives back its still pin when it is destroyed, so the pin must be in place again
    // or TearDown would find it still alive.
    builder->stillPin = pin;
}

TEST_F(CaptureGraphTest, AnEarlierFailureComesBeforeTheFinalStreamRequestsOwn) {
    // The full text of the entry is used, since the name alone would also match the first
    // ControlStream call and make that one fail instead.
    const char* kFinal = "Builder.ControlStream(CAPTURE,Video,null,0,MAX,1,2)";
    // Differs from kBoom so that the rows where both steps fail show which result wins.
    constexpr HRESULT kStream = MakeHResult(0x80047777u);
    struct Case {
        const char* failing;  // an earlier step, or none
        bool finalFails;
        HRESULT expected;
    } cases[] = {
        {"", false, S_OK},
        {"", true, kStream},
        {"Sink.SetFileName", false, kBoom},
        {"Sink.SetFileName", true, kBoom},
        {"VideoCapture.SetMode", true, kBoom},
    };
    RegisterAll();
    CCaptureGraph g;
    BuildAll(g);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.failing) + (c.finalFails ? ", final request fails" : ""));
        log.Clear();
        if (*c.failing) log.Fail(c.failing, kBoom);
        if (c.finalFails) log.Fail(kFinal, kStream);
        EXPECT_EQ(g.CaptureStill(u"\\a.jpg", 0, 0), c.expected);
        EXPECT_EQ(log.WithoutRefCounts().back(), kFinal) << "the final request always runs";
    }
}

TEST_F(CaptureGraphTest, StillOnAPartlyBuiltGraphCallsNothingThroughANullPointer) {
    // The sink filter itself is created, added and connected, but it refuses IStillImageSink, so
    // the image sink member stays null while the other five are set.
    sink->answerStillSink = false;  // the build fails at the last query: no image sink
    RegisterAll();
    CCaptureGraph g;
    ASSERT_EQ(g.Init(kPreview), S_OK);
    EXPECT_EQ(g.BuildGraph(kPreview), E_NOINTERFACE);
    ASSERT_EQ(CaptureGraphInspector::Set(g), "111110");
    log.Clear();
    // Both parameters are nonzero, so the path that sends them to the sink would be taken as well;
    // the log below must nevertheless hold no sink call, only the opening and closing stream
    // requests.
    EXPECT_EQ(g.CaptureStill(u"\\a.jpg", 5, 7), E_POINTER);
    EXPECT_EQ(log.WithoutRefCounts(),
              (Calls{"Builder.ControlStream(CAPTURE,Video,VideoCapture,null,null,0,0)",
                     "Builder.ControlStream(CAPTURE,Video,null,0,MAX,1,2)"}));
}

}  // namespace
