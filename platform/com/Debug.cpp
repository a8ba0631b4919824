// Debug assertion handler and the allocation failure schedule.
#include <cstdio>
#include <cstdlib>

#include "platform/com/Alloc.h"
#include "platform/com/Debug.h"

namespace platform {
namespace {

void DefaultAssertHandler(const char* expr, const char* file, int line) {
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expr, file, line);
    std::abort();
}

AssertHandler g_assertHandler = DefaultAssertHandler;

thread_local int t_skip = 0;
thread_local int t_fail = 0;
thread_local int t_refused = 0;

}  // namespace

AssertHandler SetAssertHandler(AssertHandler handler) {
    AssertHandler old = g_assertHandler;
    g_assertHandler = handler ? handler : DefaultAssertHandler;
    return old;
}

void AssertFailed(const char* expr, const char* file, int line) { g_assertHandler(expr, file, line); }

bool AllocationShouldFail() {
    if (t_fail == 0) return false;
    if (t_skip > 0) {
        --t_skip;
        return false;
    }
    --t_fail;
    ++t_refused;
    return true;
}

ScopedAllocFailure::ScopedAllocFailure(int skip, int count)
    : m_savedSkip(t_skip), m_savedCount(t_fail), m_savedRefused(t_refused) {
    t_skip = skip;
    t_fail = count;
    t_refused = 0;
}

ScopedAllocFailure::~ScopedAllocFailure() {
    t_skip = m_savedSkip;
    t_fail = m_savedCount;
    t_refused = m_savedRefused;
}

int ScopedAllocFailure::Refused() const { return t_refused; }

}  // namespace platform
