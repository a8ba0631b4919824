// The cameras of the driver table, numbered CAM1: to CAM9: in the table's order, and opening one
// of them by that legacy name or again by what it is.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/media/camera/Drivers.h"

namespace platform::camera {

// The drivers CAMGLIMPSE_CAMERAS selects, in table order; a bad value is reported on stderr
// once per call and the default is used.
std::vector<const CameraDriver*> SelectedCameraDrivers();

// The cameras in order: the drivers named by CAMGLIMPSE_CAMERAS (a comma-separated list of
// "pipewire", "v4l2", "testpattern", or "none"; default "pipewire,v4l2,testpattern"), each
// driver's devices in its own order, numbered CAM1:, CAM2:... in that order. A device that an
// earlier driver lists (a V4L2 node that PipeWire offers) is left out of later drivers' lists. The
// drivers are asked afresh on every call, so a camera plugged in later is found by the next search.
// A legacy name has at most five characters, so further devices than CAM9: are left out.
std::vector<Device> Cameras();

// Looks up a camera by legacy name; false when there is none.
bool FindCamera(std::u16string_view legacyName, Device& out);

// What a camera is, as opposed to where it sits now: the name the device gives itself and its
// driver. A camera unplugged and plugged in again keeps it, though its legacy name and node may
// change.
struct CameraIdentity {
    std::u16string deviceName;
    std::string driver;
};

// Opens the camera listed under this legacy name ("CAM1:") and says which camera it opened.
// Fails with HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for an unknown name, ERROR_BUSY when the
// device is in use, or the driver's own failure.
HRESULT OpenCamera(const std::u16string& legacyName, std::unique_ptr<Camera>& camera,
                   CameraIdentity& identity);
HRESULT OpenCamera(const std::u16string& legacyName, std::unique_ptr<Camera>& camera);
// Opens the first camera listed now with this identity that can be opened (of two of the same
// kind, one may be in use). ERROR_FILE_NOT_FOUND when none is there.
HRESULT OpenCamera(const CameraIdentity& identity, std::unique_ptr<Camera>& camera);

}  // namespace platform::camera
