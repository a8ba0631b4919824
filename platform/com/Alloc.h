// The platform's allocation points (strings, heap) share one failure switch for tests.
#pragma once

#include <cstddef>

namespace platform {

// True when the allocation about to be made must fail. Counts down a per-thread schedule set
// by ScopedAllocFailure; without one it is always false.
bool AllocationShouldFail();

// Makes the allocations of this thread fail: the first `skip` succeed, the next `count` fail.
class ScopedAllocFailure {
public:
    explicit ScopedAllocFailure(int skip = 0, int count = 1);
    ~ScopedAllocFailure();
    ScopedAllocFailure(const ScopedAllocFailure&) = delete;
    ScopedAllocFailure& operator=(const ScopedAllocFailure&) = delete;
    // How many allocations were refused so far.
    int Refused() const;

private:
    int m_savedSkip;
    int m_savedCount;
    int m_savedRefused;
};

}  // namespace platform
