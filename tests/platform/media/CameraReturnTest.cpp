// A V4L2 camera that goes away and comes back while the graph runs: said once each way, the
// capture filter opens it again by itself, and frames flow again. Runs the real driver against
// the scripted device.
#include <gtest/gtest.h>

#include <thread>

#include "FakeVideoDevice.h"
#include "MediaTestSupport.h"
#include "platform/media/camera/Testing.h"
#include "platform/media/camera/v4l2/V4l2Camera.h"

namespace mediatest {
namespace {

class CameraReturn : public MediaTest {
protected:
    void SetUp() override {
        MediaTest::SetUp();
        // The real way in: the device manager lists the scripted node as CAM1: (and the test
        // pattern as CAM2:), the V4L2 driver opens it.
        SetCameraOpenerForTesting(nullptr);
        platform::camera::ClearCameraListForTesting();
        fake::Node n;
        n.path = "/dev/video0";
        n.card = "Fake Camera";
        n.pixelFormats = {V4L2_PIX_FMT_BGR24};
        n.sizes = {{64, 48, {30}}};
        m_io.AddNode(n);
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
        EXPECT_EQ(m_graph.Detach()->Release(), 0u);
        EXPECT_EQ(m_capture.Detach()->Release(), 0u);
        EXPECT_EQ(m_preview->Release(), 0u);
        EXPECT_EQ(m_io.openFds(), 0) << "a node was left open";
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
    // Waits until the filter has looked for the camera `count` more times.
    void WaitForSearches(int count) {
        const int target = m_io.listings() + count;
        const auto give_up = std::chrono::steady_clock::now() + kPatience;
        while (m_io.listings() < target && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_GE(m_io.listings(), target) << "the filter stopped looking";
    }

    fake::FakeVideoDevice m_io;
    CComPtr<IGraphBuilder> m_graph;
    CComPtr<IMediaControl> m_control;
    CComPtr<IMediaEventEx> m_events;
    CComPtr<IBaseFilter> m_capture;
    RecordingSink* m_preview = nullptr;
};

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(CameraReturn, UnpluggedAndPluggedInAgainTheCameraStreamsAgainByItself) {
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(m_control->Run(), S_OK);
    m_io.PushFrames(3);
    ASSERT_TRUE(m_preview->WaitFor(3));

    m_io.Unplug();
    EXPECT_EQ(NextDeviceEvent(), 0);
    // While it is away the filter keeps trying, without saying so again; CAM1: is now the test
    // pattern, which is not the camera that was lost.
    WaitForSearches(2);
    const int dequeuedBefore = m_io.dequeues();
    EXPECT_EQ(m_preview->Sequences().size(), 3u) << "nothing is shown while the camera is away";

    m_io.Replug();
    m_io.PushFrames(4, 50);
    EXPECT_EQ(NextDeviceEvent(), 1);
    ASSERT_TRUE(m_preview->WaitFor(7)) << "no frames after the camera came back";
    EXPECT_EQ(m_io.dequeues(), dequeuedBefore + 4) << "the frames came from the camera itself";
    EXPECT_EQ(m_preview->Sequences().back(), 3u) << "a fresh stream counts from 0";

    ASSERT_EQ(m_control->Stop(), S_OK);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Count(said, "camera \"Fake Camera\" was lost"), 1u) << said;
    EXPECT_EQ(Count(said, "camera \"Fake Camera\" is back"), 1u) << said;
    EXPECT_EQ(Count(said, "\n"), 2u) << said;
}

TEST_F(CameraReturn, AStreamThatKeepsFailingIsSaidOnceAndStartedAgain) {
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(m_control->Run(), S_OK);
    m_io.PushFrames(2);
    ASSERT_TRUE(m_preview->WaitFor(2));
    // The device stays, but its stream fails for good (a fatal driver error): the frames
    // queued behind the failures are for the stream that is started again.
    for (int i = 0; i < platform::camera::V4l2Camera::kMaxErrorsInRow; ++i)
        m_io.Push({fake::Event::DqbufErrno, EIO});
    m_io.PushFrames(3, 20);
    EXPECT_EQ(NextDeviceEvent(), 0);
    EXPECT_EQ(NextDeviceEvent(), 1);
    ASSERT_TRUE(m_preview->WaitFor(5)) << "no frames after the stream was started again";
    ASSERT_EQ(m_control->Stop(), S_OK);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Count(said, "camera \"Fake Camera\" stopped streaming"), 1u) << said;
    EXPECT_EQ(Count(said, "camera \"Fake Camera\" is back"), 1u) << said;
    EXPECT_EQ(Count(said, "\n"), 2u) << said;
}

TEST_F(CameraReturn, StopWhileTheCameraIsAwayEndsTheWait) {
    ASSERT_EQ(m_control->Run(), S_OK);
    m_io.PushFrames(1);
    ASSERT_TRUE(m_preview->WaitFor(1));
    ::testing::internal::CaptureStderr();
    m_io.Unplug();
    EXPECT_EQ(NextDeviceEvent(), 0);
    // The streaming thread is waiting to try again; Stop wakes it (a hang here fails the test
    // by its timeout).
    ASSERT_EQ(m_control->Stop(), S_OK);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Count(said, "was lost"), 1u) << said;
    EXPECT_EQ(Count(said, "is back"), 0u) << said;
}

}  // namespace
}  // namespace mediatest
