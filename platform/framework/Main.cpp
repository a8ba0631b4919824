// The program entry point of framework applications: the questions a desktop asks of any program
// (--help, --version) answered first, then the module's resources and the framework's start-up
// with the one application object.
#include <cstdio>

#include "platform/framework/CommandLine.h"
#include "platform/framework/WinApp.h"

int main(int argc, char** argv) {
    // The application takes nothing from its command line: only the entry point reads it.
    if (int status = platform::framework::AnswerCommandLine(argc, argv, stdout, stderr);
        status >= 0)
        return status;
    // The embedded resources registered themselves before main; this is their module.
    HINSTANCE hInstance = GetModuleHandle(nullptr);
    TCHAR noCommandLine[1] = {0};
    return AfxWinMain(hInstance, HINSTANCE(), noCommandLine, SW_SHOW);
}
