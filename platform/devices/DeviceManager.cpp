// The device manager: the first-device search over the numbered camera list.
#include "platform/devices/DeviceManager.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/com/TestHook.h"
#include "platform/core/Core.h"
#include "platform/core/Text.h"
#include "platform/devices/Testing.h"
#include "platform/media/camera/Cameras.h"

namespace platform::devices {
namespace {

using camera::Device;

// Answers device searches from a snapshot of the camera list. FindFirstDevice takes the list from
// Cameras, fills the caller's record with the first entry and stores the list under a new handle;
// FindNextDevice steps through that stored copy, and FindClose drops it. One mutex guards the
// handle table and the log of closed handles. A test override, when set, answers FindFirstDevice
// in place of all this.
struct Search {
    std::vector<Device> devices;
    std::size_t next = 0;
};

// Search handles and the test hooks, shared by every thread that searches.
struct State {
    std::mutex mutex;
    std::map<std::uint32_t, Search> searches;
    std::uint32_t nextHandle = 0x5EA10001u;
    std::vector<HANDLE> closed;
};

TestHook<SearchOverride> g_searchOverride;

// Built on first use; callers hold its mutex while they touch the other members.
State& S() {
    static State s;
    return s;
}

// Driver v4l2 with host path /dev/video0 gives Drivers\Active\Camera\v4l2\video0; a path without a
// slash adds nothing after the driver.
std::u16string DeviceKey(const Device& d) {
    std::u16string key = u"Drivers\\Active\\Camera\\" + Utf8ToUtf16(d.driver);
    auto slash = d.hostPath.rfind('/');
    if (slash != std::string::npos) key += u"\\" + Utf8ToUtf16(d.hostPath.substr(slash + 1));
    return key;
}

// Fills the record from one device; the device handle numbers devices of the list from 1.
void Fill(DEVMGR_DEVICE_INFORMATION* pdi, const Device& d, std::size_t index) {
    pdi->hDevice = HANDLE{0xDE500000u + std::uint32_t(index) + 1};
    pdi->hParentDevice = nullptr;
    // Text too long for its field is cut but still terminated; this one holds five characters,
    // enough for "CAM1:".
    StringCchCopy(pdi->szLegacyName, DEVKEY_LEN, d.legacyName.c_str());
    StringCchCopy(pdi->szDeviceKey, MAX_PATH, DeviceKey(d).c_str());
    StringCchCopy(pdi->szDeviceName, MAX_PATH, d.deviceName.c_str());
    StringCchCopy(pdi->szBusName, MAX_PATH, d.busName.c_str());
}

// The caller must set dwSize before each search call, or the record is refused unwritten.
bool ValidRecord(const DEVMGR_DEVICE_INFORMATION* pdi) {
    return pdi && pdi->dwSize == sizeof(DEVMGR_DEVICE_INFORMATION);
}

}  // namespace

void SetSearchOverrideForTesting(SearchOverride fn) {
    if (fn)
        g_searchOverride.Set(std::move(fn));
    else
        g_searchOverride.Reset();
}

std::vector<HANDLE> ClosedHandlesForTesting() {
    std::lock_guard lock(S().mutex);
    return S().closed;
}

void ResetClosedHandlesForTesting() {
    std::lock_guard lock(S().mutex);
    S().closed.clear();
}

}  // namespace platform::devices

using namespace platform::devices;

HANDLE FindFirstDevice(DeviceSearchType searchType, LPCVOID pvSearchParam,
                       DEVMGR_DEVICE_INFORMATION* pdi) {
    // The override comes before the parameter checks, so it also sees null or wrongly sized
    // records.
    if (const auto hook = g_searchOverride.Get()) return (*hook)(searchType, pvSearchParam, pdi);

    if (!ValidRecord(pdi) || !pvSearchParam) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::vector<platform::camera::Device> devices;
    if (searchType == DeviceSearchByGuid &&
        IsEqualGUID(*static_cast<const GUID*>(pvSearchParam), DEVCLASS_CAMERA_GUID))
        devices = platform::camera::Cameras();
    // Another search type or class leaves the list empty too, so it ends just as having no cameras
    // does.
    if (devices.empty()) {
        pdi->hDevice = nullptr;
        SetLastError(ERROR_NO_MORE_ITEMS);
        return INVALID_HANDLE_VALUE;
    }
    Fill(pdi, devices[0], 0);
    std::lock_guard lock(S().mutex);
    std::uint32_t h = S().nextHandle++;
    // Handles skip 0 and INVALID_HANDLE_VALUE, so neither can name a live search; the count
    // restarts at 1.
    if (S().nextHandle == INVALID_HANDLE_VALUE.value || S().nextHandle == 0) S().nextHandle = 1;
    // Device 0 is already in the caller's record, so the first FindNextDevice starts at index 1.
    S().searches[h] = Search{std::move(devices), 1};
    SetLastError(ERROR_SUCCESS);
    return HANDLE{h};
}

BOOL FindNextDevice(HANDLE h, DEVMGR_DEVICE_INFORMATION* pdi) {
    if (!ValidRecord(pdi)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard lock(S().mutex);
    auto it = S().searches.find(h.value);
    if (it == S().searches.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Search& s = it->second;
    if (s.next >= s.devices.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    Fill(pdi, s.devices[s.next], s.next);
    ++s.next;
    return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
    std::lock_guard lock(S().mutex);
    // Logged before the lookup, so values that name no search are recorded as well.
    S().closed.push_back(hFindFile);
    if (S().searches.erase(hFindFile.value) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
