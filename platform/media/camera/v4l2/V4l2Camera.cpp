// The V4L2 camera driver.
#include "platform/media/camera/Drivers.h"

namespace platform::camera {

HRESULT OpenV4l2Camera(const devices::Device&, std::unique_ptr<Camera>& camera) {
    camera.reset();
    return E_NOTIMPL;
}

}  // namespace platform::camera
