# Turns a compiled resource file into a C++ source that makes it the program's resources before
# main, for programs outside the application (the demo, the window tests).
# Run with: cmake -DINPUT=file.res -DOUTPUT=file.cpp -P EmbedResources.cmake
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
file(WRITE ${OUTPUT}
"// Generated from a compiled resource script; registers it as the program's resources.
#include <cstdint>

#include \"platform/window/ResourceModules.h\"

namespace {
alignas(4) const std::uint8_t kRes[] = {
    ${bytes}
};
[[maybe_unused]] const bool kRegistered = (platform::window::SetProgramResources(kRes), true);
}  // namespace
")
