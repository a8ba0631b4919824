// Last error, interlocked counters, UTF-16 strings and the process heap.
#include "platform/core/Core.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/com/Alloc.h"
#include "platform/core/Testing.h"
#include "platform/core/Text.h"

namespace {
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
        if (*a != *b || !*a) return (*a > *b) - (*a < *b);
    }
    return 0;
}

int _wcsicmp(const WCHAR* a, const WCHAR* b) {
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
    for (; i + 1 < cchDest && pszSrc[i]; ++i) pszDest[i] = pszSrc[i];
    pszDest[i] = 0;
    return pszSrc[i] ? STRSAFE_E_INSUFFICIENT_BUFFER : S_OK;
}

HANDLE GetProcessHeap() {
    return HANDLE{1u};
}

LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, std::size_t dwBytes) {
    if (hHeap != GetProcessHeap() || platform::AllocationShouldFail()) return nullptr;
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

std::u16string platform::Utf8ToUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        char32_t cp;
        int extra;
        if (c < 0x80)
            cp = c, extra = 0;
        else if ((c & 0xE0) == 0xC0)
            cp = c & 0x1F, extra = 1;
        else if ((c & 0xF0) == 0xE0)
            cp = c & 0x0F, extra = 2;
        else if ((c & 0xF8) == 0xF0)
            cp = c & 0x07, extra = 3;
        else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        if (extra > 0 && i + extra >= s.size()) {
            out.push_back(0xFFFD);
            break;
        }
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            unsigned char cc = s[i + k];
            if ((cc & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (!ok) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        i += extra + 1;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
    }
    return out;
}

std::string platform::Utf16ToUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(char(cp));
        } else if (cp < 0x800) {
            out.push_back(char(0xC0 | (cp >> 6)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(char(0xE0 | (cp >> 12)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (cp >> 18)));
            out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}
