// Debug assertions that name the source file and line, with a replaceable handler.
#pragma once

namespace platform {

// Reports a failed assertion to the handler: by default one line on stderr, then abort.
void AssertFailed(const char* expr, const char* file, int line);

}  // namespace platform

#ifdef NDEBUG
#define ASSERT(expr) ((void)0)
#else
#define ASSERT(expr) ((expr) ? (void)0 : ::platform::AssertFailed(#expr, __FILE__, __LINE__))
#endif
#define _ASSERTE(expr) ASSERT(expr)
#define ATLASSERT(expr) ASSERT(expr)
