// The device manager: numbers the cameras of the camera driver table and answers the
// first-device search by device class over the device-information record.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/Guid.h"
#include "platform/com/HResult.h"
#include "platform/media/camera/Drivers.h"

enum DeviceSearchType : DWORD {
    DeviceSearchByLegacyName = 0,
    DeviceSearchByDeviceName = 1,
    DeviceSearchByBusName = 2,
    DeviceSearchByGuid = 3,
    DeviceSearchByParent = 4,
};

inline constexpr std::size_t DEVKEY_LEN = 6;
inline constexpr std::size_t MAX_PATH = 260;

struct DEVMGR_DEVICE_INFORMATION {
    DWORD dwSize;
    HANDLE hDevice;
    HANDLE hParentDevice;
    WCHAR szLegacyName[DEVKEY_LEN];
    WCHAR szDeviceKey[MAX_PATH];
    WCHAR szDeviceName[MAX_PATH];
    WCHAR szBusName[MAX_PATH];
};
static_assert(sizeof(DEVMGR_DEVICE_INFORMATION) == 1584);
static_assert(offsetof(DEVMGR_DEVICE_INFORMATION, hDevice) == 4);
static_assert(offsetof(DEVMGR_DEVICE_INFORMATION, hParentDevice) == 8);
static_assert(offsetof(DEVMGR_DEVICE_INFORMATION, szLegacyName) == 12);
static_assert(offsetof(DEVMGR_DEVICE_INFORMATION, szDeviceKey) == 24);
static_assert(offsetof(DEVMGR_DEVICE_INFORMATION, szDeviceName) == 544);
static_assert(offsetof(DEVMGR_DEVICE_INFORMATION, szBusName) == 1064);

// The camera device class.
inline constexpr GUID DEVCLASS_CAMERA_GUID{
    0xCB998A05, 0x122C, 0x4166, {0x84, 0x6A, 0x93, 0x3E, 0x4D, 0x7E, 0x3C, 0x86}};

// Starts a search and fills *pdi for the first matching device. Only the search by device
// class (DeviceSearchByGuid with the class GUID) is served; any other kind or class finds
// nothing. Returns a search handle for FindClose; when nothing matches it returns
// INVALID_HANDLE_VALUE, leaves pdi->hDevice null and sets the last error (ERROR_NO_MORE_ITEMS).
// A null record or search parameter, or a record whose dwSize is not 1584, gives
// INVALID_HANDLE_VALUE and ERROR_INVALID_PARAMETER.
HANDLE FindFirstDevice(DeviceSearchType searchType, LPCVOID pvSearchParam,
                       DEVMGR_DEVICE_INFORMATION* pdi);
// Fills *pdi for the next device of the search; FALSE with ERROR_NO_MORE_ITEMS at the end.
BOOL FindNextDevice(HANDLE h, DEVMGR_DEVICE_INFORMATION* pdi);
// Ends a search. Any value may be passed, also null or INVALID_HANDLE_VALUE (then FALSE).
BOOL FindClose(HANDLE hFindFile);

namespace platform::devices {

// One camera the device manager knows: a device of the camera driver table, numbered.
using Device = camera::Device;

// The drivers CAMGLIMPSE_CAMERAS selects, in table order; a bad value is reported on stderr
// once per call and the default is used.
std::vector<const camera::CameraDriver*> SelectedCameraDrivers();

// The cameras in the device manager's order: the drivers named by CAMGLIMPSE_CAMERAS
// (a comma-separated list of "v4l2", "testpattern", or "none"; default "v4l2,testpattern"),
// each driver's devices in its own order, numbered CAM1:, CAM2:... in that order. The drivers
// are asked afresh on every call, so a camera plugged in later is found by the next search.
std::vector<Device> Cameras();

// Cameras are numbered CAM1: to CAM9: (a legacy name has at most five characters); further
// devices are left out.
//
// Looks up a camera by legacy name; false when there is none.
bool FindCamera(std::u16string_view legacyName, Device& out);

// Test hook: replaces how FindFirstDevice answers. The function gets the search and the record
// and returns the search handle, setting the last error itself. Pass an empty function to go
// back to the real device list.
using SearchOverride = std::function<HANDLE(DeviceSearchType, LPCVOID, DEVMGR_DEVICE_INFORMATION*)>;
void SetSearchOverrideForTesting(SearchOverride fn);
// Test hook: replaces the device list (the real one is enumerated from the drivers).
void SetDeviceListForTesting(std::vector<Device> devices);
void ClearDeviceListForTesting();
// Every FindClose call since the last reset, with the value passed.
std::vector<HANDLE> ClosedHandlesForTesting();
void ResetClosedHandlesForTesting();

}  // namespace platform::devices
