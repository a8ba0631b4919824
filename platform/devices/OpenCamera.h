// Opening a camera the device manager lists: by legacy name, or again by what it is.
#pragma once

#include <memory>
#include <string>

#include "platform/media/camera/Camera.h"

namespace platform::devices {

// Opens the camera the device manager lists under this legacy name ("CAM1:").
// Fails with HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for an unknown name, ERROR_BUSY when the
// device is in use, or the driver's own failure.
HRESULT OpenCamera(const std::u16string& legacyName, std::unique_ptr<camera::Camera>& camera);

// What a camera is, as opposed to where it sits now: the name the device gives itself and its
// driver. A camera unplugged and plugged in again keeps it, though its legacy name and node may
// change.
struct CameraIdentity {
    std::u16string deviceName;
    std::string driver;
};
// Like OpenCamera, and says which camera it opened.
HRESULT OpenCamera(const std::u16string& legacyName, std::unique_ptr<camera::Camera>& camera,
                   CameraIdentity& identity);
// Opens the first camera the device manager lists now with this identity that can be opened
// (of two of the same kind, one may be in use). ERROR_FILE_NOT_FOUND when none is there.
HRESULT OpenCamera(const CameraIdentity& identity, std::unique_ptr<camera::Camera>& camera);

}  // namespace platform::devices
