// How each camera driver opens one of the devices the device manager lists.
#pragma once

#include <memory>

#include "platform/devices/DeviceManager.h"
#include "platform/media/camera/Camera.h"

namespace platform::camera {

HRESULT OpenTestPatternCamera(const devices::Device& device, std::unique_ptr<Camera>& camera);
HRESULT OpenV4l2Camera(const devices::Device& device, std::unique_ptr<Camera>& camera);

}  // namespace platform::camera
