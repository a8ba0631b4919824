// A V4L2 camera that goes away and comes back while the graph runs, that cannot start at first,
// or that stops delivering: each said once, the capture filter opens or starts it again by
// itself, frames flow again, and no still is taken from a frame after the trouble. Runs the
// real driver against the scripted device.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

#include "FakeVideoDevice.h"
#include "MediaTestSupport.h"
#include "WaitUntil.h"
#include "platform/core/Trace.h"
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

    // Asks for a still, as the application's Capture does: S_OK when one is coming.
    HRESULT Capture() {
        CComPtr<IAMVideoControl> video;
        EXPECT_EQ(m_capture.QueryInterface(&video), S_OK);
        return video ? video->SetMode(StillPin(), VideoControlFlag_Trigger) : E_NOINTERFACE;
    }
    IPin* StillPin() {
        CComPtr<IEnumPins> pins;
        EXPECT_EQ(m_capture->EnumPins(&pins), S_OK);
        CComPtr<IPin> capture, still;
        EXPECT_EQ(pins->Next(1, &capture, nullptr), S_OK);
        EXPECT_EQ(pins->Next(1, &still, nullptr), S_OK);
        return still;  // the filter keeps its pins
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

// What the filter says, read from the trace, which carries each line it writes on stderr.
class CameraTrouble : public CameraReturn {
protected:
    void SetUp() override {
        CameraReturn::SetUp();
        m_trace = m_root + "-trace.jsonl";
        platform::trace::SetTraceDestination(m_trace);
        m_stills = new RecordingSink();
        ASSERT_EQ(m_graph->AddFilter(m_stills, u"Stills"), S_OK);
        ASSERT_EQ(m_graph->ConnectDirect(StillPin(), m_stills->Input(), nullptr), S_OK);
    }
    void TearDown() override {
        if (m_control) m_control->Stop();
        platform::trace::SetTraceDestination("");
        std::remove(m_trace.c_str());
        m_graph->RemoveFilter(m_stills);
        EXPECT_EQ(m_stills->Release(), 0u);
        CameraReturn::TearDown();
    }
    // The texts of the diagnostics of this kind said so far.
    std::vector<std::string> Said(const std::string& kind) {
        std::vector<std::string> texts;
        std::ifstream in(m_trace);
        const std::string tag = "\"kind\":\"" + kind + "\",\"text\":\"";
        for (std::string line; std::getline(in, line);) {
            const auto at = line.find(tag);
            if (at == std::string::npos) continue;
            const auto from = at + tag.size();
            std::string text = line.substr(from, line.rfind('"') - from);
            for (auto q = text.find("\\\""); q != std::string::npos; q = text.find("\\\"", q))
                text.erase(q, 1);
            texts.push_back(text);
        }
        return texts;
    }
    // The next case starts afresh: nothing said, no frame seen.
    void Forget() {
        platform::trace::SetTraceDestination("");
        std::remove(m_trace.c_str());
        platform::trace::SetTraceDestination(m_trace);
        m_preview->Clear();
        m_stills->Clear();
    }
    bool WaitSaid(const std::string& kind, std::size_t count = 1) {
        return testing_support::WaitUntil(
            [&] { return Said(kind).size() >= count; },
            std::chrono::duration_cast<std::chrono::milliseconds>(kPatience));
    }

    std::string m_trace;
    RecordingSink* m_stills = nullptr;
};

// A camera another program streams, or that is unplugged when the graph starts: the graph runs
// all the same, the failure is said once with what failed, a Capture meanwhile fails and is said
// not kept at once, and when the camera can start it does, by itself.
TEST_F(CameraTrouble, ACameraThatCannotStartYetIsStartedWhenItCan) {
    struct Case {
        const char* name;
        std::function<void()> hold, release;
        const char* said;
        const char* notKept;
    } cases[] = {
        {"busy", [&] { m_io.ChangeNode(0, [](fake::Node& n) { n.sFmtErrno = EBUSY; }); },
         [&] { m_io.ChangeNode(0, [](fake::Node& n) { n.sFmtErrno = 0; }); },
         "camera \"Fake Camera\" could not start (the device is in use by another program "
         "(VIDIOC_S_FMT: Device or resource busy)); it is started as soon as it can be",
         "a still asked for was not kept: the camera is in use by another program"},
        {"unplugged", [&] { m_io.Unplug(); }, [&] { m_io.Replug(); },
         "camera \"Fake Camera\" could not start (VIDIOC_S_FMT failed: No such device); it is "
         "started as soon as it can be",
         "a still asked for was not kept: the camera is away"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.hold();
        ASSERT_EQ(m_control->Run(), S_OK);
        EXPECT_EQ(Said("camera-not-started"), std::vector<std::string>{c.said});
        EXPECT_EQ(Capture(), HRESULT_FROM_WIN32(ERROR_NOT_READY));
        EXPECT_EQ(Said("stills-lost"), std::vector<std::string>{c.notKept});
        WaitForSearches(2);  // it keeps trying, without a word
        c.release();
        m_io.PushFrames(3);
        ASSERT_TRUE(m_preview->WaitFor(3)) << "no frames once the camera could start";
        ASSERT_TRUE(WaitSaid("camera-started"));
        EXPECT_EQ(Said("camera-started"),
                  std::vector<std::string>{"camera \"Fake Camera\" has started"});
        EXPECT_TRUE(m_stills->Sequences().empty()) << "the Capture before the start was kept";
        EXPECT_EQ(Capture(), S_OK);
        m_io.PushFrames(1);
        EXPECT_TRUE(m_stills->WaitFor(1)) << "Capture works once the camera has started";
        ASSERT_EQ(m_control->Stop(), S_OK);
        EXPECT_EQ(Said("camera-not-started").size(), 1u);
        EXPECT_EQ(Said("stills-lost").size(), 1u);
        EXPECT_TRUE(Said("camera-lost").empty() && Said("camera-back").empty());
        Forget();
    }
}

// A camera whose driver refuses to start it (no waiting mends that) fails the graph's Run, so
// that the application shows its message: said once with what failed, no stream, no retry, and
// a Capture fails. Once the driver lets it, the graph runs.
TEST_F(CameraTrouble, ACameraWhoseDriverRefusesTheStartFailsTheRun) {
    struct Case {
        const char* name;
        int fake::Node::*call;
        int err;
        const char* said;
    } cases[] = {
        {"stream refused", &fake::Node::streamonErrno, EINVAL,
         "camera \"Fake Camera\" could not start (VIDIOC_STREAMON failed: Invalid argument)"},
        {"no buffers", &fake::Node::reqbufsErrno, ENOMEM,
         "camera \"Fake Camera\" could not start (VIDIOC_REQBUFS failed: Cannot allocate "
         "memory)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_io.ChangeNode(0, [&](fake::Node& n) {
            n.*c.call = c.err;
            n.failures = 1;
        });
        const HRESULT run = m_control->Run();
        EXPECT_TRUE(FAILED(run)) << std::hex << run;
        EXPECT_EQ(Said("camera-not-started"), std::vector<std::string>{c.said});
        OAFilterState state = State_Running;
        EXPECT_EQ(m_control->GetState(0, &state), S_OK);
        EXPECT_EQ(state, State_Stopped);
        EXPECT_EQ(Capture(), HRESULT_FROM_WIN32(ERROR_NOT_READY));
        EXPECT_EQ(Said("stills-lost"),
                  std::vector<std::string>{"a still asked for was not kept: the camera is not "
                                           "running"});
        EXPECT_FALSE(m_io.streaming());
        // The driver's one failure is spent: the graph runs now, on the camera still open.
        ASSERT_EQ(m_control->Run(), S_OK);
        m_io.PushFrames(2);
        ASSERT_TRUE(m_preview->WaitFor(2));
        EXPECT_EQ(Capture(), S_OK);
        m_io.PushFrames(1);
        EXPECT_TRUE(m_stills->WaitFor(1));
        ASSERT_EQ(m_control->Stop(), S_OK);
        EXPECT_EQ(Said("camera-not-started").size(), 1u);
        EXPECT_TRUE(Said("camera-started").empty()) << "no retry in the background";
        Forget();
    }
}

// A camera that delivers nothing whole for 2 s (nothing at all, or only frames it marks as
// damaged) is said to have stalled, once; the stills asked for before and during it are said
// not kept, none is taken from a frame after it, and its recovery is said once.
TEST_F(CameraTrouble, AStallIsSaidOnceAndSoIsTheRecovery) {
    struct Case {
        const char* name;
        int damaged;  // frames marked as errors after the good ones
        const char* said;
    } cases[] = {
        {"no frames", 0, "camera \"Fake Camera\" has sent no frames for 2 s"},
        {"only damaged frames", 5, "camera \"Fake Camera\" has sent only damaged frames for 2 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(m_control->Run(), S_OK);
        m_io.PushFrames(2);
        ASSERT_TRUE(m_preview->WaitFor(2));
        for (int i = 0; i < c.damaged; ++i) m_io.Push({fake::Event::Frame, 0, V4L2_BUF_FLAG_ERROR});
        EXPECT_EQ(Capture(), S_OK);  // pending when the camera stalls
        ASSERT_TRUE(WaitSaid("camera-stalled"));
        EXPECT_EQ(Said("camera-stalled"), std::vector<std::string>{c.said});
        ASSERT_TRUE(WaitSaid("stills-lost"));                       // said just after the stall
        EXPECT_EQ(Capture(), HRESULT_FROM_WIN32(ERROR_NOT_READY));  // during the stall
        EXPECT_EQ(Said("stills-lost"),
                  (std::vector<std::string>{
                      "1 still asked for was not kept: the camera is not delivering frames",
                      "a still asked for was not kept: the camera is not delivering frames"}));
        m_io.PushFrames(3, 40);
        ASSERT_TRUE(m_preview->WaitFor(5));
        ASSERT_TRUE(WaitSaid("camera-delivering"));
        EXPECT_EQ(Said("camera-delivering"),
                  std::vector<std::string>{"camera \"Fake Camera\" delivers frames again"});
        EXPECT_TRUE(m_stills->Sequences().empty()) << "a still was taken from a later frame";
        EXPECT_EQ(Capture(), S_OK);
        m_io.PushFrames(1);
        EXPECT_TRUE(m_stills->WaitFor(1)) << "Capture works again";
        ASSERT_EQ(m_control->Stop(), S_OK);
        EXPECT_EQ(Said("camera-stalled").size(), 1u);
        EXPECT_EQ(Said("camera-delivering").size(), 1u);
        EXPECT_EQ(Said("stills-lost").size(), 2u);
        Forget();
    }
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
