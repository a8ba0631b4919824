// The camera driver table and opening a device through it.
#include "platform/media/camera/Drivers.h"

namespace platform::camera {

// Holds the table of camera drivers, built once on the first call and shared by reference, and
// opens a device by comparing the driver name stored in it with the table's names; the matching
// driver's own result is returned unchanged.
const std::vector<CameraDriver>& CameraDrivers() {
    static const std::vector<CameraDriver> table{
        {"pipewire", EnumeratePipeWireCameras, OpenPipeWireCamera},
        {"v4l2", EnumerateV4l2Cameras, OpenV4l2Camera},
        {"testpattern", EnumerateTestPatternCameras, OpenTestPatternCamera},
    };
    return table;
}

HRESULT OpenDevice(const Device& device, std::unique_ptr<Camera>& camera) {
    for (const CameraDriver& driver : CameraDrivers())
        if (device.driver == driver.name) return driver.open(device, camera);
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

}  // namespace platform::camera
