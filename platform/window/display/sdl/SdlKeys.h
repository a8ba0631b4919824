// The SDL display's key map: the desktop's keys as the virtual keys the window system knows.
#pragma once

#include <SDL_keycode.h>

#include "platform/window/KeyCodes.h"

namespace platform::window::display {

// The virtual key for an SDL key, or 0 for a key the device does not have.
UINT VirtualKey(SDL_Keycode k);

}  // namespace platform::window::display
