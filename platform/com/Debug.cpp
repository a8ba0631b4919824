// The debug assertion handler.
#include "platform/com/Debug.h"

#include <cstdio>
#include <cstdlib>

#include "platform/com/TestHook.h"
#include "platform/com/Testing.h"

namespace platform {
namespace {

// Sends a failed assertion to the handler installed by a test, or else prints it and aborts.
void DefaultAssertHandler(const char* expr, const char* file, int line) {
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expr, file, line);
    std::abort();
}

TestHook<AssertHandler> g_assertHandler;

}  // namespace

void SetAssertHandlerForTesting(AssertHandler handler) {
    // Null brings the default handler back.
    if (handler)
        g_assertHandler.Set(handler);
    else
        g_assertHandler.Reset();
}

void AssertFailed(const char* expr, const char* file, int line) {
    // An installed handler that returns lets execution continue past the failed assertion; the
    // default one never returns.
    if (!g_assertHandler.With([&](AssertHandler handler) { handler(expr, file, line); }))
        DefaultAssertHandler(expr, file, line);
}

}  // namespace platform
