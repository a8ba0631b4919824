// The global allocator replaced by one that counts, for test binaries that show a path allocates
// nothing. Link this file into such a binary only: it replaces operator new for all of it.
#include "CountingAllocator.h"

#include <cstdlib>
#include <new>

namespace testing_support {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
}  // namespace testing_support

using testing_support::g_allocations;
using testing_support::g_counting;

void* operator new(std::size_t n) {
    if (g_counting.load(std::memory_order_relaxed)) ++g_allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    return operator new(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    if (g_counting.load(std::memory_order_relaxed)) ++g_allocations;
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept {
    return operator new(n, t);
}
namespace {
// Gives a block back to malloc. Kept out of line: once inlined into a delete expression, a bare
// free() of a pointer from operator new reads to an optimising compiler as a mismatched pair.
[[gnu::noinline]] void FreeBlock(void* p) noexcept {
    std::free(p);
}
}  // namespace

void operator delete(void* p) noexcept {
    FreeBlock(p);
}
void operator delete(void* p, std::size_t) noexcept {
    FreeBlock(p);
}
void operator delete[](void* p) noexcept {
    FreeBlock(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    FreeBlock(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    FreeBlock(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    FreeBlock(p);
}
