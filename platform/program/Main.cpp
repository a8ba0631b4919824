// The program's entry point: the questions a desktop asks of any program (--help, --version)
// answered first, then the COM classes the program creates registered, then the framework's
// start-up with the one application object and the module's resources.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/framework/CommandLine.h"
#include "platform/framework/WinApp.h"
#include "platform/media/Classes.h"

namespace {

// Descriptors 0, 1 and 2 are the standard input, output and error whatever the program opens
// later. Started with one of them closed, the program would hand that number to the first pipe,
// file or socket it opens, and its diagnostics would then be written into that (the signal
// pipe read them back as close requests; the trace file took them as lines). So the closed ones
// are opened on /dev/null before anything else of the program runs: first of its static
// initialisers, by the priority below.
__attribute__((constructor(101))) void OpenStandardDescriptors() {
    int fd;
    while ((fd = ::open("/dev/null", O_RDWR)) >= 0 && fd <= 2) {
    }
    if (fd > 2) ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    // The application takes nothing from its command line: only the entry point reads it.
    if (int status = platform::framework::AnswerCommandLine(argc, argv, stdout, stderr);
        status >= 0)
        return status;
    // The media graph's classes, which the application creates by their class ids.
    platform::media::RegisterClasses();
    // The embedded resources registered themselves before main; this is their module.
    HINSTANCE hInstance = GetModuleHandle(nullptr);
    TCHAR noCommandLine[1] = {0};
    return AfxWinMain(hInstance, HINSTANCE(), noCommandLine, SW_SHOW);
}
