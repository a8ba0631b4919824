// The numbered camera list over the driver table, and opening its cameras.
#include "platform/media/camera/Cameras.h"

#include <algorithm>
#include <mutex>
#include <string_view>

#include "platform/com/TestHook.h"
#include "platform/core/Settings.h"
#include "platform/media/camera/Testing.h"

namespace platform::camera {
namespace {

// Asks the selected drivers for their devices, merges the answers into one list and names each
// entry by its position. The list is built again on each call, so a legacy name can move to
// another device between calls, while an identity is matched by device and driver name. Both ways
// of opening search this list and hand the device found to OpenDevice. A test's list takes the
// place of the whole merge.
constexpr std::size_t kMaxCameras = 9;  // CAM1: to CAM9: fit the five-character legacy name
constexpr const char* kDefaultCameras = "pipewire,v4l2,testpattern";

// The list a test put in place of the drivers'.
TestHook<std::vector<Device>> g_listOverride;

// The drivers a value names, in the table's order; false when it names one the table lacks.
bool NamedDrivers(std::string_view value, std::vector<bool>& chosen) {
    const auto& table = CameraDrivers();
    chosen.assign(table.size(), false);
    if (value == "none") return true;
    for (std::size_t start = 0;;) {
        // With "v4l2,testpattern" the first comma is at 4, giving "v4l2", and the next search
        // starts at 5. There it finds npos, substr clamps the length to the end of the text, and
        // the last item is "testpattern".
        const std::size_t comma = value.find(',', start);
        const std::string_view item = value.substr(start, comma - start);
        bool known = false;
        for (std::size_t i = 0; i < table.size(); ++i)
            if (item == table[i].name) chosen[i] = known = true;
        // An unknown item stops the parse with the earlier items already marked in `chosen`.
        if (!known) return false;
        if (comma == std::string_view::npos) return true;
        start = comma + 1;
    }
}

const settings::Text kCamerasSetting{
    "CAMERAS", kDefaultCameras,
    "\"none\" or a comma-separated list of \"pipewire\", \"v4l2\", \"testpattern\"",
    [](std::string_view v) {
        std::vector<bool> chosen;
        return NamedDrivers(v, chosen);
    }};

}  // namespace

std::vector<const CameraDriver*> SelectedCameraDrivers() {
    const auto& table = CameraDrivers();
    std::vector<bool> chosen;
    NamedDrivers(kCamerasSetting.Get(), chosen);
    std::vector<const CameraDriver*> out;
    // Walking the table, not the setting's text, means the order written in the setting has no
    // effect on which driver lists first.
    for (std::size_t i = 0; i < table.size(); ++i)
        if (chosen[i]) out.push_back(&table[i]);
    return out;
}

std::vector<Device> Cameras() {
    // Returned as it was set: duplicates, length and legacy names are left alone, so a test must
    // fill in the names it wants found.
    if (auto devices = g_listOverride.Get()) return std::move(*devices);
    std::vector<Device> devices;
    for (const CameraDriver* driver : SelectedCameraDrivers()) {
        // Entries below this index came from earlier drivers, those from it on from this one. Only
        // the latter are removed, so the range being compared against stays unchanged during
        // remove_if.
        const std::size_t before = devices.size();
        driver->enumerate(devices);
        // A device an earlier driver already offers (a V4L2 node PipeWire serves) is listed
        // once, through the earlier driver.
        auto listed = [&](const Device& d) {
            // An empty path identifies no node, so such devices are all kept. Two entries of one
            // driver sharing a path are kept as well.
            return !d.hostPath.empty() &&
                   std::any_of(devices.begin(), devices.begin() + std::ptrdiff_t(before),
                               [&](const Device& e) { return e.hostPath == d.hostPath; });
        };
        devices.erase(
            std::remove_if(devices.begin() + std::ptrdiff_t(before), devices.end(), listed),
            devices.end());
    }
    // Cut before naming: index 8 gives '9', but index 9 would give ':' as the digit.
    if (devices.size() > kMaxCameras) devices.resize(kMaxCameras);
    for (std::size_t i = 0; i < devices.size(); ++i)
        devices[i].legacyName = u"CAM" + std::u16string(1, char16_t(u'1' + i)) + u":";
    return devices;
}

bool FindCamera(std::u16string_view legacyName, Device& out) {
    for (Device& d : Cameras()) {
        if (d.legacyName == legacyName) {
            // Moving out of the list is fine as it is a temporary of this call; `out` is untouched
            // when no name matches.
            out = std::move(d);
            return true;
        }
    }
    return false;
}

HRESULT OpenCamera(const std::u16string& legacyName, std::unique_ptr<Camera>& camera,
                   CameraIdentity& identity) {
    // Destroys a camera the caller still holds before the devices are enumerated, and leaves null
    // if the lookup fails.
    camera.reset();
    Device device;
    if (!FindCamera(legacyName, device)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    identity = CameraIdentity{device.deviceName, device.driver};
    return OpenDevice(device, camera);
}

HRESULT OpenCamera(const std::u16string& legacyName, std::unique_ptr<Camera>& camera) {
    CameraIdentity identity;
    return OpenCamera(legacyName, camera, identity);
}

HRESULT OpenCamera(const CameraIdentity& identity, std::unique_ptr<Camera>& camera) {
    camera.reset();
    HRESULT hr = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    for (const Device& device : Cameras()) {
        if (device.deviceName != identity.deviceName || device.driver != identity.driver) continue;
        // Tries each device with this identity until one opens; otherwise the last failure is
        // returned, or ERROR_FILE_NOT_FOUND if none matched.
        hr = OpenDevice(device, camera);
        if (SUCCEEDED(hr)) return hr;
    }
    return hr;
}

void SetCameraListForTesting(std::vector<Device> devices) {
    g_listOverride.Set(std::move(devices));
}

void ClearCameraListForTesting() {
    g_listOverride.Reset();
}

}  // namespace platform::camera
