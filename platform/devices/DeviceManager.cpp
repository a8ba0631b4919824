// The device manager: the camera list built from the driver table, and the first-device search
// over it.
#include "platform/devices/DeviceManager.h"

#include <fcntl.h>
#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/core/Core.h"
#include "platform/core/Settings.h"
#include "platform/devices/VideoIo.h"

namespace platform::devices {
namespace {

constexpr int kMaxCameras = 9;  // CAM1: to CAM9: fit the five-character legacy name
constexpr const char* kDefaultCameras = "v4l2,testpattern";

std::u16string FromCString(const unsigned char* s, std::size_t max) {
    std::size_t n = 0;
    while (n < max && s[n]) ++n;
    return Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(s), n));
}

// Lists the V4L2 nodes that capture video through streaming I/O, in node order.
void EnumerateV4l2(std::vector<Device>& out) {
    VideoIo& io = CurrentVideoIo();
    for (const std::string& node : io.ListVideoNodes()) {
        int fd = io.Open(node.c_str(), O_RDWR | O_NONBLOCK);
        if (fd < 0) continue;
        v4l2_capability cap{};
        int r = io.Ioctl(fd, VIDIOC_QUERYCAP, &cap);
        io.Close(fd);
        if (r < 0) continue;
        // Nodes of one device can differ (metadata nodes); the node's own caps say what it is.
        std::uint32_t caps =
            (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
        if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) continue;
        Device d;
        d.deviceName = FromCString(cap.card, sizeof cap.card);
        if (d.deviceName.empty()) d.deviceName = Utf8ToUtf16(node);
        d.busName = FromCString(cap.bus_info, sizeof cap.bus_info);
        d.driver = "v4l2";
        d.hostPath = node;
        out.push_back(std::move(d));
    }
}

void EnumerateTestPattern(std::vector<Device>& out) {
    Device d;
    d.deviceName = u"Test pattern camera";
    d.busName = u"builtin";
    d.driver = "testpattern";
    out.push_back(std::move(d));
}

struct Search {
    std::vector<Device> devices;
    std::size_t next = 0;
};

// Search handles and the test hooks, shared by every thread that searches.
struct State {
    std::mutex mutex;
    std::map<std::uint32_t, Search> searches;
    std::uint32_t nextHandle = 0x5EA10001u;
    SearchOverride searchOverride;
    bool listOverridden = false;
    std::vector<Device> listOverride;
    std::vector<HANDLE> closed;
};

State& S() {
    static State s;
    return s;
}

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
    StringCchCopy(pdi->szLegacyName, DEVKEY_LEN, d.legacyName.c_str());
    StringCchCopy(pdi->szDeviceKey, MAX_PATH, DeviceKey(d).c_str());
    StringCchCopy(pdi->szDeviceName, MAX_PATH, d.deviceName.c_str());
    StringCchCopy(pdi->szBusName, MAX_PATH, d.busName.c_str());
}

bool ValidRecord(const DEVMGR_DEVICE_INFORMATION* pdi) {
    return pdi && pdi->dwSize == sizeof(DEVMGR_DEVICE_INFORMATION);
}

}  // namespace

const std::vector<CameraDriver>& CameraDrivers() {
    static const std::vector<CameraDriver> table{
        {"v4l2", EnumerateV4l2},
        {"testpattern", EnumerateTestPattern},
    };
    return table;
}

std::vector<const CameraDriver*> SelectedCameraDrivers() {
    const auto& table = CameraDrivers();
    std::string value = settings::String("CAMERAS", kDefaultCameras);
    std::vector<bool> chosen(table.size(), false);
    bool good = true;
    if (value == "none") {
        return {};
    }
    std::size_t start = 0;
    while (good) {
        std::size_t comma = value.find(',', start);
        std::string item =
            value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        bool known = false;
        for (std::size_t i = 0; i < table.size(); ++i) {
            if (item == table[i].name) chosen[i] = known = true;
        }
        good = known;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (!good) {
        settings::ReportBadValue("CAMERAS", value,
                                 "\"none\" or a comma-separated list of \"v4l2\", \"testpattern\"");
        chosen.assign(table.size(), true);  // the default names every driver
    }
    std::vector<const CameraDriver*> out;
    for (std::size_t i = 0; i < table.size(); ++i)
        if (chosen[i]) out.push_back(&table[i]);
    return out;
}

std::vector<Device> Cameras() {
    {
        std::lock_guard lock(S().mutex);
        if (S().listOverridden) return S().listOverride;
    }
    std::vector<Device> devices;
    for (const CameraDriver* driver : SelectedCameraDrivers()) driver->enumerate(devices);
    if (devices.size() > kMaxCameras) devices.resize(kMaxCameras);
    for (std::size_t i = 0; i < devices.size(); ++i)
        devices[i].legacyName = u"CAM" + std::u16string(1, char16_t(u'1' + i)) + u":";
    return devices;
}

bool FindCamera(std::u16string_view legacyName, Device& out) {
    for (Device& d : Cameras()) {
        if (d.legacyName == legacyName) {
            out = std::move(d);
            return true;
        }
    }
    return false;
}

void SetSearchOverrideForTesting(SearchOverride fn) {
    std::lock_guard lock(S().mutex);
    S().searchOverride = std::move(fn);
}

void SetDeviceListForTesting(std::vector<Device> devices) {
    std::lock_guard lock(S().mutex);
    S().listOverridden = true;
    S().listOverride = std::move(devices);
}

void ClearDeviceListForTesting() {
    std::lock_guard lock(S().mutex);
    S().listOverridden = false;
    S().listOverride.clear();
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
    SearchOverride hook;
    {
        std::lock_guard lock(S().mutex);
        hook = S().searchOverride;
    }
    if (hook) return hook(searchType, pvSearchParam, pdi);

    if (!ValidRecord(pdi) || !pvSearchParam) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::vector<Device> devices;
    if (searchType == DeviceSearchByGuid &&
        IsEqualGUID(*static_cast<const GUID*>(pvSearchParam), DEVCLASS_CAMERA_GUID))
        devices = Cameras();
    if (devices.empty()) {
        pdi->hDevice = nullptr;
        SetLastError(ERROR_NO_MORE_ITEMS);
        return INVALID_HANDLE_VALUE;
    }
    Fill(pdi, devices[0], 0);
    std::lock_guard lock(S().mutex);
    std::uint32_t h = S().nextHandle++;
    if (S().nextHandle == INVALID_HANDLE_VALUE.value || S().nextHandle == 0) S().nextHandle = 1;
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
    S().closed.push_back(hFindFile);
    if (S().searches.erase(hFindFile.value) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
