// The numbered camera list from the driver table and the setting, opening its cameras, and the
// device manager's first-device search over the device-information record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "FakeVideoDevice.h"
#include "ScopedEnv.h"
#include "platform/core/Core.h"
#include "platform/devices/DeviceManager.h"
#include "platform/devices/Testing.h"
#include "platform/media/camera/Cameras.h"
#include "platform/media/camera/Testing.h"
#include "platform/media/camera/testpattern/TestPatternCamera.h"

using namespace platform::devices;
using namespace platform::camera;

namespace {

using testing_support::ScopedEnv;

fake::Node CaptureNode(const std::string& path, const std::string& card) {
    fake::Node n;
    n.path = path;
    n.card = card;
    return n;
}

// Every test runs against fake video nodes: two cameras, a metadata node between them and a
// node nobody may open.
class DeviceManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearCameraListForTesting();
        SetSearchOverrideForTesting({});
        ResetClosedHandlesForTesting();
        io.AddNode(CaptureNode("/dev/video0", "Front Camera"));
        fake::Node meta = CaptureNode("/dev/video1", "Front Camera");
        meta.caps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
        io.AddNode(meta);
        fake::Node locked = CaptureNode("/dev/video2", "Locked");
        locked.openErrno = EACCES;
        io.AddNode(locked);
        fake::Node back = CaptureNode("/dev/video3", "Back Camera");
        back.bus = "platform:back";
        io.AddNode(back);
    }
    void TearDown() override {
        ClearCameraListForTesting();
        SetSearchOverrideForTesting({});
        EXPECT_EQ(io.openFds(), 0) << "enumeration left a node open";
    }

    static DEVMGR_DEVICE_INFORMATION Record() {
        DEVMGR_DEVICE_INFORMATION di;
        std::memset(static_cast<void*>(&di), 0, sizeof di);
        di.dwSize = sizeof di;
        return di;
    }

    fake::FakeVideoDevice io;
    ScopedEnv env{"CAMGLIMPSE_CAMERAS", nullptr};
};

TEST_F(DeviceManagerTest, OpenCameraReachesTheDriverThatListedTheDevice) {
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
    std::unique_ptr<Camera> missing = std::make_unique<TestPatternCamera>();
    EXPECT_EQ(OpenCamera(u"CAM4:", missing), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(missing);
    // By identity, wherever the camera sits now.
    back.reset();
    std::unique_ptr<Camera> again;
    EXPECT_EQ(OpenCamera(identity, again), S_OK);
    EXPECT_TRUE(again);
    EXPECT_EQ(OpenCamera(CameraIdentity{u"Nobody", "v4l2"}, again),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_F(DeviceManagerTest, OpenCameraFollowsTheSelectedDrivers) {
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
    std::unique_ptr<Camera> cam;
    EXPECT_EQ(OpenCamera(u"CAM1:", cam), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_F(DeviceManagerTest, ListsCaptureNodesInNodeOrderThenTheTestPattern) {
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

TEST_F(DeviceManagerTest, TheSettingChoosesDrivers) {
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

TEST_F(DeviceManagerTest, NumbersAtMostNineCameras) {
    for (int i = 4; i < 14; ++i) io.AddNode(CaptureNode("/dev/video" + std::to_string(i), "Extra"));
    std::vector<Device> cams = Cameras();
    ASSERT_EQ(cams.size(), 9u);
    EXPECT_EQ(cams.back().legacyName, u"CAM9:");
    EXPECT_EQ(cams.back().driver, "v4l2");
}

TEST_F(DeviceManagerTest, FindCameraByLegacyName) {
    Device d;
    ASSERT_TRUE(FindCamera(u"CAM2:", d));
    EXPECT_EQ(d.hostPath, "/dev/video3");
    EXPECT_FALSE(FindCamera(u"CAM4:", d));
    EXPECT_FALSE(FindCamera(u"cam1:", d));
}

TEST_F(DeviceManagerTest, SearchByCameraClassWalksTheListAndCloses) {
    DEVMGR_DEVICE_INFORMATION di = Record();
    SetLastError(12345);
    HANDLE h = FindFirstDevice(DeviceSearchByGuid, &DEVCLASS_CAMERA_GUID, &di);
    ASSERT_TRUE(h);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(di.hDevice);
    EXPECT_EQ(std::u16string(di.szLegacyName), u"CAM1:");
    EXPECT_EQ(std::u16string(di.szDeviceName), u"Front Camera");
    EXPECT_EQ(std::u16string(di.szBusName), u"usb-0000:00:14.0-1");
    EXPECT_NE(std::u16string(di.szDeviceKey).find(u"video0"), std::u16string::npos);
    EXPECT_EQ(di.dwSize, 1584u);
    HANDLE first = di.hDevice;

    std::vector<std::u16string> rest;
    DEVMGR_DEVICE_INFORMATION next = Record();
    while (FindNextDevice(h, &next)) {
        rest.push_back(next.szLegacyName);
        EXPECT_TRUE(next.hDevice);
        EXPECT_NE(next.hDevice, first);
    }
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(rest, (std::vector<std::u16string>{u"CAM2:", u"CAM3:"}));

    EXPECT_TRUE(FindClose(h));
    EXPECT_FALSE(FindClose(h)) << "a search closes once";
    EXPECT_FALSE(FindNextDevice(h, &next));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(ClosedHandlesForTesting(), (std::vector<HANDLE>{h, h}));
}

TEST_F(DeviceManagerTest, NoCameraLeavesTheRecordEmpty) {
    ScopedEnv e("CAMGLIMPSE_CAMERAS", "none");
    DEVMGR_DEVICE_INFORMATION di = Record();
    SetLastError(0);
    HANDLE h = FindFirstDevice(DeviceSearchByGuid, &DEVCLASS_CAMERA_GUID, &di);
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(di.hDevice);
    EXPECT_EQ(di.szLegacyName[0], 0);
    EXPECT_FALSE(FindClose(h));
    EXPECT_FALSE(FindClose(nullptr));
    EXPECT_EQ(ClosedHandlesForTesting(), (std::vector<HANDLE>{INVALID_HANDLE_VALUE, nullptr}));
}

TEST_F(DeviceManagerTest, OtherKindsAndClassesFindNothing) {
    const GUID other{0xCB998A05, 0x122C, 0x4166, {0x84, 0x6A, 0x93, 0x3E, 0x4D, 0x7E, 0x3C, 0x87}};
    struct Case {
        DeviceSearchType type;
        const void* param;
    } cases[] = {
        {DeviceSearchByGuid, &other},
        {DeviceSearchByGuid, &GUID_NULL},
        {DeviceSearchByLegacyName, &DEVCLASS_CAMERA_GUID},
        {DeviceSearchByParent, &DEVCLASS_CAMERA_GUID},
        {DeviceSearchType(99), &DEVCLASS_CAMERA_GUID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        DEVMGR_DEVICE_INFORMATION di = Record();
        SetLastError(0);
        HANDLE h = FindFirstDevice(c.type, c.param, &di);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE);
        EXPECT_FALSE(di.hDevice);
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    }
}

TEST_F(DeviceManagerTest, BadArgumentsAreInvalidParameters) {
    for (DWORD size : {0u, 1583u, 1585u, 16u}) {
        SCOPED_TRACE(size);
        DEVMGR_DEVICE_INFORMATION di = Record();
        di.dwSize = size;
        SetLastError(0);
        EXPECT_EQ(FindFirstDevice(DeviceSearchByGuid, &DEVCLASS_CAMERA_GUID, &di),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_FALSE(di.hDevice);
    }
    SetLastError(0);
    EXPECT_EQ(FindFirstDevice(DeviceSearchByGuid, &DEVCLASS_CAMERA_GUID, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    DEVMGR_DEVICE_INFORMATION di = Record();
    SetLastError(0);
    EXPECT_EQ(FindFirstDevice(DeviceSearchByGuid, nullptr, &di), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(DeviceManagerTest, TheLastErrorBelongsToTheSearchingThread) {
    SetLastError(77);
    std::thread([] {
        ScopedEnv e("CAMGLIMPSE_CAMERAS", "none");
        DEVMGR_DEVICE_INFORMATION di = Record();
        FindFirstDevice(DeviceSearchByGuid, &DEVCLASS_CAMERA_GUID, &di);
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    }).join();
    EXPECT_EQ(GetLastError(), 77u);
}

TEST_F(DeviceManagerTest, ATestListReplacesTheDrivers) {
    SetCameraListForTesting({
        Device{u"CAM7:", u"Listed", "testpattern", "", u"builtin"},
        Device{u"XY1:", u"Second", "v4l2", "/dev/video9", u"usb"},
    });
    DEVMGR_DEVICE_INFORMATION di = Record();
    HANDLE h = FindFirstDevice(DeviceSearchByGuid, &DEVCLASS_CAMERA_GUID, &di);
    EXPECT_EQ(std::u16string(di.szLegacyName), u"CAM7:") << "the list is taken as it stands";
    EXPECT_EQ(std::u16string(di.szDeviceName), u"Listed");
    EXPECT_TRUE(FindClose(h));
    Device d;
    EXPECT_TRUE(FindCamera(u"XY1:", d));
    EXPECT_EQ(d.hostPath, "/dev/video9");

    SetCameraListForTesting({});
    di = Record();
    EXPECT_EQ(FindFirstDevice(DeviceSearchByGuid, &DEVCLASS_CAMERA_GUID, &di),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);

    ClearCameraListForTesting();
    EXPECT_EQ(Cameras().size(), 3u);
}

TEST_F(DeviceManagerTest, ASearchOverrideAnswersInstead) {
    int calls = 0;
    SetSearchOverrideForTesting(
        [&](DeviceSearchType type, LPCVOID param, DEVMGR_DEVICE_INFORMATION* pdi) {
            ++calls;
            EXPECT_EQ(type, DeviceSearchByGuid);
            EXPECT_EQ(param, &DEVCLASS_CAMERA_GUID);
            pdi->hDevice = nullptr;  // a search that "succeeds" without a device
            SetLastError(0x8007001F);
            return HANDLE{0x1234u};
        });
    DEVMGR_DEVICE_INFORMATION di = Record();
    HANDLE h = FindFirstDevice(DeviceSearchByGuid, &DEVCLASS_CAMERA_GUID, &di);
    EXPECT_EQ(GetLastError(), 0x8007001Fu);
    EXPECT_EQ(h, HANDLE{0x1234u});
    EXPECT_FALSE(di.hDevice);
    EXPECT_EQ(calls, 1);
    FindClose(h);
    EXPECT_EQ(ClosedHandlesForTesting(), std::vector<HANDLE>{HANDLE{0x1234u}});

    SetSearchOverrideForTesting({});
    di = Record();
    h = FindFirstDevice(DeviceSearchByGuid, &DEVCLASS_CAMERA_GUID, &di);
    EXPECT_EQ(std::u16string(di.szLegacyName), u"CAM1:");
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(FindClose(h));
}

}  // namespace

namespace {

// The host's own nodes, whatever this machine has: capture nodes first, the test pattern last.
TEST(HostDevices, TheTestPatternComesAfterTheHostsCameras) {
    ClearCameraListForTesting();
    testing_support::ScopedEnv cameras("CAMGLIMPSE_CAMERAS", nullptr);
    std::vector<Device> cams = Cameras();
    ASSERT_FALSE(cams.empty());
    EXPECT_EQ(cams.back().driver, "testpattern");
    for (std::size_t i = 0; i + 1 < cams.size(); ++i) {
        EXPECT_EQ(cams[i].driver, "v4l2");
        EXPECT_EQ(cams[i].hostPath.rfind("/dev/video", 0), 0u) << cams[i].hostPath;
    }
}

}  // namespace
