// The allocation failure schedule: a per-thread countdown that tests set to make the platform's
// allocation points fail.
#include "platform/com/Alloc.h"

namespace platform {
namespace {

thread_local int t_skip = 0;
thread_local int t_fail = 0;
thread_local int t_refused = 0;

}  // namespace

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

int ScopedAllocFailure::Refused() const {
    return t_refused;
}

}  // namespace platform
