// Where resources come from: the program's embedded resource file and further modules, and the
// menu records the shell reads.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/window/Resources.h"

namespace platform::window {

// Makes a compiled resource file (.res bytes, which must outlive the module) the resources of the
// running program, replacing any earlier ones. The embedded resources register themselves this
// way before main.
void SetProgramResources(std::span<const std::uint8_t> res);
// Another module from .res bytes, for tests; the handle stays valid for the process.
HMODULE AddResourceModule(std::span<const std::uint8_t> res);

// One parsed menu item (top level only, as the menu bar uses them).
struct MenuItem {
    WORD flags;
    WORD id;
    std::u16string text;
};
// Reads a menu resource; false when it is missing or malformed.
bool LoadMenuItems(HMODULE module, LPCTSTR name, std::vector<MenuItem>& items);

}  // namespace platform::window
