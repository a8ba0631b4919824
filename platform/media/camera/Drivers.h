// The camera driver table: each driver lists the devices it has and opens one of them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/media/camera/Camera.h"

namespace platform::camera {

// One camera a driver lists.
struct Device {
    std::u16string legacyName;   // "CAM1:", at most five characters; the device manager sets it
    std::u16string deviceName;   // a readable name
    std::string driver;          // the name of the driver in the table
    std::string hostPath;        // "/dev/video0" for v4l2, empty otherwise
    std::u16string busName;      // where the device sits ("usb-0000:00:14.0-1", "builtin")
    std::string driverKey = {};  // what the driver finds it by again: a PipeWire node's serial
};

// One entry of the driver table.
struct CameraDriver {
    const char* name;
    // Appends the driver's devices in its own order, without legacy names.
    void (*enumerate)(std::vector<Device>& out);
    // Opens one of the devices it listed.
    HRESULT (*open)(const Device& device, std::unique_ptr<Camera>& camera);
};

// The driver table in the device manager's order: "pipewire", "v4l2", then "testpattern".
const std::vector<CameraDriver>& CameraDrivers();

// Opens a device with the driver that listed it; ERROR_FILE_NOT_FOUND when no driver of the
// table has its name.
HRESULT OpenDevice(const Device& device, std::unique_ptr<Camera>& camera);

// The drivers of the table.
void EnumeratePipeWireCameras(std::vector<Device>& out);
HRESULT OpenPipeWireCamera(const Device& device, std::unique_ptr<Camera>& camera);
void EnumerateV4l2Cameras(std::vector<Device>& out);
HRESULT OpenV4l2Camera(const Device& device, std::unique_ptr<Camera>& camera);
void EnumerateTestPatternCameras(std::vector<Device>& out);
HRESULT OpenTestPatternCamera(const Device& device, std::unique_ptr<Camera>& camera);

}  // namespace platform::camera
