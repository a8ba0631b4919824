// The capture filter in a graph: loading a camera, connecting pins with the builder, finding
// pins, stream control, still triggers, stopping and a lost camera.
#include <gtest/gtest.h>

#include <thread>

#include "MediaTestSupport.h"
#include "platform/com/Testing.h"

namespace mediatest {
namespace {

struct StreamEvent {
    LONG code;
    LONG_PTR param1;
    LONG_PTR param2;
    friend bool operator==(const StreamEvent&, const StreamEvent&) = default;
};

void PrintTo(const StreamEvent& e, std::ostream* os) {
    *os << "{" << e.code << ", " << e.param2 << "}";
}

struct LoadCase;
struct FindPinCase;
void PrintTo(const LoadCase&, std::ostream* os);
void PrintTo(const FindPinCase&, std::ostream* os);

// A graph with a builder, a capture filter bound to the fake CAM1: and two recording sinks.
class CaptureGraph : public MediaTest {
protected:
    void SetUp() override {
        MediaTest::SetUp();
        ASSERT_EQ(m_graph.CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        ASSERT_EQ(
            m_builder.CoCreateInstance(CLSID_CaptureGraphBuilder, nullptr, CLSCTX_INPROC_SERVER),
            S_OK);
        ASSERT_EQ(m_builder->SetFiltergraph(m_graph), S_OK);
        ASSERT_EQ(m_graph.QueryInterface(&m_control), S_OK);
        ASSERT_EQ(m_graph.QueryInterface(&m_events), S_OK);
        ASSERT_EQ(m_capture.CoCreateInstance(CLSID_VideoCapture, nullptr, CLSCTX_INPROC_SERVER),
                  S_OK);
        m_preview = new RecordingSink();
        m_stills = new RecordingSink();
    }
    void TearDown() override {
        if (m_control) m_control->Stop();
        m_control.Release();
        m_events.Release();
        EXPECT_EQ(m_builder.Detach()->Release(), 0u);
        EXPECT_EQ(m_graph.Detach()->Release(), 0u);
        EXPECT_EQ(m_capture.Detach()->Release(), 0u);
        EXPECT_EQ(m_preview->Release(), 0u);
        EXPECT_EQ(m_stills->Release(), 0u);
        MediaTest::TearDown();
    }

    HRESULT Load(const char16_t* name) {
        CComPtr<IPersistPropertyBag> persist;
        HRESULT hr = m_capture.QueryInterface(&persist);
        if (FAILED(hr)) return hr;
        OneStringBag bag(u"VCapName", name);
        return persist->Load(&bag, nullptr);
    }
    // The capture pin feeds m_preview and the still pin m_stills.
    void Build() {
        ASSERT_EQ(Load(u"CAM1:"), S_OK);
        ASSERT_EQ(m_graph->AddFilter(m_capture, u"Video Capture Filter Source"), S_OK);
        ASSERT_EQ(m_graph->AddFilter(m_preview, u"Video Renderer"), S_OK);
        ASSERT_EQ(m_graph->AddFilter(m_stills, u"Still image filter"), S_OK);
        ASSERT_EQ(m_builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, m_capture,
                                          nullptr, m_preview),
                  S_OK);
        ASSERT_EQ(m_builder->RenderStream(&PIN_CATEGORY_STILL, &MEDIATYPE_Video, m_capture, nullptr,
                                          m_stills),
                  S_OK);
    }
    CComPtr<IPin> Pin(const GUID& category) {
        CComPtr<IPin> pin;
        EXPECT_EQ(m_builder->FindPin(m_capture, PINDIR_OUTPUT, &category, &MEDIATYPE_Video, FALSE,
                                     0, &pin),
                  S_OK);
        return pin;
    }
    // The stream-control events queued so far, in order; other events are skipped.
    std::vector<StreamEvent> StreamEvents() {
        std::vector<StreamEvent> got;
        LONG code;
        LONG_PTR p1, p2;
        while (m_events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
            if (code == EC_STREAM_CONTROL_STARTED || code == EC_STREAM_CONTROL_STOPPED)
                got.push_back(StreamEvent{code, p1, p2});
            m_events->FreeEventParams(code, p1, p2);
        }
        return got;
    }

    CComPtr<IGraphBuilder> m_graph;
    CComPtr<ICaptureGraphBuilder2> m_builder;
    CComPtr<IMediaControl> m_control;
    CComPtr<IMediaEventEx> m_events;
    CComPtr<IBaseFilter> m_capture;
    RecordingSink* m_preview = nullptr;
    RecordingSink* m_stills = nullptr;
};

// ---- Load ------------------------------------------------------------------------------------

struct LoadCase {
    const char* name;
    const char16_t* value;  // null: the bag holds no "VCapName"
    HRESULT readResult;
    HRESULT expected;
};

void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

class CaptureLoad : public CaptureGraph, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(CaptureLoad, OpensTheNamedCameraAndKeepsNoReferenceToTheBag) {
    const LoadCase& c = GetParam();
    CComPtr<IPersistPropertyBag> persist;
    ASSERT_EQ(m_capture.QueryInterface(&persist), S_OK);
    const long strings = platform::LiveStringCount();
    OneStringBag bag(u"VCapName", c.value);
    bag.readResult = c.readResult;
    EXPECT_EQ(persist->Load(&bag, nullptr), c.expected);
    EXPECT_EQ(bag.reads, 1);
    EXPECT_EQ(bag.readsIntoUninitialised, 0) << "reads into a VARIANT it initialised";
    EXPECT_EQ(bag.Refs(), 1u) << "holds no reference to the bag";
    EXPECT_EQ(platform::LiveStringCount(), strings) << "clears the VARIANT it read";
    EXPECT_EQ(persist->Load(nullptr, nullptr), E_POINTER);
}

INSTANTIATE_TEST_SUITE_P(
    Names, CaptureLoad,
    ::testing::Values(LoadCase{"KnownCamera", u"CAM1:", S_OK, S_OK},
                      LoadCase{"UnknownCamera", u"CAM9:", S_OK,
                               HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
                      LoadCase{"EmptyName", u"", S_OK, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
                      LoadCase{"NoName", nullptr, S_OK, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
                      LoadCase{"ReadFails", u"CAM1:", E_OUTOFMEMORY, E_OUTOFMEMORY}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureGraph, SecondLoadFails) {
    ASSERT_EQ(Load(u"CAM1:"), S_OK);
    EXPECT_TRUE(FAILED(Load(u"CAM1:")));
}

// ---- RenderStream and FindPin ----------------------------------------------------------------

TEST_F(CaptureGraph, RenderStreamConnectsThePinOfEachCategoryToItsSink) {
    Build();
    CComPtr<IPin> capturePin = Pin(PIN_CATEGORY_CAPTURE);
    CComPtr<IPin> stillPin = Pin(PIN_CATEGORY_STILL);
    ASSERT_TRUE(capturePin && stillPin);
    EXPECT_NE(capturePin.p, stillPin.p);

    CComPtr<IPin> peer;
    ASSERT_EQ(capturePin->ConnectedTo(&peer), S_OK);
    EXPECT_EQ(peer.p, m_preview->Input());
    peer.Release();
    ASSERT_EQ(stillPin->ConnectedTo(&peer), S_OK);
    EXPECT_EQ(peer.p, m_stills->Input());

    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(capturePin->ConnectionMediaType(&mt), S_OK);
    EXPECT_EQ(mt.majortype, MEDIATYPE_Video);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_RGB32);
    EXPECT_EQ(mt.width, 64);
    EXPECT_EQ(mt.height, 48);
    EXPECT_EQ(mt.framesPerSecond, 30);
    AM_MEDIA_TYPE in{};
    ASSERT_EQ(m_preview->Input()->ConnectionMediaType(&in), S_OK);
    EXPECT_EQ(in.width, 64);
    EXPECT_EQ(in.lSampleSize, 64u * 48u * 4u);

    // Both pins of the categories are taken now.
    RecordingSink* extra = new RecordingSink();
    ASSERT_EQ(m_graph->AddFilter(extra, u"Extra"), S_OK);
    EXPECT_EQ(
        m_builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, m_capture, nullptr, extra),
        VFW_E_NOT_FOUND);
    EXPECT_EQ(m_graph->RemoveFilter(extra), S_OK);
    EXPECT_EQ(extra->Release(), 0u);
}

TEST_F(CaptureGraph, RenderStreamRefusesMissingArgumentsAndFiltersOutsideTheGraph) {
    ASSERT_EQ(Load(u"CAM1:"), S_OK);
    EXPECT_EQ(m_builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, nullptr, nullptr,
                                      m_preview),
              E_INVALIDARG);
    EXPECT_EQ(m_builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, m_capture, nullptr,
                                      nullptr),
              E_INVALIDARG);
    // Neither filter in the graph yet, then only the source.
    EXPECT_TRUE(FAILED(m_builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, m_capture,
                                               nullptr, m_preview)));
    ASSERT_EQ(m_graph->AddFilter(m_capture, u"Capture"), S_OK);
    EXPECT_TRUE(FAILED(m_builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, m_capture,
                                               nullptr, m_preview)));
    ASSERT_EQ(m_graph->AddFilter(m_preview, u"Preview"), S_OK);
    const GUID otherCategory{
        0xFB6C4282, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
    EXPECT_EQ(
        m_builder->RenderStream(&otherCategory, &MEDIATYPE_Video, m_capture, nullptr, m_preview),
        VFW_E_NOT_FOUND);
    const GUID audio{0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    EXPECT_TRUE(FAILED(
        m_builder->RenderStream(&PIN_CATEGORY_CAPTURE, &audio, m_capture, nullptr, m_preview)));
    EXPECT_EQ(m_builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, m_capture, m_stills,
                                      m_preview),
              E_NOTIMPL)
        << "no filter is put in between";
    CComPtr<IPin> peer;
    EXPECT_EQ(m_preview->Input()->ConnectedTo(&peer), VFW_E_NOT_CONNECTED)
        << "nothing connected by the failures";

    // A builder with no graph.
    CComPtr<ICaptureGraphBuilder2> lone;
    ASSERT_EQ(lone.CoCreateInstance(CLSID_CaptureGraphBuilder, nullptr, CLSCTX_INPROC_SERVER),
              S_OK);
    EXPECT_EQ(
        lone->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, m_capture, nullptr, m_preview),
        E_FAIL);
    EXPECT_EQ(lone.Detach()->Release(), 0u);
}

TEST_F(CaptureGraph, RenderStreamFailsWithoutACameraToDescribeTheVideo) {
    ASSERT_EQ(m_graph->AddFilter(m_capture, u"Capture"), S_OK);
    ASSERT_EQ(m_graph->AddFilter(m_preview, u"Preview"), S_OK);
    EXPECT_TRUE(FAILED(m_builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, m_capture,
                                               nullptr, m_preview)));
    CComPtr<IPin> peer;
    EXPECT_EQ(m_preview->Input()->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
}

TEST_F(CaptureGraph, RenderStreamTakesAPinAsTheSource) {
    ASSERT_EQ(Load(u"CAM1:"), S_OK);
    ASSERT_EQ(m_graph->AddFilter(m_capture, u"Capture"), S_OK);
    ASSERT_EQ(m_graph->AddFilter(m_stills, u"Stills"), S_OK);
    CComPtr<IPin> still = Pin(PIN_CATEGORY_STILL);
    EXPECT_EQ(
        m_builder->RenderStream(&PIN_CATEGORY_STILL, &MEDIATYPE_Video, still, nullptr, m_stills),
        S_OK);
    CComPtr<IPin> peer;
    ASSERT_EQ(still->ConnectedTo(&peer), S_OK);
    EXPECT_EQ(peer.p, m_stills->Input());
}

struct FindPinCase {
    const char* name;
    PIN_DIRECTION direction;
    const GUID* category;
    BOOL unconnectedOnly;
    int index;
    const char16_t* expectedPin;  // null: E_FAIL
};

void PrintTo(const FindPinCase& c, std::ostream* os) {
    *os << c.name;
}

class CaptureFindPin : public CaptureGraph, public ::testing::WithParamInterface<FindPinCase> {};

// The still pin is connected, the capture pin is not.
TEST_P(CaptureFindPin, FindsTheIndexedMatchingPin) {
    const FindPinCase& c = GetParam();
    ASSERT_EQ(Load(u"CAM1:"), S_OK);
    ASSERT_EQ(m_graph->AddFilter(m_capture, u"Capture"), S_OK);
    ASSERT_EQ(m_graph->AddFilter(m_stills, u"Stills"), S_OK);
    ASSERT_EQ(m_builder->RenderStream(&PIN_CATEGORY_STILL, &MEDIATYPE_Video, m_capture, nullptr,
                                      m_stills),
              S_OK);

    CComPtr<IPin> pin;
    const HRESULT hr = m_builder->FindPin(m_capture, c.direction, c.category, &MEDIATYPE_Video,
                                          c.unconnectedOnly, c.index, &pin);
    if (!c.expectedPin) {
        EXPECT_EQ(hr, E_FAIL);
        EXPECT_EQ(pin.p, nullptr);
        return;
    }
    ASSERT_EQ(hr, S_OK);
    CComPtr<IPin> byName;
    ASSERT_EQ(m_capture->FindPin(c.expectedPin, &byName), S_OK);
    EXPECT_EQ(pin.p, byName.p);
}

INSTANTIATE_TEST_SUITE_P(
    Queries, CaptureFindPin,
    ::testing::Values(
        FindPinCase{"StillConnectedAccepted", PINDIR_OUTPUT, &PIN_CATEGORY_STILL, FALSE, 0,
                    u"Still"},
        FindPinCase{"StillConnectedRefused", PINDIR_OUTPUT, &PIN_CATEGORY_STILL, TRUE, 0, nullptr},
        FindPinCase{"SecondStill", PINDIR_OUTPUT, &PIN_CATEGORY_STILL, FALSE, 1, nullptr},
        FindPinCase{"Capture", PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, TRUE, 0, u"Capture"},
        FindPinCase{"AnyFirst", PINDIR_OUTPUT, nullptr, FALSE, 0, u"Capture"},
        FindPinCase{"AnySecond", PINDIR_OUTPUT, nullptr, FALSE, 1, u"Still"},
        FindPinCase{"AnyThird", PINDIR_OUTPUT, nullptr, FALSE, 2, nullptr},
        FindPinCase{"AnyUnconnected", PINDIR_OUTPUT, nullptr, TRUE, 1, nullptr},
        FindPinCase{"Input", PINDIR_INPUT, nullptr, FALSE, 0, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureGraph, FindPinChecksItsArguments) {
    CComPtr<IPin> pin;
    EXPECT_EQ(m_builder->FindPin(m_capture, PINDIR_OUTPUT, &PIN_CATEGORY_STILL, &MEDIATYPE_Video,
                                 FALSE, 0, nullptr),
              E_POINTER);
    EXPECT_TRUE(FAILED(m_builder->FindPin(nullptr, PINDIR_OUTPUT, &PIN_CATEGORY_STILL,
                                          &MEDIATYPE_Video, FALSE, 0, &pin)));
    EXPECT_EQ(m_builder->FindPin(m_builder, PINDIR_OUTPUT, &PIN_CATEGORY_STILL, &MEDIATYPE_Video,
                                 FALSE, 0, &pin),
              E_FAIL)
        << "neither a filter nor a pin";
}

// ---- Streaming -------------------------------------------------------------------------------

TEST_F(CaptureGraph, RunStreamsFramesToTheCapturePinOnlyAndStopJoins) {
    Build();
    ASSERT_EQ(m_control->Run(), S_OK);
    OAFilterState state = -1;
    EXPECT_EQ(m_control->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Running);
    m_camera->Queue({1, 2, 3});
    ASSERT_TRUE(m_preview->WaitFor(3));
    m_camera->FreeRun();
    ASSERT_TRUE(m_preview->WaitFor(20));
    EXPECT_EQ(m_control->Stop(), S_OK);
    m_preview->Close();  // whatever arrives from now on arrived after Stop returned
    EXPECT_EQ(m_control->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    {
        std::lock_guard<std::mutex> g(m_camera->lock);
        EXPECT_FALSE(m_camera->streaming) << "the camera was stopped";
        EXPECT_EQ(m_camera->starts, 1);
        EXPECT_EQ(m_camera->stops, 1);
    }
    const auto seen = m_preview->Sequences();
    ASSERT_GE(seen.size(), 20u);
    EXPECT_EQ(std::vector<std::uint64_t>(seen.begin(), seen.begin() + 3),
              (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_TRUE(m_preview->AllPixelsIntact());
    EXPECT_TRUE(m_stills->Sequences().empty()) << "no still without a trigger";

    // Restarting streams again.
    m_preview->Open();
    ASSERT_EQ(m_control->Run(), S_OK);
    ASSERT_TRUE(m_preview->WaitFor(m_preview->Sequences().size() + 5));
    EXPECT_EQ(m_control->Stop(), S_OK);
    std::lock_guard<std::mutex> g(m_camera->lock);
    EXPECT_EQ(m_camera->starts, 2);
    EXPECT_EQ(m_camera->stops, 2);
}

TEST_F(CaptureGraph, NoFrameArrivesAfterStopReturns) {
    Build();
    m_camera->FreeRun();
    for (int round = 0; round < 5; ++round) {
        ASSERT_EQ(m_control->Run(), S_OK);
        ASSERT_TRUE(m_preview->WaitFor(m_preview->Sequences().size() + 3));
        ASSERT_EQ(m_control->Stop(), S_OK);
        m_preview->Close();  // a frame from a thread that outlived Stop would count as late
        m_camera->Queue({7});
        std::this_thread::yield();
        EXPECT_EQ(m_preview->LateFrames(), 0) << "round " << round;
        m_preview->Open();
    }
}

TEST_F(CaptureGraph, EachTriggerSendsOneOfTheNextFramesToTheStillPin) {
    Build();
    CComPtr<IAMVideoControl> video;
    ASSERT_EQ(m_capture.QueryInterface(&video), S_OK);
    CComPtr<IPin> stillPin = Pin(PIN_CATEGORY_STILL);
    CComPtr<IPin> capturePin = Pin(PIN_CATEGORY_CAPTURE);
    LONG caps = -1;
    EXPECT_EQ(video->GetCaps(stillPin, &caps), S_OK);
    EXPECT_EQ(caps, VideoControlFlag_Trigger);
    EXPECT_EQ(video->GetMode(stillPin, &caps), S_OK);
    EXPECT_EQ(caps, VideoControlFlag_Trigger);
    EXPECT_EQ(video->SetMode(capturePin, VideoControlFlag_Trigger), E_INVALIDARG);
    EXPECT_EQ(video->SetMode(stillPin, VideoControlFlag_FlipHorizontal), E_INVALIDARG);
    EXPECT_EQ(video->SetMode(m_preview->Input(), VideoControlFlag_Trigger), E_INVALIDARG);

    ASSERT_EQ(m_control->Run(), S_OK);
    m_camera->Queue({10, 11});
    ASSERT_TRUE(m_camera->WaitDrained());
    ASSERT_EQ(video->SetMode(stillPin, VideoControlFlag_Trigger), S_OK);
    m_camera->Queue({12, 13, 14});
    ASSERT_TRUE(m_camera->WaitDrained());
    ASSERT_EQ(video->SetMode(stillPin, VideoControlFlag_Trigger), S_OK);
    m_camera->Queue({15, 16});
    ASSERT_TRUE(m_camera->WaitDrained());
    // Two triggers before the next frame: one still each, on successive frames.
    ASSERT_EQ(video->SetMode(stillPin, VideoControlFlag_Trigger), S_OK);
    ASSERT_EQ(video->SetMode(stillPin, VideoControlFlag_Trigger), S_OK);
    m_camera->Queue({17, 18, 19});
    ASSERT_TRUE(m_camera->WaitDrained());
    ASSERT_EQ(m_control->Stop(), S_OK);

    EXPECT_EQ(m_preview->Sequences(),
              (std::vector<std::uint64_t>{10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
    EXPECT_EQ(m_stills->Sequences(), (std::vector<std::uint64_t>{12, 15, 17, 18}));
    EXPECT_TRUE(m_stills->AllPixelsIntact());
}

// A camera that hands out frames in its own encoding: the capture filter asks for that, gives
// the preview each frame as it came, and converts a still's frame whole for the still pin; a
// frame that does not convert leaves the still to the next one.
TEST_F(CaptureGraph, AStillFromACamerasOwnEncodingIsConvertedWholeOrTakenFromTheNextFrame) {
    Build();
    {
        std::lock_guard<std::mutex> g(m_camera->lock);
        m_camera->ownEncoding = true;
        m_camera->unconvertible = {21};
    }
    CComPtr<IAMVideoControl> video;
    ASSERT_EQ(m_capture.QueryInterface(&video), S_OK);
    CComPtr<IPin> stillPin = Pin(PIN_CATEGORY_STILL);
    ASSERT_EQ(m_control->Run(), S_OK);
    m_camera->Queue({20});
    ASSERT_TRUE(m_camera->WaitDrained());
    ASSERT_EQ(video->SetMode(stillPin, VideoControlFlag_Trigger), S_OK);
    m_camera->Queue({21, 22, 23});
    ASSERT_TRUE(m_camera->WaitDrained());
    ASSERT_EQ(m_control->Stop(), S_OK);

    EXPECT_EQ(m_preview->Sequences(), (std::vector<std::uint64_t>{20, 21, 22, 23}));
    EXPECT_EQ(m_stills->Sequences(), (std::vector<std::uint64_t>{22}));
    EXPECT_TRUE(m_stills->AllPixelsIntact());
    std::lock_guard<std::mutex> g(m_camera->lock);
    // The capture filter converted only the two frames the still was asked of, and the preview
    // got the one that became the still as pixels; the preview's sink here converts the other
    // three whole itself.
    const auto whole = std::pair<std::uint32_t, std::uint32_t>(64, 48);
    EXPECT_EQ(std::count(m_camera->conversions.begin(), m_camera->conversions.end(), whole), 2 + 3);
}

TEST_F(CaptureGraph, StopLetsAStillAlreadyAskedForThrough) {
    Build();
    CComPtr<IAMVideoControl> video;
    ASSERT_EQ(m_capture.QueryInterface(&video), S_OK);
    CComPtr<IPin> stillPin = Pin(PIN_CATEGORY_STILL);
    ASSERT_EQ(m_control->Run(), S_OK);
    m_camera->Queue({1});
    ASSERT_TRUE(m_camera->WaitDrained());
    ASSERT_EQ(video->SetMode(stillPin, VideoControlFlag_Trigger), S_OK);
    // The stop comes before the next frame does; the frame still goes to the still pin.
    std::thread stopper([&] { EXPECT_EQ(m_control->Stop(), S_OK); });
    m_camera->Queue({2});
    stopper.join();
    EXPECT_EQ(m_stills->Sequences(), (std::vector<std::uint64_t>{2}));
}

TEST_F(CaptureGraph, StopWaitsForEveryTriggerToGetItsFrame) {
    Build();
    CComPtr<IAMVideoControl> video;
    ASSERT_EQ(m_capture.QueryInterface(&video), S_OK);
    CComPtr<IPin> stillPin = Pin(PIN_CATEGORY_STILL);
    ASSERT_EQ(m_control->Run(), S_OK);
    m_camera->Queue({1});
    ASSERT_TRUE(m_camera->WaitDrained());
    for (int i = 0; i < 3; ++i) ASSERT_EQ(video->SetMode(stillPin, VideoControlFlag_Trigger), S_OK);
    ::testing::internal::CaptureStderr();
    std::thread stopper([&] { EXPECT_EQ(m_control->Stop(), S_OK); });
    // One frame at a time, each only once the last has gone out: Stop waits as long as it takes.
    for (std::uint64_t seq : {2, 3, 4}) {
        m_camera->Queue({seq});
        ASSERT_TRUE(m_stills->WaitFor(std::size_t(seq - 1)));
    }
    stopper.join();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(m_stills->Sequences(), (std::vector<std::uint64_t>{2, 3, 4}));
}

// Only a camera that stopped delivering ends the wait early, and the stills it never delivered
// are said in one line.
TEST_F(CaptureGraph, StillsACameraNeverDeliveredAreSaidInOneLine) {
    struct Case {
        const char* name;
        bool unplug;
        const char* line;
    } cases[] = {
        {"stalled", false,
         "camglimpse: 2 stills asked for were not kept: the camera stopped delivering frames\n"},
        {"unplugged", true,
         "camglimpse: 2 stills asked for were not kept: the camera was lost\n"
         "camglimpse: camera \"CAM1:\" was lost; it is opened again when it comes back\n"},
    };
    Build();
    CComPtr<IAMVideoControl> video;
    ASSERT_EQ(m_capture.QueryInterface(&video), S_OK);
    CComPtr<IPin> stillPin = Pin(PIN_CATEGORY_STILL);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(m_control->Run(), S_OK);
        m_camera->Queue({1});
        ASSERT_TRUE(m_camera->WaitDrained());
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(video->SetMode(stillPin, VideoControlFlag_Trigger), S_OK);
        // Capturing first: the streaming thread speaks as soon as the camera is gone.
        ::testing::internal::CaptureStderr();
        if (c.unplug) m_camera->Unplug();
        ASSERT_EQ(m_control->Stop(), S_OK);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
        EXPECT_TRUE(m_stills->Sequences().empty());
    }
}

TEST_F(CaptureGraph, LostCameraEndsTheStreamWithAnEvent) {
    Build();
    PostRecorder posts;
    ASSERT_EQ(m_events->SetNotifyWindow(0x42, 0x8001, 0), S_OK);
    ASSERT_EQ(m_control->Run(), S_OK);
    m_camera->Queue({1});
    ASSERT_TRUE(m_preview->WaitFor(1));
    m_camera->Unplug();
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    for (;;) {
        ASSERT_EQ(m_events->GetEvent(&code, &p1, &p2, 20000), S_OK) << "no device-lost event";
        m_events->FreeEventParams(code, p1, p2);
        if (code == EC_DEVICE_LOST) break;
    }
    CComPtr<IUnknown> identity;
    ASSERT_EQ(m_capture.QueryInterface(&identity), S_OK);
    EXPECT_EQ(p1, reinterpret_cast<LONG_PTR>(identity.p));
    EXPECT_TRUE(posts.WaitFor(1));
    EXPECT_EQ(m_control->Stop(), S_OK);
    std::lock_guard<std::mutex> g(m_camera->lock);
    EXPECT_EQ(m_camera->stops, 1);
}

// A filter that cannot run fails the graph's Run, and what ran is stopped again.
TEST_F(CaptureGraph, RunFailsAndStopsEverythingWhenAFilterCannotRun) {
    ASSERT_EQ(m_graph->AddFilter(m_preview, u"Video Renderer"), S_OK);
    ASSERT_EQ(m_graph->AddFilter(m_capture, u"Video Capture Filter Source"), S_OK);  // no camera
    EXPECT_EQ(m_control->Run(), HRESULT_FROM_WIN32(ERROR_NOT_READY));
    OAFilterState state = -1;
    EXPECT_EQ(m_preview->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    EXPECT_EQ(m_control->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
}

// A camera that cannot start yet (another program streams it) is no failure of the graph: it
// runs, and the camera is started as soon as it can be.
TEST_F(CaptureGraph, ACameraThatCannotStartYetLeavesTheGraphRunning) {
    Build();
    m_camera->startResult = HRESULT_FROM_WIN32(ERROR_BUSY);
    EXPECT_EQ(m_control->Run(), S_OK);
    OAFilterState state = -1;
    EXPECT_EQ(m_control->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Running);
    m_camera->startResult = S_OK;
    m_camera->FreeRun();
    EXPECT_TRUE(m_preview->WaitFor(3)) << "no frames once the camera could start";
    EXPECT_EQ(m_control->Stop(), S_OK);
}

TEST_F(CaptureGraph, RunFailsForAFilterWithoutACamera) {
    ASSERT_EQ(m_graph->AddFilter(m_capture, u"Capture"), S_OK);
    EXPECT_TRUE(FAILED(m_control->Run()));
}

TEST_F(CaptureGraph, PinsCannotBeReconnectedWhileRunning) {
    Build();
    ASSERT_EQ(m_control->Run(), S_OK);
    EXPECT_EQ(m_preview->Input()->Disconnect(), VFW_E_NOT_STOPPED);
    ASSERT_EQ(m_control->Stop(), S_OK);
    EXPECT_EQ(m_preview->Input()->Disconnect(), S_OK);
    CComPtr<IPin> peer;
    EXPECT_EQ(Pin(PIN_CATEGORY_CAPTURE)->ConnectedTo(&peer), VFW_E_NOT_CONNECTED)
        << "both ends went";
}

TEST_F(CaptureGraph, FiltersLeaveOnlyAStoppedGraphAndLeaveUnconnected) {
    Build();
    m_camera->FreeRun();
    ASSERT_EQ(m_control->Run(), S_OK);
    ASSERT_TRUE(m_preview->WaitFor(3));
    EXPECT_EQ(m_graph->RemoveFilter(m_preview), VFW_E_NOT_STOPPED) << "the camera streams into it";
    EXPECT_EQ(m_graph->RemoveFilter(m_capture), VFW_E_NOT_STOPPED);
    ASSERT_EQ(m_control->Stop(), S_OK);
    ASSERT_EQ(m_graph->RemoveFilter(m_capture), S_OK);
    CComPtr<IPin> peer;
    EXPECT_EQ(m_preview->Input()->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(m_stills->Input()->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    CComPtr<IBaseFilter> found;
    EXPECT_EQ(m_graph->FindFilterByName(u"Video Capture Filter Source", &found), VFW_E_NOT_FOUND);
    // The rest of the graph runs on without it.
    EXPECT_EQ(m_control->Run(), S_OK);
    EXPECT_EQ(m_control->Stop(), S_OK);
}

// ---- ControlStream ---------------------------------------------------------------------------

class StreamControl : public CaptureGraph {
protected:
    void SetUp() override {
        CaptureGraph::SetUp();
        SetClockForTesting([this] { return m_now.load(); });
        Build();
        ASSERT_EQ(m_control->Run(), S_OK);  // stream time 0 is m_now at this point
        m_capturePin = Pin(PIN_CATEGORY_CAPTURE);
    }
    void TearDown() override {
        m_capturePin.Release();
        CaptureGraph::TearDown();
    }
    void At(REFERENCE_TIME streamTime) { m_now.store(kStart + streamTime); }
    void Frames(std::initializer_list<std::uint64_t> seqs) {
        m_camera->Queue(seqs);
        ASSERT_TRUE(m_camera->WaitDrained());
    }
    HRESULT Control(IBaseFilter* filter, const REFERENCE_TIME* start, const REFERENCE_TIME* stop,
                    WORD a, WORD b) {
        return m_builder->ControlStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, filter,
                                        const_cast<REFERENCE_TIME*>(start),
                                        const_cast<REFERENCE_TIME*>(stop), a, b);
    }
    StreamEvent Started(WORD cookie) {
        return StreamEvent{EC_STREAM_CONTROL_STARTED, reinterpret_cast<LONG_PTR>(m_capturePin.p),
                           cookie};
    }
    StreamEvent Stopped(WORD cookie) {
        return StreamEvent{EC_STREAM_CONTROL_STOPPED, reinterpret_cast<LONG_PTR>(m_capturePin.p),
                           cookie};
    }

    static constexpr REFERENCE_TIME kStart = 5'000'000'000;
    std::atomic<REFERENCE_TIME> m_now{kStart};
    CComPtr<IPin> m_capturePin;
};

TEST_F(StreamControl, NullPointersStartNowWithNoStop) {
    ASSERT_EQ(Control(m_capture, nullptr, nullptr, 0, 0), S_OK);
    At(1'000'000'000);
    Frames({1, 2});
    EXPECT_EQ(m_preview->Sequences(), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(StreamEvents(), (std::vector<StreamEvent>{Started(0)}));
}

TEST_F(StreamControl, FutureStopEndsDeliveryAtThatTimeAndMaxMeansNever) {
    At(100);
    const REFERENCE_TIME start = 0;
    const REFERENCE_TIME stop = 500;
    ASSERT_EQ(Control(nullptr, &start, &stop, 7, 8), S_OK);
    Frames({1});
    At(499);
    Frames({2});
    At(500);
    Frames({3, 4});
    EXPECT_EQ(m_preview->Sequences(), (std::vector<std::uint64_t>{1, 2}));

    // The final request of a still capture: start at 0 (the past), stop at MAXLONGLONG.
    const REFERENCE_TIME never = MAXLONGLONG;
    ASSERT_EQ(Control(nullptr, &start, &never, 1, 2), S_OK);
    At(MAXLONGLONG / 2);
    Frames({5, 6});
    EXPECT_EQ(m_preview->Sequences(), (std::vector<std::uint64_t>{1, 2, 5, 6}));
    EXPECT_EQ(StreamEvents(), (std::vector<StreamEvent>{Started(7), Stopped(8), Started(1)}));
}

TEST_F(StreamControl, FutureStartHoldsDeliveryUntilItsTime) {
    At(1000);
    const REFERENCE_TIME start = 2000;
    ASSERT_EQ(Control(m_capture, &start, nullptr, 3, 4), S_OK);
    Frames({1, 2});
    EXPECT_TRUE(StreamEvents().empty());
    At(2000);
    Frames({3});
    EXPECT_EQ(m_preview->Sequences(), (std::vector<std::uint64_t>{3}));
    EXPECT_EQ(StreamEvents(), (std::vector<StreamEvent>{Started(3)}));
}

TEST_F(StreamControl, ControlsOnlyTheCategoryAskedFor) {
    const REFERENCE_TIME past = 0;
    At(10);
    ASSERT_EQ(Control(nullptr, &past, &past, 1, 2), S_OK);  // the capture stream stops at once
    CComPtr<IAMVideoControl> video;
    ASSERT_EQ(m_capture.QueryInterface(&video), S_OK);
    ASSERT_EQ(video->SetMode(Pin(PIN_CATEGORY_STILL), VideoControlFlag_Trigger), S_OK);
    Frames({1});
    EXPECT_TRUE(m_preview->Sequences().empty());
    EXPECT_EQ(m_stills->Sequences(), (std::vector<std::uint64_t>{1}))
        << "the still stream is not controlled";
}

TEST_F(StreamControl, FailsWhenNothingMatches) {
    EXPECT_EQ(m_builder->ControlStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, m_preview, nullptr,
                                       nullptr, 0, 0),
              E_FAIL)
        << "a filter without capture pins";
    CComPtr<ICaptureGraphBuilder2> lone;
    ASSERT_EQ(lone.CoCreateInstance(CLSID_CaptureGraphBuilder, nullptr, CLSCTX_INPROC_SERVER),
              S_OK);
    EXPECT_EQ(lone->ControlStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, nullptr, nullptr,
                                  nullptr, 0, 0),
              E_FAIL)
        << "no graph to search";
    EXPECT_EQ(lone.Detach()->Release(), 0u);
}

}  // namespace
}  // namespace mediatest
