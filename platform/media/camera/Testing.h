// Hooks of the camera drivers for tests.
#pragma once

#include <vector>

#include "platform/media/camera/Drivers.h"

namespace platform::camera {

// Replaces the camera list (the real one is enumerated from the drivers), for the device
// manager's searches and for opening by legacy name alike.
void SetCameraListForTesting(std::vector<Device> devices);
void ClearCameraListForTesting();

}  // namespace platform::camera
