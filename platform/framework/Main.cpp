// The program entry point of framework applications: the module's resources, then the
// framework's start-up with the one application object.
#include "platform/framework/WinApp.h"

int main() {
    // The embedded resources registered themselves before main; this is their module.
    HINSTANCE hInstance = GetModuleHandle(nullptr);
    TCHAR noCommandLine[1] = {0};
    return AfxWinMain(hInstance, HINSTANCE(), noCommandLine, SW_SHOW);
}
