// What the framework's entry point needs from the program it starts.
#pragma once

namespace platform {

// Registers the platform's built-in COM classes (the media graph's objects) before anything else
// runs. Each executable that links platform_framework_main defines it; a program without a
// media graph defines it empty.
void RegisterPlatformClasses();

}  // namespace platform
