// The running program's path and the application name the framework derives from it.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/Types.h"

namespace platform::framework {

// The application name for an executable path: its file name without folder and extension.
std::u16string AppNameFromPath(std::u16string_view path);
// The running executable's path (UTF-16).
std::u16string ExecutablePath();
// The text of the framework's out-of-memory message box.
inline constexpr const TCHAR* kOutOfMemoryText =
    u"There is not enough memory to complete this operation.";

}  // namespace platform::framework
