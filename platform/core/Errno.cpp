// The errno translation table.
#include "platform/core/Errno.h"

#include <cerrno>

namespace platform {

// Folds many errno values into fewer Win32 codes, so the original errno cannot be recovered from
// the result; HResultFromErrno wraps the same answer as an HRESULT. A value with no case, 0
// included, becomes ERROR_GEN_FAILURE, so call either only after a failure.
DWORD Win32ErrorFromErrno(int err) {
    switch (err) {
        case ENOENT:
        case ENXIO:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case ENODEV:
            return ERROR_DEVICE_NOT_CONNECTED;
        case EBUSY:
            return ERROR_BUSY;
        // ELOOP: the path went through a symbolic link where none is followed.
        case EACCES:
        case EPERM:
        case EROFS:
        case ELOOP:
            return ERROR_ACCESS_DENIED;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return ERROR_DISK_FULL;
        case EEXIST:
            return ERROR_FILE_EXISTS;
        case ENAMETOOLONG:
            return ERROR_INVALID_NAME;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EOPNOTSUPP:
        case ENOSYS:
            return ERROR_NOT_SUPPORTED;
        default:
            return ERROR_GEN_FAILURE;
    }
}

HRESULT HResultFromErrno(int err) {
    // Taken before the table, whose ERROR_NOT_ENOUGH_MEMORY would wrap to 0x80070008 instead of
    // E_OUTOFMEMORY, 0x8007000E.
    if (err == ENOMEM) return E_OUTOFMEMORY;
    return HRESULT_FROM_WIN32(Win32ErrorFromErrno(err));
}

}  // namespace platform
