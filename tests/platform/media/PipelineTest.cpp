// The whole pipeline as the application builds it: the test-pattern camera (drawing BGRA, or
// delivering a webcam's own MJPEG, YUYV or NV12), the renderer in a headless window and the
// still sink writing a JPEG that holds the frame after the trigger.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "FreshScreen.h"
#include "Images.h"
#include "MediaTestSupport.h"
#include "platform/media/camera/Testing.h"
#include "platform/media/camera/testpattern/FrameCode.h"
#include "platform/media/camera/testpattern/TestPattern.h"
#include "platform/window/Window.h"

namespace mediatest {
namespace {

// Runs one capture graph from creation to last release, once per camera encoding, and checks what
// reaches the screen and the disk. SetUp puts the pattern's settings, the device list and the
// preview window in place before the test creates the capture filter. The test feeds a preview
// branch and a still branch from that one filter, triggers a still, then compares the decoded JPEG
// with a fresh drawing of the same frame number. Painting and event notifications are waited for
// by pumping this thread's messages in PumpUntil, while the still itself is awaited on the graph's
// event queue.
constexpr UINT kGraphEvent = 0x8001;

class Pipeline : public MediaTest, public testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        MediaTest::SetUp();
        m_patternSize =
            std::make_unique<testing_support::ScopedEnv>("CAMGLIMPSE_PATTERN_SIZE", "160x120");
        m_patternFormat =
            std::make_unique<testing_support::ScopedEnv>("CAMGLIMPSE_PATTERN_FORMAT", GetParam());
        SetCameraOpenerForTesting(nullptr);  // the real drivers
        platform::camera::Device pattern;
        // The test passes this same name as VCapName, which is how the capture filter is pointed
        // at the pattern.
        pattern.legacyName = u"CAM1:";
        pattern.deviceName = u"Test pattern";
        pattern.driver = "testpattern";
        platform::camera::SetCameraListForTesting({pattern});
        // Opened before the window is created, and closed last in TearDown once the window is
        // gone.
        ASSERT_TRUE(m_screen.Open());
        m_preview = CreateWindowEx(0, u"STATIC", u"", WS_VISIBLE, 0, 0, 240, 180, HWND{}, HMENU{},
                                   HINSTANCE{}, nullptr);
        ASSERT_TRUE(m_preview);
    }
    // Runs even when an ASSERT in SetUp stopped it early, so the window may not exist yet and is
    // checked first.
    void TearDown() override {
        if (IsWindow(m_preview)) DestroyWindow(m_preview);
        platform::camera::ClearCameraListForTesting();
        m_patternSize.reset();
        m_patternFormat.reset();
        MediaTest::TearDown();
        m_screen.Close();
    }
    testing_support::FreshScreen m_screen;
    std::unique_ptr<testing_support::ScopedEnv> m_patternSize;
    std::unique_ptr<testing_support::ScopedEnv> m_patternFormat;

    // Handles this thread's messages until `done` holds; false when it never did.
    template <class Done>
    bool PumpUntil(Done done) {
        // The deadline is looked at only while the condition is false, so one that already holds
        // succeeds without any message being handled.
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            MSG msg;
            bool any = false;
            // The null window takes messages for every window of this thread; the queue is emptied
            // before the condition is tested again.
            while (PeekMessage(&msg, HWND{}, 0, 0, 1 /* PM_REMOVE */)) {
                any = true;
                // The count is never reset, so notifications handled while waiting for the first
                // frames count towards the later wait for three.
                if (msg.message == kGraphEvent) ++m_graphEventMessages;
                TranslateMessage(&msg);
                DispatchMessage(&msg);
            }
            // Sleeps only when the queue was empty, which avoids a busy loop without delaying
            // waiting messages.
            if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    HWND m_preview{};
    int m_graphEventMessages = 0;
};

TEST_P(Pipeline, ShowsLiveVideoAndWritesTheTriggeredFrame) {
    CComPtr<ICaptureGraphBuilder2> builder;
    CComPtr<IGraphBuilder> graph;
    CComPtr<IMediaControl> control;
    CComPtr<IMediaEventEx> events;
    CComPtr<IBaseFilter> capture;
    CComPtr<IStillImageSink> imageSink;

    // Start-up.
    ASSERT_EQ(graph.CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    ASSERT_EQ(builder.CoCreateInstance(CLSID_CaptureGraphBuilder, nullptr, CLSCTX_INPROC_SERVER),
              S_OK);
    // RenderStream, FindPin and ControlStream below all work on the graph given here.
    ASSERT_EQ(builder->SetFiltergraph(graph), S_OK);
    ASSERT_EQ(graph.QueryInterface(&control), S_OK);
    ASSERT_EQ(graph.QueryInterface(&events), S_OK);
    // Set before Run, so that the events of starting are announced to the window as well.
    ASSERT_EQ(events->SetNotifyWindow(static_cast<OAHWND>(m_preview.value), kGraphEvent, 0), S_OK);

    // The graph.
    ASSERT_EQ(capture.CoCreateInstance(CLSID_VideoCapture, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    {
        CComPtr<IPersistPropertyBag> persist;
        ASSERT_EQ(capture.QueryInterface(&persist), S_OK);
        OneStringBag bag(u"VCapName", u"CAM1:");
        ASSERT_EQ(persist->Load(&bag, nullptr), S_OK);
    }
    ASSERT_EQ(graph->AddFilter(capture, u"Video Capture Filter Source"), S_OK);
    CComPtr<IBaseFilter> renderer;
    ASSERT_EQ(renderer.CoCreateInstance(CLSID_VideoRenderer, nullptr, CLSCTX_ALL), S_OK);
    ASSERT_EQ(graph->AddFilter(renderer, u"Video Renderer"), S_OK);
    // Success codes other than S_OK, such as one for a partial result, also fail here.
    ASSERT_EQ(
        builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, capture, nullptr, renderer),
        S_OK);
    {
        CComPtr<IVideoWindow> window;
        ASSERT_EQ(renderer.QueryInterface(&window), S_OK);
        RECT rc{};
        GetClientRect(m_preview, &rc);
        // The owner comes first because the position that follows is meant in the preview's client
        // area.
        window->put_Owner(static_cast<OAHWND>(m_preview.value));
        window->put_Left(rc.left);
        window->put_Top(rc.top);
        window->put_Width(rc.right - rc.left);
        ASSERT_EQ(window->put_Height(rc.bottom - rc.top), S_OK);
    }
    {
        // This pointer ends with the block; afterwards the graph and imageSink keep the sink
        // alive.
        CComPtr<IBaseFilter> sink;
        ASSERT_EQ(sink.CoCreateInstance(CLSID_IMGSinkFilter, nullptr, CLSCTX_ALL), S_OK);
        ASSERT_EQ(graph->AddFilter(sink, u"Still image filter"), S_OK);
        ASSERT_EQ(
            builder->RenderStream(&PIN_CATEGORY_STILL, &MEDIATYPE_Video, capture, nullptr, sink),
            S_OK);
        ASSERT_EQ(sink.QueryInterface(&imageSink), S_OK);
    }
    ASSERT_EQ(control->Run(), S_OK);

    // Live video reaches the screen.
    RendererStatistics stats;
    // Each test of the condition refreshes stats, so the window handle read below comes from the
    // last reading, taken after at least three paints.
    ASSERT_TRUE(PumpUntil([&] {
        GetRendererStatistics(renderer, &stats);
        return stats.framesPainted >= 3;
    }));
    HWND video{stats.window};
    ASSERT_TRUE(IsWindow(video));
    EXPECT_EQ(GetParent(video), m_preview);

    // One still, as the Capture command takes it.
    ASSERT_EQ(builder->ControlStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, capture, nullptr,
                                     nullptr, 0, 0),
              S_OK);
    {
        CComPtr<IFileSinkFilter> fileSink;
        ASSERT_EQ(imageSink.QueryInterface(&fileSink), S_OK);
        // The name must be set before the trigger, because the sink drops a still that arrives
        // while it has none.
        ASSERT_EQ(fileSink->SetFileName(u"\\Camglimpse0.jpg", nullptr), S_OK);
    }
    CComPtr<IUnknown> captureUnknown;
    ASSERT_EQ(capture.QueryInterface(&captureUnknown), S_OK);
    CComPtr<IPin> stillPin;
    // FALSE accepts a pin that is already connected, as the still pin is since RenderStream.
    ASSERT_EQ(builder->FindPin(captureUnknown, PINDIR_OUTPUT, &PIN_CATEGORY_STILL, &MEDIATYPE_Video,
                               FALSE, 0, &stillPin),
              S_OK);
    CComPtr<IAMVideoControl> videoControl;
    ASSERT_EQ(capture.QueryInterface(&videoControl), S_OK);
    // Read before the trigger to give a lower bound: with 7 frames received, a drawn still
    // numbered 6 is too old and 7 passes.
    GetRendererStatistics(renderer, &stats);
    const std::uint64_t receivedBeforeTrigger = stats.framesReceived;
    ASSERT_EQ(videoControl->SetMode(stillPin, VideoControlFlag_Trigger), S_OK);
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = MAXLONGLONG;
    // The null filter addresses the capture filters of the graph as a whole; the stop time is the
    // largest there is, so the preview keeps running.
    ASSERT_EQ(builder->ControlStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, nullptr, &start,
                                     &stop, 1, 2),
              S_OK);
    videoControl.Release();
    stillPin.Release();
    captureUnknown.Release();

    // The still arrives as an event, posted to the preview window too.
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    std::u16string written;
    for (;;) {
        // Other events, such as those of starting, are read and freed until the still's own turns
        // up; each wait lasts at most 20 seconds.
        ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 20000), S_OK) << "no still event";
        // Copied now, since FreeEventParams frees the string p1 points to.
        if (code == EC_STILL_IMAGE_WRITTEN) written = reinterpret_cast<BSTR>(p1);
        const bool failed = code == EC_STILL_IMAGE_FAILED;
        events->FreeEventParams(code, p1, p2);
        ASSERT_FALSE(failed);
        if (!written.empty()) break;
    }
    EXPECT_EQ(written, u"\\Camglimpse0.jpg");
    // GetEvent does not take the posted messages off the thread's queue, so they are still there
    // to be counted.
    ASSERT_TRUE(PumpUntil([&] { return m_graphEventMessages >= 3; }))
        << "started, started, written";

    // Shutdown, in the application's order.
    control->Stop();
    capture.Release();
    control.Release();
    events.Release();
    builder.Release();
    renderer.Release();
    // Detach hands over the pointer without releasing it, so the count Release returns can be
    // checked. Control, events and builder had to go first, or it would not be zero.
    EXPECT_EQ(graph.Detach()->Release(), 0u);
    EXPECT_FALSE(IsWindow(video)) << "the renderer went with the graph, and its window with it";
    // The sink outlived the graph through this reference alone.
    EXPECT_EQ(imageSink.Detach()->Release(), 0u);

    // The file holds the frame that came after the trigger.
    const images::Image still = images::DecodeJpegFile(m_root + "/Camglimpse0.jpg", 4);
    ASSERT_NE(still.width, 0) << "a complete JPEG";
    EXPECT_EQ(still.width, 160);
    EXPECT_EQ(still.height, 120);
    std::uint32_t frameNumber = 0;
    ASSERT_TRUE(platform::camera::ReadFrameCode(still.pixels.data(), still.width, still.height,
                                                still.stride(), 4, frameNumber));
    // An encoded camera's frames loop, so only a drawn one's number tells its place.
    if (std::string(GetParam()) == "bgra") {
        EXPECT_GE(frameNumber, receivedBeforeTrigger) << "a frame from before the trigger";
    }
    // The still has the pattern's colours, whatever the camera's encoding.
    platform::camera::TestPattern reference(160, 120);
    // Drawing the number read from the still gives the picture to compare, even where an encoded
    // camera's frames loop.
    const std::uint8_t* want = reference.Render(frameNumber);
    double difference = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x)
            for (int c = 0; c < 3; ++c)
                difference +=
                    std::abs(int(still.pixels[std::size_t(y) * still.stride() + x * 4 + c]) -
                             int(want[(y * 160 + x) * 4 + c]));
    // Over 57,600 samples this allows a total difference of 345,600, room for the losses of JPEG
    // and of the camera's encoding.
    EXPECT_LE(difference / (160 * 120 * 3), 6.0) << "the mean difference per channel";
    // Also shows that no temporary file stayed beside the still.
    EXPECT_EQ(RootFiles(), (std::vector<std::string>{"Camglimpse0.jpg"}));
}

INSTANTIATE_TEST_SUITE_P(PatternFormats, Pipeline, testing::Values("bgra", "mjpeg", "yuyv", "nv12"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace mediatest
