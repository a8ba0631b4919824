// The debug assertion handler.
#include "platform/com/Debug.h"

#include <cstdio>
#include <cstdlib>

#include "platform/com/Testing.h"

namespace platform {
namespace {

void DefaultAssertHandler(const char* expr, const char* file, int line) {
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expr, file, line);
    std::abort();
}

AssertHandler g_assertHandler = DefaultAssertHandler;

}  // namespace

AssertHandler SetAssertHandler(AssertHandler handler) {
    AssertHandler old = g_assertHandler;
    g_assertHandler = handler ? handler : DefaultAssertHandler;
    return old;
}

void AssertFailed(const char* expr, const char* file, int line) {
    g_assertHandler(expr, file, line);
}

}  // namespace platform
