// The device manager's first-device search over the device-information record.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "FakeCameraNodes.h"
#include "ScopedEnv.h"
#include "platform/core/Core.h"
#include "platform/devices/DeviceManager.h"
#include "platform/devices/Testing.h"
#include "platform/media/camera/Cameras.h"
#include "platform/media/camera/Testing.h"

using namespace platform::devices;
using namespace platform::camera;

namespace {

using testing_support::ScopedEnv;

// Exercises FindFirstDevice, FindNextDevice and FindClose against the three cameras that the
// FakeCameraNodes fixture provides. A search fills the caller's DEVMGR_DEVICE_INFORMATION record
// and returns a handle; failures show as INVALID_HANDLE_VALUE with the reason in the thread's last
// error. Tests steer the source of the answers through the CAMGLIMPSE_CAMERAS variable, a test
// camera list or a search override. The override and the log of closed handles outlast a single
// test, so SetUp puts both back to empty.
class DeviceManagerTest : public FakeCameraNodes {
protected:
    void SetUp() override {
        FakeCameraNodes::SetUp();
        SetSearchOverrideForTesting({});
        ResetClosedHandlesForTesting();
    }
    void TearDown() override {
        // An override may refer to a finished test's locals, as the one in
        // ASearchOverrideAnswersInstead does, so it must not outlive the test.
        SetSearchOverrideForTesting({});
        FakeCameraNodes::TearDown();
    }

    static DEVMGR_DEVICE_INFORMATION Record() {
        DEVMGR_DEVICE_INFORMATION di;
        std::memset(static_cast<void*>(&di), 0, sizeof di);
        // A search refuses a record whose dwSize is not exactly the structure's size, so it has to
        // be set before the record is passed in.
        di.dwSize = sizeof di;
        return di;
    }
};

TEST_F(DeviceManagerTest, SearchByCameraClassWalksTheListAndCloses) {
    DEVMGR_DEVICE_INFORMATION di = Record();
    // A value the search would not set itself, so ERROR_NO_MORE_ITEMS at the end of the walk is
    // known to be fresh.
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
    // A second record, so that the first camera's stays readable; it is reused for each further
    // camera, with dwSize still set from Record.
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
    // The log takes in the refused close too, hence the same handle twice.
    EXPECT_EQ(ClosedHandlesForTesting(), (std::vector<HANDLE>{h, h}));
}

TEST_F(DeviceManagerTest, NoCameraLeavesTheRecordEmpty) {
    ScopedEnv e("CAMGLIMPSE_CAMERAS", "none");
    DEVMGR_DEVICE_INFORMATION di = Record();
    // Cleared first, so the error read below can only come from this search.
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
    // A GUID unlike the camera class; together with GUID_NULL it shows that the class is compared,
    // while the later cases pass the camera class with the wrong kind of search.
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
    // The record is 1584 bytes. Zero, one byte short, one byte over and far too small are all
    // refused, and hDevice stays empty.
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
        // The environment belongs to the whole process, but the main thread is waiting in join
        // while it is changed.
        ScopedEnv e("CAMGLIMPSE_CAMERAS", "none");
        DEVMGR_DEVICE_INFORMATION di = Record();
        FindFirstDevice(DeviceSearchByGuid, &DEVCLASS_CAMERA_GUID, &di);
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    }).join();
    // The thread's ERROR_NO_MORE_ITEMS has not replaced the 77 stored here.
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

    // An empty list is still a list: it means no cameras, until ClearCameraListForTesting brings
    // the three fake ones back.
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
            // Set together with a handle, to show that FindFirstDevice passes both on untouched.
            SetLastError(0x8007001F);
            return HANDLE{0x1234u};
        });
    DEVMGR_DEVICE_INFORMATION di = Record();
    HANDLE h = FindFirstDevice(DeviceSearchByGuid, &DEVCLASS_CAMERA_GUID, &di);
    EXPECT_EQ(GetLastError(), 0x8007001Fu);
    EXPECT_EQ(h, HANDLE{0x1234u});
    EXPECT_FALSE(di.hDevice);
    EXPECT_EQ(calls, 1);
    // The handle is made up and belongs to no real search, so the log entry matters here and not
    // the result.
    FindClose(h);
    EXPECT_EQ(ClosedHandlesForTesting(), std::vector<HANDLE>{HANDLE{0x1234u}});

    // The count must stay at 1 from here on, because the real search answers again.
    SetSearchOverrideForTesting({});
    di = Record();
    h = FindFirstDevice(DeviceSearchByGuid, &DEVCLASS_CAMERA_GUID, &di);
    EXPECT_EQ(std::u16string(di.szLegacyName), u"CAM1:");
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(FindClose(h));
}

}  // namespace
