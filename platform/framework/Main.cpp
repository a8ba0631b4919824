// The program entry point of framework applications: the platform's classes, the module's
// resources, then the framework's start-up with the one application object.
#include "platform/framework/EntryPoint.h"
#include "platform/framework/WinApp.h"

int main() {
    platform::RegisterPlatformClasses();
    // The embedded resources registered themselves before main; this is their module.
    HINSTANCE hInstance = GetModuleHandle(nullptr);
    TCHAR noCommandLine[1] = {0};
    return AfxWinMain(hInstance, HINSTANCE(), noCommandLine, SW_SHOW);
}
