// Hooks of the COM layer for tests: what a creation asked for, live strings, and the assertion
// handler.
#pragma once

#include "platform/com/Types.h"

namespace platform {

// Number of BSTRs currently allocated in the process; tests use it to prove nothing leaked.
long LiveStringCount();

// Called with the failed expression, the source file and the line. The default handler prints
// one line to stderr and aborts; a test puts its own in to observe a violation, and null goes
// back to the default.
using AssertHandler = void (*)(const char* expr, const char* file, int line);
void SetAssertHandlerForTesting(AssertHandler handler);

}  // namespace platform

namespace platform::com {

// The class context of the creation in progress on this thread, so that a test's class
// factory can tell which contexts the caller asked for.
DWORD RequestedContextForTesting();

}  // namespace platform::com
