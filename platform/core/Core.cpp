// Last error, interlocked counters, UTF-16 strings and the process heap.
#include "platform/core/Core.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/com/Alloc.h"
#include "platform/core/Testing.h"

namespace {
// Implements the error, counter, string and heap calls on top of the standard library. The last
// error is kept per thread, so one thread's failure never overwrites another's. The block count is
// shared by the process: HeapAlloc raises it, HeapFree lowers it and LiveHeapBlocks reads it.
thread_local DWORD t_lastError = 0;
std::atomic<long> g_heapBlocks{0};
}  // namespace

DWORD GetLastError() {
    return t_lastError;
}
void SetLastError(DWORD dwErrCode) {
    t_lastError = dwErrCode;
}

LONG InterlockedIncrement(LONG volatile* addend) {
    // fetch_add returns the old value, so adding 1 gives this call's own result; rereading the
    // counter could show another thread's change.
    return std::atomic_ref<LONG>(*const_cast<LONG*>(addend)).fetch_add(1) + 1;
}

LONG InterlockedDecrement(LONG volatile* addend) {
    return std::atomic_ref<LONG>(*const_cast<LONG*>(addend)).fetch_sub(1) - 1;
}

std::size_t wcslen(const WCHAR* s) {
    std::size_t n = 0;
    while (s[n]) ++n;
    return n;
}

int wcscmp(const WCHAR* a, const WCHAR* b) {
    while (*a && *a == *b) ++a, ++b;
    return (*a > *b) - (*a < *b);
}

int wcsncmp(const WCHAR* a, const WCHAR* b, std::size_t n) {
    for (; n > 0; --n, ++a, ++b) {
        // Stopping at a shared terminator keeps the loop from reading past the end of both
        // strings.
        if (*a != *b || !*a) return (*a > *b) - (*a < *b);
    }
    return 0;
}

int _wcsicmp(const WCHAR* a, const WCHAR* b) {
    // Folds A to Z only; other letters, accented ones included, must match exactly.
    auto fold = [](WCHAR c) -> WCHAR { return (c >= u'A' && c <= u'Z') ? WCHAR(c + 32) : c; };
    while (*a && fold(*a) == fold(*b)) ++a, ++b;
    WCHAR x = fold(*a), y = fold(*b);
    return (x > y) - (x < y);
}

WCHAR* wcscpy(WCHAR* dst, const WCHAR* src) {
    WCHAR* d = dst;
    while ((*d++ = *src++)) {
    }
    return dst;
}

HRESULT StringCchCopy(WCHAR* pszDest, std::size_t cchDest, const WCHAR* pszSrc) {
    if (!pszDest || cchDest == 0 || cchDest > 2147483647u) return STRSAFE_E_INVALID_PARAMETER;
    if (!pszSrc) pszSrc = u"";
    std::size_t i = 0;
    // Leaves room for the terminator: with cchDest 4, "abcd" is stored as "abc" and reported as an
    // insufficient buffer.
    for (; i + 1 < cchDest && pszSrc[i]; ++i) pszDest[i] = pszSrc[i];
    pszDest[i] = 0;
    return pszSrc[i] ? STRSAFE_E_INSUFFICIENT_BUFFER : S_OK;
}

HANDLE GetProcessHeap() {
    return HANDLE{1u};
}

LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, std::size_t dwBytes) {
    if (hHeap != GetProcessHeap() || platform::AllocationShouldFail()) return nullptr;
    // A request for zero bytes gets one, so null means failure and never an empty block.
    void* p = (dwFlags & HEAP_ZERO_MEMORY) ? std::calloc(1, dwBytes ? dwBytes : 1)
                                           : std::malloc(dwBytes ? dwBytes : 1);
    if (p) ++g_heapBlocks;
    return p;
}

BOOL HeapFree(HANDLE hHeap, DWORD, LPVOID lpMem) {
    if (hHeap != GetProcessHeap()) return FALSE;
    if (lpMem) {
        --g_heapBlocks;
        std::free(lpMem);
    }
    return TRUE;
}

long platform::LiveHeapBlocks() {
    return g_heapBlocks.load();
}
