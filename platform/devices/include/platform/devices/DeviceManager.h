// The device manager: the first-device search by device class over the device-information
// record.
#pragma once

#include <cstddef>

#include "platform/com/Guid.h"
#include "platform/com/HResult.h"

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
