// The file-attribute query on device paths.
#include "platform/core/Files.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/core/Core.h"
#include "platform/core/DeviceRoot.h"
#include "platform/core/Errno.h"

DWORD GetFileAttributes(LPCTSTR lpFileName) {
    std::string host;
    if (!platform::files::DevicePathToHost(lpFileName, host)) return INVALID_FILE_ATTRIBUTES;
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0) {
        SetLastError(platform::Win32ErrorFromErrno(errno));
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attrs = 0;
    if (S_ISDIR(st.st_mode)) attrs |= FILE_ATTRIBUTE_DIRECTORY;
    if (!(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH))) attrs |= FILE_ATTRIBUTE_READONLY;
    auto slash = host.find_last_of('/');
    if (slash != std::string::npos && slash + 1 < host.size() && host[slash + 1] == '.')
        attrs |= FILE_ATTRIBUTE_HIDDEN;
    if (attrs == 0) attrs = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    return attrs;
}
