// The numbered camera list from the driver table and the setting, and opening its cameras by
// legacy name and by identity.
#include <gtest/gtest.h>

#include <memory>

#include "FakeCameraNodes.h"
#include "ScopedEnv.h"
#include "platform/core/Trace.h"
#include "platform/media/camera/Cameras.h"
#include "platform/media/camera/Testing.h"
#include "platform/media/camera/testpattern/TestPatternCamera.h"

using namespace platform::camera;

namespace {

using testing_support::ScopedEnv;

using CameraListTest = FakeCameraNodes;

// With the fixture's nodes the list is the front camera, the back camera and then the test
// pattern, so CAM2 exercises the v4l2 driver and CAM3 the test pattern. Opening by name also fills
// in the identity that the later open relies on.
TEST_F(CameraListTest, OpenCameraReachesTheDriverThatListedTheDevice) {
    std::unique_ptr<Camera> back;
    CameraIdentity identity;
    ASSERT_EQ(OpenCamera(u"CAM2:", back, identity), S_OK);
    ASSERT_TRUE(back);
    EXPECT_EQ(identity.deviceName, u"Back Camera");
    EXPECT_EQ(identity.driver, "v4l2");
    std::unique_ptr<Camera> pattern;
    ASSERT_EQ(OpenCamera(u"CAM3:", pattern), S_OK);
    EXPECT_EQ(pattern->Formats().front(), (Format{640, 480, 30}))
        << "the test pattern comes after the nodes";
    // The pointer starts out holding a camera, so finding it null afterwards proves that a failed
    // open clears its output and does not just leave it alone.
    std::unique_ptr<Camera> missing = std::make_unique<TestPatternCamera>();
    EXPECT_EQ(OpenCamera(u"CAM4:", missing), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(missing);
    // By identity, wherever the camera sits now.
    back.reset();
    // The identity filled in by the CAM2 open is all that is passed here; no legacy name takes
    // part.
    std::unique_ptr<Camera> again;
    EXPECT_EQ(OpenCamera(identity, again), S_OK);
    EXPECT_TRUE(again);
    EXPECT_EQ(OpenCamera(CameraIdentity{u"Nobody", "v4l2"}, again),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

// The numbers follow the drivers the setting leaves in. With the test pattern alone it moves from
// CAM3 up to CAM1 and CAM2 names nothing; with "none" even CAM1 is not found.
TEST_F(CameraListTest, OpenCameraFollowsTheSelectedDrivers) {
    {
        ScopedEnv cams("CAMGLIMPSE_CAMERAS", "testpattern");
        std::unique_ptr<Camera> cam;
        ASSERT_EQ(OpenCamera(u"CAM1:", cam), S_OK);
        ASSERT_TRUE(cam);
        EXPECT_EQ(cam->Formats()[0], (Format{640, 480, 30}));
        std::unique_ptr<Camera> none = std::make_unique<TestPatternCamera>();
        EXPECT_EQ(OpenCamera(u"CAM2:", none), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
        EXPECT_FALSE(none);
    }
    {
        ScopedEnv cams("CAMGLIMPSE_CAMERAS", "none");
        std::unique_ptr<Camera> cam;
        EXPECT_EQ(OpenCamera(u"CAM1:", cam), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
        EXPECT_FALSE(cam);
    }
    // A listed device whose driver nobody knows cannot be opened.
    SetCameraListForTesting({Device{u"CAM1:", u"Odd", "floppy", "", u""}});
    // The name is in the list this time, yet the result is the same file-not-found code as for a
    // name that is not listed.
    std::unique_ptr<Camera> cam;
    EXPECT_EQ(OpenCamera(u"CAM1:", cam), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

// The nodes are video0 and video3, but the legacy numbers run on without a gap: CAM1, CAM2, then
// CAM3 for the test pattern, which has no host path.
TEST_F(CameraListTest, ListsCaptureNodesInNodeOrderThenTheTestPattern) {
    std::vector<Device> cams = Cameras();
    ASSERT_EQ(cams.size(), 3u);
    EXPECT_EQ(cams[0].legacyName, u"CAM1:");
    EXPECT_EQ(cams[0].driver, "v4l2");
    EXPECT_EQ(cams[0].hostPath, "/dev/video0");
    EXPECT_EQ(cams[0].deviceName, u"Front Camera");
    EXPECT_EQ(cams[0].busName, u"usb-0000:00:14.0-1");
    EXPECT_EQ(cams[1].legacyName, u"CAM2:");
    EXPECT_EQ(cams[1].hostPath, "/dev/video3");
    EXPECT_EQ(cams[1].busName, u"platform:back");
    EXPECT_EQ(cams[2].legacyName, u"CAM3:");
    EXPECT_EQ(cams[2].driver, "testpattern");
    EXPECT_TRUE(cams[2].hostPath.empty());
    EXPECT_FALSE(cams[2].deviceName.empty());
}

// One bad word spoils the whole setting: an unknown name, an empty last entry, "none" mixed with a
// driver, or the wrong case all fall back to the full driver list, with a complaint. "none" by
// itself is valid and gives an empty list.
TEST_F(CameraListTest, TheSettingChoosesDrivers) {
    struct Case {
        const char* value;
        std::vector<std::string> drivers;
        bool complains;
    } cases[] = {
        {"none", {}, false},
        {"testpattern", {"testpattern"}, false},
        {"v4l2", {"v4l2", "v4l2"}, false},
        {"v4l2,testpattern", {"v4l2", "v4l2", "testpattern"}, false},
        // The table's order holds whatever order the setting names them in.
        {"testpattern,v4l2", {"v4l2", "v4l2", "testpattern"}, false},
        {"bogus", {"v4l2", "v4l2", "testpattern"}, true},
        {"v4l2,", {"v4l2", "v4l2", "testpattern"}, true},
        {"none,testpattern", {"v4l2", "v4l2", "testpattern"}, true},
        {"V4L2", {"v4l2", "v4l2", "testpattern"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ScopedEnv e("CAMGLIMPSE_CAMERAS", c.value);
        ::testing::internal::CaptureStderr();
        // Cases that complain follow one another, and each expects its own line. The capture
        // covers both SayBadSettings and Cameras, so the two together may print the complaint just
        // once.
        platform::trace::ForgetSaidForTesting();
        platform::trace::SayBadSettings();  // as the program starts
        std::vector<Device> cams = Cameras();
        std::string err = ::testing::internal::GetCapturedStderr();
        std::vector<std::string> drivers;
        for (std::size_t i = 0; i < cams.size(); ++i) {
            drivers.push_back(cams[i].driver);
            EXPECT_EQ(cams[i].legacyName, u"CAM" + std::u16string(1, char16_t(u'1' + i)) + u":");
        }
        EXPECT_EQ(drivers, c.drivers);
        if (c.complains) {
            EXPECT_NE(err.find("CAMGLIMPSE_CAMERAS"), std::string::npos) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        } else {
            EXPECT_EQ(err, "");
        }
    }
}

// Ten more nodes make twelve, and the test pattern would be the thirteenth. The list is cut at
// nine, so the test pattern, being last, drops out and CAM9 is a capture node.
TEST_F(CameraListTest, NumbersAtMostNineCameras) {
    for (int i = 4; i < 14; ++i) io.AddNode(CaptureNode("/dev/video" + std::to_string(i), "Extra"));
    std::vector<Device> cams = Cameras();
    ASSERT_EQ(cams.size(), 9u);
    EXPECT_EQ(cams.back().legacyName, u"CAM9:");
    EXPECT_EQ(cams.back().driver, "v4l2");
}

// Names match exactly, case included, so "cam1:" finds nothing although CAM1 is listed.
TEST_F(CameraListTest, FindCameraByLegacyName) {
    Device d;
    ASSERT_TRUE(FindCamera(u"CAM2:", d));
    EXPECT_EQ(d.hostPath, "/dev/video3");
    EXPECT_FALSE(FindCamera(u"CAM4:", d));
    EXPECT_FALSE(FindCamera(u"cam1:", d));
}

// The host's own cameras, whatever this machine has: those of a PipeWire daemon first, then
// capture nodes, the test pattern last.
TEST(HostDevices, TheTestPatternComesAfterTheHostsCameras) {
    ClearCameraListForTesting();
    testing_support::ScopedEnv cameras("CAMGLIMPSE_CAMERAS", nullptr);
    std::vector<Device> cams = Cameras();
    ASSERT_FALSE(cams.empty());
    EXPECT_EQ(cams.back().driver, "testpattern");
    // Stops before the last entry, which is the test pattern. A pipewire entry must be first or
    // follow another one, which makes them an unbroken run at the front.
    for (std::size_t i = 0; i + 1 < cams.size(); ++i) {
        if (cams[i].driver == "pipewire") {
            EXPECT_TRUE(i == 0 || cams[i - 1].driver == "pipewire") << i;
            continue;
        }
        EXPECT_EQ(cams[i].driver, "v4l2");
        EXPECT_EQ(cams[i].hostPath.rfind("/dev/video", 0), 0u) << cams[i].hostPath;
    }
}

}  // namespace
