// What tests and tools that tap the menu bar need to know of it.
#pragma once

namespace platform::shell {

// Height of the menu bar in pixels at the current screen dpi.
int MenuBarHeight();

}  // namespace platform::shell
