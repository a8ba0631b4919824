// Opening a camera by legacy name: the device manager finds the device, the driver of the same
// name opens it.
#include "platform/media/camera/Camera.h"

#include <cstring>

#include "platform/media/camera/Drivers.h"

namespace platform::camera {
namespace {

struct Opener {
    const char* driver;
    HRESULT (*open)(const devices::Device&, std::unique_ptr<Camera>&);
};

constexpr Opener kOpeners[] = {
    {"v4l2", OpenV4l2Camera},
    {"testpattern", OpenTestPatternCamera},
};

}  // namespace

HRESULT OpenCamera(const std::u16string& legacyName, std::unique_ptr<Camera>& camera) {
    camera.reset();
    devices::Device device;
    if (!devices::FindCamera(legacyName, device)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    for (const Opener& o : kOpeners)
        if (device.driver == o.driver) return o.open(device, camera);
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

}  // namespace platform::camera
