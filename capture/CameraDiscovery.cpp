// Finding the first camera driver through the device manager.
#include <cstring>

#include "capture/CaptureGraph.h"
#include "platform/core/Core.h"
#include "platform/devices/DeviceManager.h"

namespace {
// The camera device class.
constexpr GUID kCameraDeviceClass{
    0xCB998A05, 0x122C, 0x4166, {0x84, 0x6A, 0x93, 0x3E, 0x4D, 0x7E, 0x3C, 0x86}};
constexpr std::size_t kNameCapacity = 260;
}  // namespace

HRESULT CCaptureGraph::GetFirstCameraDriver(WCHAR* name) {
    if (name == nullptr) return E_POINTER;

    DEVMGR_DEVICE_INFORMATION di;
    std::memset(static_cast<void*>(&di), 0, sizeof(di));
    di.dwSize = sizeof(di);

    HRESULT hr = S_OK;
    HANDLE hSearch = FindFirstDevice(DeviceSearchByGuid, &kCameraDeviceClass, &di);
    if (hSearch == nullptr || di.hDevice == nullptr) {
        LONG e = static_cast<LONG>(GetLastError());
        hr = e > 0 ? static_cast<HRESULT>(0x80070000u | (static_cast<DWORD>(e) & 0xFFFFu)) : e;
        // A failed search is never reported as success, whatever the last error said.
        if (hr == S_OK) hr = E_FAIL;
    }
    StringCchCopy(name, kNameCapacity, di.szLegacyName);
    FindClose(hSearch);
    return hr;
}
