// Windows and their handles, classes, creation and destruction, placement and text.
#include "platform/window/Window.h"
#include "platform/window/display/Display.h"
#include "platform/window/display/headless/Headless.h"
