// The application framework: application object, window and dialog classes, message maps, data
// exchange, the framework string, run-time classes and the message box.
#pragma once

#include "platform/com/Exception.h"
#include "platform/framework/Dialog.h"
#include "platform/framework/Object.h"
#include "platform/framework/Registry.h"
#include "platform/framework/String.h"
#include "platform/framework/WinApp.h"
#include "platform/framework/Wnd.h"
