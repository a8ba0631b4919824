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
