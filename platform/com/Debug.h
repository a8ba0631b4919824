// Debug assertions that name the source file and line, with a replaceable handler.
#pragma once

namespace platform {

// Called with the failed expression, the source file and the line. The default handler prints
// one line to stderr and aborts; tests install their own to observe a violation.
using AssertHandler = void (*)(const char* expr, const char* file, int line);
AssertHandler SetAssertHandler(AssertHandler handler);
void AssertFailed(const char* expr, const char* file, int line);

}  // namespace platform

#ifdef NDEBUG
#define ASSERT(expr) ((void)0)
#else
#define ASSERT(expr) ((expr) ? (void)0 : ::platform::AssertFailed(#expr, __FILE__, __LINE__))
#endif
#define _ASSERTE(expr) ASSERT(expr)
#define ATLASSERT(expr) ASSERT(expr)
