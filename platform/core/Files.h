// The device's file system: the root folder "\" is a host folder, and device paths are
// confined to it.
#pragma once

#include <string>

#include "platform/com/Types.h"

inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

// The attributes of a device path, or INVALID_FILE_ATTRIBUTES on any failure (the reason is
// left in the last error). A final symbolic link is not followed: a link counts as existing.
DWORD GetFileAttributes(LPCTSTR lpFileName);
#define GetFileAttributesW GetFileAttributes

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
