// The errno translation: each family of host errors lands on the code callers report.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/core/Errno.h"

namespace {

TEST(ErrnoTest, EachHostErrorHasItsCode) {
    // Several host errors share one code, so the translation cannot be reversed. An errno of 0 is
    // not taken as success: it gets the same general failure as EIO.
    const struct {
        int err;
        DWORD code;
    } cases[] = {
        {ENOENT, ERROR_FILE_NOT_FOUND},
        {ENXIO, ERROR_FILE_NOT_FOUND},
        {ENOTDIR, ERROR_PATH_NOT_FOUND},
        {ENODEV, ERROR_DEVICE_NOT_CONNECTED},
        {EBUSY, ERROR_BUSY},
        {EACCES, ERROR_ACCESS_DENIED},
        {EPERM, ERROR_ACCESS_DENIED},
        {EROFS, ERROR_ACCESS_DENIED},
        {ELOOP, ERROR_ACCESS_DENIED},
        {ENOSPC, ERROR_DISK_FULL},
        {EDQUOT, ERROR_DISK_FULL},
        {EFBIG, ERROR_DISK_FULL},
        {EEXIST, ERROR_FILE_EXISTS},
        {ENAMETOOLONG, ERROR_INVALID_NAME},
        {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
        {EOPNOTSUPP, ERROR_NOT_SUPPORTED},
        {ENOSYS, ERROR_NOT_SUPPORTED},
        {EIO, ERROR_GEN_FAILURE},
        {0, ERROR_GEN_FAILURE},
    };
    for (const auto& c : cases) {
        // Names the errno value in a failure message, since the loop runs the same checks for each
        // row.
        SCOPED_TRACE(c.err);
        EXPECT_EQ(platform::Win32ErrorFromErrno(c.err), c.code);
        // ENOMEM alone skips the usual conversion. ENOENT becomes code 2 and then 0x80070002, but
        // ENOMEM gives E_OUTOFMEMORY, 0x8007000E, not 0x80070008.
        EXPECT_EQ(platform::HResultFromErrno(c.err),
                  c.err == ENOMEM ? E_OUTOFMEMORY : HRESULT_FROM_WIN32(c.code));
    }
}

}  // namespace
