// Both camera drivers deliver frame after frame without allocating: counted by the counting
// allocator linked into this test binary.
#include <gtest/gtest.h>

#include <atomic>

#include "CountingAllocator.h"
#include "FakeVideoDevice.h"
#include "platform/media/camera/testpattern/TestPatternCamera.h"
#include "platform/media/camera/v4l2/V4l2Camera.h"

using testing_support::g_allocations;
using testing_support::g_counting;

namespace {

using namespace platform::camera;

// Counts the allocations made by `frames` calls of NextFrame after a few to settle in.
template <class Prepare>
long AllocationsForFrames(Camera& cam, int frames, Prepare prepare) {
    Frame f;
    for (int i = 0; i < 3; ++i) {
        prepare();
        EXPECT_EQ(cam.NextFrame(f), S_OK);
    }
    long before = g_allocations.load();
    for (int i = 0; i < frames; ++i) {
        prepare();
        g_counting = true;
        HRESULT hr = cam.NextFrame(f);
        g_counting = false;
        EXPECT_EQ(hr, S_OK);
    }
    return g_allocations.load() - before;
}

TEST(FrameAllocations, TestPatternAllocatesNothingPerFrame) {
    TestPatternCamera cam(Format{640, 480, 240});
    ASSERT_EQ(cam.Start(cam.Formats()[0]), S_OK);
    EXPECT_EQ(AllocationsForFrames(cam, 30, [] {}), 0);
    cam.Stop();
}

TEST(FrameAllocations, TheTestPatternInACamerasOwnFormatAllocatesNothingPerFrame) {
    for (PatternFormat format : {PatternFormat::Mjpeg, PatternFormat::Yuyv, PatternFormat::Nv12})
        for (bool own : {false, true}) {
            SCOPED_TRACE(testing::Message() << int(format) << (own ? " own encoding" : " BGRA"));
            TestPatternCamera cam(Format{320, 240, 240}, format);
            cam.DeliverOwnEncoding(own);
            ASSERT_EQ(cam.Start(cam.Formats()[0]), S_OK);
            EXPECT_EQ(AllocationsForFrames(cam, 30, [] {}), 0);
            cam.Stop();
        }
}

// Converting each frame whole, or handing out its buffer in the camera's own encoding.
TEST(FrameAllocations, V4l2AllocatesNothingPerFrame) {
    for (bool own : {false, true}) {
        SCOPED_TRACE(own ? "own encoding" : "BGRA");
        fake::FakeVideoDevice io;
        fake::Node n;
        n.path = "/dev/video0";
        io.AddNode(n);
        std::unique_ptr<Camera> cam;
        ASSERT_EQ(V4l2Camera::Open(n.path, cam), S_OK);
        cam->DeliverOwnEncoding(own);
        ASSERT_EQ(cam->Start(cam->Formats()[0]), S_OK);
        // The script grows outside the counted calls.
        EXPECT_EQ(AllocationsForFrames(*cam, 30, [&] { io.PushFrames(1); }), 0);
        cam.reset();
    }
}

TEST(FrameAllocations, TheCounterSeesAllocations) {
    g_counting = true;
    auto* p = new int(5);
    g_counting = false;
    delete p;
    EXPECT_GE(g_allocations.load(), 1);
}

}  // namespace
