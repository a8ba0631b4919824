// The host folder behind the device's root "\", opened once and held for the whole run, and
// device paths resolved beneath it; the file-attribute query of Files.h is answered here.
#pragma once

#include <string>
#include <vector>

#include "platform/com/HResult.h"
#include "platform/core/UniqueFd.h"

namespace platform::files {

// The host folder behind "\": CAMGLIMPSE_ROOT, else "Camglimpse" in the user's pictures folder
// (XDG_PICTURES_DIR of user-dirs.dirs, else ~/Pictures; the home from the password database when
// HOME is unset). On first use its path is checked, the missing folders are made, and it is
// opened without following a link at its end and held.
// Empty when there is no home to put the default root in.
std::string DeviceRoot();
// Whether the root folder can be used: a folder of this user's that others cannot write in
// (by its mode bits or its access control list) and that this process may write in. When it
// cannot, says so once (one stderr line naming it and the reason, and a trace event); when it
// can but its names are asked of the folder one by one rather than answered from a listing
// (FolderListing::Limitation), says that once.
bool CheckDeviceRoot();
// Forgets the root so the next call reads the setting again (tests change it).
void ResetDeviceRoot();

// Splits a device path ("\name", "\folder\name", also with '/') into its names, as UTF-8, the
// root itself giving none; `names` keeps its storage between calls. Refuses (false, last error
// ERROR_INVALID_NAME) a relative path, a "." or ".." component, an empty component other than
// the leading root, and a control character. The one place a device path is read.
bool DevicePathNames(LPCWSTR devicePath, std::vector<std::string>& names);

// The host path a device path names under the root, for messages and tests; false as above.
bool DevicePathToHost(LPCWSTR devicePath, std::string& hostPath);

// Opens the folder that holds the file a device path names, from the held root one folder at a
// time without following links, so that nothing lands outside the root whatever its folders
// are; `name` is the file's name in it. Fails with the reason in `why` when the root is not
// usable or no longer at its path (moved, deleted or replaced), or a folder on the way is missing
// or a link.
HRESULT OpenDeviceFolder(LPCWSTR devicePath, UniqueFd& folder, std::string& name, std::string& why);

// Whether the held root is still the folder at the root's path: S_OK, else
// ERROR_PATH_NOT_FOUND with the reason in `why`. A root moved, deleted or replaced (by a link,
// say) while the program runs gets no more stills, in it or anywhere else.
HRESULT RootInPlace(std::string& why);

// Whether the root's listing answers by itself now (tests and benchmarks).
bool RootListingComplete();

}  // namespace platform::files
