// The host folder behind the device's root "\", and device paths mapped into it.
#pragma once

#include <string>

#include "platform/core/Files.h"

namespace platform::files {

// The host folder behind "\": CAMGLIMPSE_ROOT, else "Camglimpse" in the user's pictures folder
// (XDG_PICTURES_DIR of user-dirs.dirs, else ~/Pictures). Created (with its parents) on first use.
std::string DeviceRoot();
// Whether the root folder can be used (a folder this process may write in). When it cannot, says
// so once for that folder (one stderr line naming it and the reason, and a trace event).
bool CheckDeviceRoot();
// Forgets the cached root so the next call reads the setting again (tests change it).
void ResetDeviceRoot();

// Maps a device path ("\name" or "\folder\name", also with '/') to a host path under the
// root. Refuses (false, last error ERROR_INVALID_NAME or ERROR_PATH_NOT_FOUND) a relative path,
// a ".." or "." component, an empty component other than the leading root, and a NUL or
// control character.
bool DevicePathToHost(LPCWSTR devicePath, std::string& hostPath);

}  // namespace platform::files
