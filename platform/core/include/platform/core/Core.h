// Core system services: last error, interlocked counters, UTF-16 strings, the bounded copy and
// the process heap.
#pragma once

#include <cstddef>

#include "platform/com/HResult.h"

DWORD GetLastError();
void SetLastError(DWORD dwErrCode);

LONG InterlockedIncrement(LONG volatile* addend);
LONG InterlockedDecrement(LONG volatile* addend);

// Wide-string functions on UTF-16 text.
std::size_t wcslen(const WCHAR* s);
int wcscmp(const WCHAR* a, const WCHAR* b);
int wcsncmp(const WCHAR* a, const WCHAR* b, std::size_t n);
int _wcsicmp(const WCHAR* a, const WCHAR* b);  // ASCII letters fold
WCHAR* wcscpy(WCHAR* dst, const WCHAR* src);

// Copies src into dst of `cchDest` characters, terminator included, never writing past it. A
// source that does not fit is cut short, still terminated, and the copy reports
// STRSAFE_E_INSUFFICIENT_BUFFER.
HRESULT StringCchCopy(WCHAR* pszDest, std::size_t cchDest, const WCHAR* pszSrc);
#define StringCchCopyW StringCchCopy

// The process heap. HEAP_ZERO_MEMORY fills the block with zeros.
inline constexpr DWORD HEAP_ZERO_MEMORY = 0x8;
HANDLE GetProcessHeap();
LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, std::size_t dwBytes);
BOOL HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);
