// The file-attribute query on device paths.
#include "platform/core/Files.h"

#include "platform/core/DeviceRoot.h"

DWORD GetFileAttributes(LPCTSTR lpFileName) {
    return platform::files::DevicePathAttributes(lpFileName);
}
