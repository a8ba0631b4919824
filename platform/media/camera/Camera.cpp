// Opening a camera by legacy name: the device manager finds the device, the driver of the same
// name opens it.
#include "platform/media/camera/Camera.h"

#include <cstring>

#include "platform/media/camera/Drivers.h"

namespace platform::camera {
namespace {

// Opening by name resolves the name to a device record, and OpenDevice then picks the function
// whose table string equals the record's driver. The caller's camera is emptied before the lookup,
// so a failed lookup leaves it null. The identity handed out by one open can be passed back later
// to reach the device again, whatever legacy name it has by then.
struct Opener {
    const char* driver;
    HRESULT (*open)(const devices::Device&, std::unique_ptr<Camera>&);
};

constexpr Opener kOpeners[] = {
    {"v4l2", OpenV4l2Camera},
    {"testpattern", OpenTestPatternCamera},
};

HRESULT OpenDevice(const devices::Device& device, std::unique_ptr<Camera>& camera) {
    for (const Opener& o : kOpeners)
        if (device.driver == o.driver) return o.open(device, camera);
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

}  // namespace

HRESULT OpenCamera(const std::u16string& legacyName, std::unique_ptr<Camera>& camera) {
    CameraIdentity identity;
    return OpenCamera(legacyName, camera, identity);
}

HRESULT OpenCamera(const std::u16string& legacyName, std::unique_ptr<Camera>& camera,
                   CameraIdentity& identity) {
    camera.reset();
    devices::Device device;
    if (!devices::FindCamera(legacyName, device)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    // Set before the open, so the caller has the identity even when the driver then fails.
    identity = CameraIdentity{device.deviceName, device.driver};
    return OpenDevice(device, camera);
}

HRESULT OpenCamera(const CameraIdentity& identity, std::unique_ptr<Camera>& camera) {
    camera.reset();
    HRESULT hr = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    for (const devices::Device& device : devices::Cameras()) {
        if (device.deviceName != identity.deviceName || device.driver != identity.driver) continue;
        // A failed open moves on to the next device with the same identity; the last failure is
        // what the caller gets.
        hr = OpenDevice(device, camera);
        if (SUCCEEDED(hr)) return hr;
    }
    return hr;
}

}  // namespace platform::camera
