// Opening a camera by legacy name: the device manager finds the device, the camera driver table
// opens it.
#include "platform/devices/OpenCamera.h"

#include "platform/devices/DeviceManager.h"
#include "platform/media/camera/Drivers.h"

namespace platform::devices {

// Opens cameras the device manager lists, by current legacy name or by a known identity. This
// overload discards the identity that the next one reports; both go through FindCamera, while the
// identity overload walks the list from Cameras.
HRESULT OpenCamera(const std::u16string& legacyName, std::unique_ptr<camera::Camera>& camera) {
    CameraIdentity identity;
    return OpenCamera(legacyName, camera, identity);
}

HRESULT OpenCamera(const std::u16string& legacyName, std::unique_ptr<camera::Camera>& camera,
                   CameraIdentity& identity) {
    camera.reset();
    Device device;
    if (!FindCamera(legacyName, device)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    // Set before opening, so the identity is filled in even when the driver then fails.
    identity = CameraIdentity{device.deviceName, device.driver};
    return camera::OpenDevice(device, camera);
}

HRESULT OpenCamera(const CameraIdentity& identity, std::unique_ptr<camera::Camera>& camera) {
    camera.reset();
    HRESULT hr = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    for (const Device& device : Cameras()) {
        if (device.deviceName != identity.deviceName || device.driver != identity.driver) continue;
        hr = camera::OpenDevice(device, camera);
        if (SUCCEEDED(hr)) return hr;
    }
    // Not found when nothing matched, otherwise the failure of the last match tried.
    return hr;
}

}  // namespace platform::devices
