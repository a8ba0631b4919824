// A PipeWire camera in the running graph whose node goes away and is published again: said once
// each way, and the preview comes back by itself, from the camera itself. Runs the real driver
// against a daemon of the test's own.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "MediaTestSupport.h"
#include "PipeWireSession.h"
#include "platform/core/Trace.h"
#include "platform/media/camera/Cameras.h"
#include "platform/media/camera/Testing.h"

namespace mediatest {
namespace {

using testing_support::PipeWireSession;

constexpr const char* kSource =
    "videotestsrc is-live=true pattern=smpte ! "
    "video/x-raw,format=YUY2,width=160,height=120,framerate=30/1";

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class PipeWireReturn : public MediaTest {
protected:
    void SetUp() override {
        MediaTest::SetUp();
        const std::string missing = PipeWireSession::Missing();
        if (!missing.empty()) GTEST_SKIP() << missing;
        m_session = std::make_unique<PipeWireSession>();
        const std::string failed = m_session->Start();
        if (!failed.empty()) GTEST_SKIP() << failed;
        // The real way in: the device manager lists the node as CAM1:, the driver opens it.
        m_cameras = std::make_unique<testing_support::ScopedEnv>("CAMGLIMPSE_CAMERAS", "pipewire");
        SetCameraOpenerForTesting(nullptr);
        platform::camera::ClearCameraListForTesting();
        m_publisher = m_session->Publish(kSource, "Returning");
        ASSERT_TRUE(testing_support::WaitUntil(
            [] {
                platform::camera::Device d;
                return platform::camera::FindCamera(u"CAM1:", d) && d.driver == "pipewire";
            },
            kPatience));
        ASSERT_EQ(m_graph.CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        ASSERT_EQ(m_graph.QueryInterface(&m_control), S_OK);
        ASSERT_EQ(m_graph.QueryInterface(&m_events), S_OK);
        ASSERT_EQ(m_capture.CoCreateInstance(CLSID_VideoCapture, nullptr, CLSCTX_INPROC_SERVER),
                  S_OK);
        CComPtr<IPersistPropertyBag> persist;
        ASSERT_EQ(m_capture.QueryInterface(&persist), S_OK);
        OneStringBag bag(u"VCapName", u"CAM1:");
        ASSERT_EQ(persist->Load(&bag, nullptr), S_OK);
        m_preview = new RecordingSink();
        ASSERT_EQ(m_graph->AddFilter(m_capture, u"Capture"), S_OK);
        ASSERT_EQ(m_graph->AddFilter(m_preview, u"Preview"), S_OK);
        CComPtr<IEnumPins> pins;
        ASSERT_EQ(m_capture->EnumPins(&pins), S_OK);
        CComPtr<IPin> capturePin;
        ASSERT_EQ(pins->Next(1, &capturePin, nullptr), S_OK);
        ASSERT_EQ(m_graph->ConnectDirect(capturePin, m_preview->Input(), nullptr), S_OK);
    }
    void TearDown() override {
        if (m_control) m_control->Stop();
        m_control.Release();
        m_events.Release();
        if (m_graph) {
            EXPECT_EQ(m_graph.Detach()->Release(), 0u);
        }
        if (m_capture) {
            EXPECT_EQ(m_capture.Detach()->Release(), 0u);
        }
        if (m_preview) {
            EXPECT_EQ(m_preview->Release(), 0u);
        }
        m_session.reset();
        m_cameras.reset();
        MediaTest::TearDown();
    }

    // Waits for the next device-lost event and gives its second parameter (0 gone, 1 back).
    LONG_PTR NextDeviceEvent() {
        LONG code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        for (;;) {
            if (m_events->GetEvent(&code, &p1, &p2, 20000) != S_OK) {
                ADD_FAILURE() << "no device event";
                return -1;
            }
            m_events->FreeEventParams(code, p1, p2);
            if (code == EC_DEVICE_LOST) return p2;
        }
    }

    std::unique_ptr<PipeWireSession> m_session;
    std::unique_ptr<testing_support::ScopedEnv> m_cameras;
    pid_t m_publisher = -1;
    CComPtr<IGraphBuilder> m_graph;
    CComPtr<IMediaControl> m_control;
    CComPtr<IMediaEventEx> m_events;
    CComPtr<IBaseFilter> m_capture;
    RecordingSink* m_preview = nullptr;
};

TEST_F(PipeWireReturn, ANodePublishedAgainIsShownAgainByItself) {
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(m_control->Run(), S_OK);
    ASSERT_TRUE(m_preview->WaitFor(3));

    m_session->End(m_publisher);
    EXPECT_EQ(NextDeviceEvent(), 0);
    const std::size_t away = m_preview->Sequences().size();

    m_publisher = m_session->Publish(kSource, "Returning");
    EXPECT_EQ(NextDeviceEvent(), 1);
    ASSERT_TRUE(m_preview->WaitFor(away + 3)) << "no frames after the node came back";
    EXPECT_LT(m_preview->Sequences().back(), 10u) << "a fresh stream counts from 0";

    ASSERT_EQ(m_control->Stop(), S_OK);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Count(said, "camera \"Returning\" was lost"), 1u) << said;
    EXPECT_EQ(Count(said, "camera \"Returning\" is back"), 1u) << said;
    EXPECT_EQ(Count(said, "\n"), 2u) << said;
}

// The program that publishes the node stops (a stopped process, as a hung one): the stall is
// said once, not as a loss, a Capture meanwhile is said not kept, and Stop ends the wait. (What
// comes after is not looked at here: GStreamer's live source, once held up, does not reliably
// send again; the return after a stall is the capture filter's, shown with the V4L2 driver.)
TEST_F(PipeWireReturn, ANodeThatStopsDeliveringIsSaidStalledOnce) {
    // What is said, read from the trace, which carries each line written on stderr.
    const std::string trace = m_root + "-trace.jsonl";
    platform::trace::SetTraceDestination(trace);
    auto said = [&] {
        std::ifstream in(trace);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    auto waitSaid = [&](const std::string& what) {
        return testing_support::WaitUntil([&] { return Count(said(), what) > 0; }, kPatience);
    };
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(m_control->Run(), S_OK);
    ASSERT_TRUE(m_preview->WaitFor(3));
    ASSERT_EQ(::kill(m_publisher, SIGSTOP), 0);
    EXPECT_TRUE(waitSaid("has sent no frames"));
    CComPtr<IAMVideoControl> video;
    ASSERT_EQ(m_capture.QueryInterface(&video), S_OK);
    CComPtr<IEnumPins> pins;
    ASSERT_EQ(m_capture->EnumPins(&pins), S_OK);
    CComPtr<IPin> capture, still;
    ASSERT_EQ(pins->Next(1, &capture, nullptr), S_OK);
    ASSERT_EQ(pins->Next(1, &still, nullptr), S_OK);
    // Refused, as no still can come, and said as soon as it is asked for, without waiting for a
    // frame.
    EXPECT_EQ(video->SetMode(still, VideoControlFlag_Trigger), HRESULT_FROM_WIN32(ERROR_NOT_READY));
    EXPECT_TRUE(waitSaid("a still asked for was not kept"));
    ASSERT_EQ(m_control->Stop(), S_OK);
    ASSERT_EQ(::kill(m_publisher, SIGCONT), 0);
    const std::string all = said();
    const std::string err = ::testing::internal::GetCapturedStderr();
    platform::trace::SetTraceDestination("");
    std::remove(trace.c_str());
    EXPECT_EQ(Count(all, "\"camera-stalled\""), 1u) << all;
    EXPECT_EQ(Count(err, "camera \"Returning\" has sent no frames for 2 s"), 1u) << err;
    EXPECT_EQ(Count(err, "a still asked for was not kept: the camera is not delivering frames"), 1u)
        << err;
    EXPECT_EQ(Count(err, "was lost"), 0u) << err;
}

}  // namespace
}  // namespace mediatest
