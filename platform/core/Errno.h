// The one translation of the host's errno values into the platform's error codes.
#pragma once

#include "platform/com/HResult.h"

namespace platform {

// The error code GetLastError reports for errno value `err`. A missing entry (ENOENT) is a
// missing file; callers that create in a folder, where it means the folder is missing, say so
// themselves. ENODEV is a device that went away.
DWORD Win32ErrorFromErrno(int err);
// The same as an HRESULT; ENOMEM is E_OUTOFMEMORY.
HRESULT HResultFromErrno(int err);

}  // namespace platform
