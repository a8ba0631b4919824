// Counting the allocations of a test binary that links CountingAllocator.cpp.
#pragma once

#include <atomic>

namespace testing_support {

// While true, every operator new of the process (any thread) adds one to g_allocations.
extern std::atomic<bool> g_counting;
extern std::atomic<long> g_allocations;

}  // namespace testing_support
