// The menu bar window: soft keys from a menu resource along the bottom of the screen.
#include "platform/shell/MenuBar.h"
