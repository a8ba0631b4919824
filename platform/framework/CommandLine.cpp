// The entry point's answers to --help and --version, and the one line for anything else.
#include "platform/framework/CommandLine.h"

#include <cstring>
#include <string>

#include "platform/core/Trace.h"

namespace platform::framework {

namespace {

// Answers the two questions the command line may ask and treats everything else as a usage error.
// The entry point calls the function here first: a status of 0 or more ends the process with that
// status, and -1 lets the application start. Because the help text is a plain constant, a changed
// key or variable has to be changed here by hand as well.
constexpr const char* kHelp =
    "Usage: camglimpse [--help | --version]\n"
    "\n"
    "Shows the live video of the first camera in a window and stores a still picture as\n"
    "Camglimpse0.jpg, Camglimpse1.jpg, ... on \"Capture\". With no camera it uses a built-in\n"
    "test pattern.\n"
    "\n"
    "Keys:\n"
    "  F1, Esc        Exit (in full screen Esc first leaves full screen)\n"
    "  F2, Space      Capture (a still picture)\n"
    "  Enter          the dialog's OK (ends it); dismisses a message box\n"
    "  F11            full screen, or back to the window\n"
    "\n"
    "Stills go to the Camglimpse folder in your pictures folder (~/Pictures/Camglimpse),\n"
    "or to CAMGLIMPSE_ROOT. The program is set through CAMGLIMPSE_* environment variables,\n"
    "among them:\n"
    "  CAMGLIMPSE_DISPLAY=sdl|headless    a window, or none (scripts, tests)\n"
    "  CAMGLIMPSE_CAMERAS=pipewire,v4l2,testpattern\n"
    "  CAMGLIMPSE_SCREEN=WIDTHxHEIGHT     the device screen's size instead of one chosen from\n"
    "                                     the desktop\n"
    "  CAMGLIMPSE_DPI=N                   a fixed density instead of the desktop's scale\n"
    "  CAMGLIMPSE_SHUTTER=off             no flash and no sound when a still is taken\n"
    "  CAMGLIMPSE_TRACE=FILE|-            one JSON line per event\n"
    "See camglimpse(1) for all of them.\n"
    "\n"
    "  --help      this text\n"
    "  --version   the program's version\n";

}  // namespace

int AnswerCommandLine(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
    // A process can be started with argc 0, without even a program name; that counts as no
    // arguments, and argv[1] is not read.
    if (argc <= 1) return -1;
    const char* arg = argv[1];
    // One question at a time: a second argument is as wrong as an unknown one.
    if (argc == 2 && std::strcmp(arg, "--help") == 0) {
        std::fputs(kHelp, out);
        // The flush pushes buffered text out now, so a failed write, to a full disk for instance,
        // ends in exit status 1 instead of going unnoticed.
        return std::fflush(out) == 0 && !std::ferror(out) ? 0 : 1;
    }
    if (argc == 2 && std::strcmp(arg, "--version") == 0) {
        std::fputs("Camglimpse " CAMGLIMPSE_VERSION
                   "\nCopyright (c) 2026 Camglimpse developers. Released under the MIT licence:\n"
                   "free to use, copy, change and distribute, without warranty.\n",
                   out);
        return std::fflush(out) == 0 && !std::ferror(out) ? 0 : 1;
    }
    // Names the argument at fault: for "--help extra" that is "extra", since the first one is
    // known, and for "--foo --help" it is "--foo".
    const char* bad =
        argc == 2 || (std::strcmp(arg, "--help") != 0 && std::strcmp(arg, "--version") != 0)
            ? arg
            : argv[2];
    // Said before any trace can be set, so only here; cleaned like every echoed value.
    const std::string line = "camglimpse: unknown argument \"" +
                             trace::Printable(trace::Shorten(bad)) +
                             "\"; the program takes none but --help or --version\n";
    std::fputs(line.c_str(), err);
    // Differs from the 1 of a failed write, so a script can tell the two apart.
    return 2;
}

}  // namespace platform::framework
