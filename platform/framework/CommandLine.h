// The questions the entry point answers from the command line before the application starts:
// the application itself takes nothing from it.
#pragma once

#include <cstdio>

namespace platform::framework {

// Answers --help and --version on `out`; any other argument gets one line on `err`. Returns the
// exit status once answered, or -1 when there are no arguments and the application is to start.
int AnswerCommandLine(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

}  // namespace platform::framework
