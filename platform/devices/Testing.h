// Hooks of the device manager for tests.
#pragma once

#include <functional>
#include <vector>

#include "platform/devices/DeviceManager.h"

namespace platform::devices {

// Replaces how FindFirstDevice answers. The function gets the search and the record and returns
// the search handle, setting the last error itself. Pass an empty function to go back to the
// real camera list.
using SearchOverride = std::function<HANDLE(DeviceSearchType, LPCVOID, DEVMGR_DEVICE_INFORMATION*)>;
void SetSearchOverrideForTesting(SearchOverride fn);
// Every FindClose call since the last reset, with the value passed.
std::vector<HANDLE> ClosedHandlesForTesting();
void ResetClosedHandlesForTesting();

}  // namespace platform::devices
