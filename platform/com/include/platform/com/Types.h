// Basic scalar, string and handle types that every layer of the platform and the app share.
#pragma once

#include <cstddef>
#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using INT = std::int32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using BOOL = std::int32_t;
using HRESULT = std::int32_t;
using COLORREF = std::uint32_t;
using LPVOID = void*;
using LPCVOID = const void*;
using LPARAM = std::intptr_t;
using WPARAM = std::uintptr_t;
using LRESULT = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;

// Text is UTF-16 everywhere.
using WCHAR = char16_t;
using OLECHAR = char16_t;
using TCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using LPTSTR = TCHAR*;
using LPCTSTR = const TCHAR*;

#define TEXT(s) u##s
#define _T(s) u##s
#define OLESTR(s) u##s

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

#ifndef MAXLONGLONG
#define MAXLONGLONG (0x7fffffffffffffffLL)
#endif

// Handles are opaque 32-bit values, so records that carry them keep their documented sizes.
// Each kind is a type of its own; the null handle converts from nullptr (and from NULL).
template <class Tag>
struct Handle {
    std::uint32_t value = 0;
    constexpr Handle() = default;
    constexpr Handle(std::nullptr_t) {}
    constexpr explicit Handle(std::uint32_t v) : value(v) {}
    constexpr explicit operator bool() const { return value != 0; }
    friend constexpr bool operator==(Handle, Handle) = default;
    friend constexpr bool operator==(Handle h, std::nullptr_t) { return h.value == 0; }
};

using HANDLE = Handle<struct HandleTag_>;
using HWND = Handle<struct WindowTag_>;
using HMENU = Handle<struct MenuTag_>;
using HICON = Handle<struct IconTag_>;
using HINSTANCE = Handle<struct InstanceTag_>;
using HMODULE = HINSTANCE;
using HDC = Handle<struct DcTag_>;
using HBRUSH = Handle<struct BrushTag_>;
using HKEY = Handle<struct KeyTag_>;
using HRSRC = Handle<struct ResourceTag_>;

inline constexpr HANDLE INVALID_HANDLE_VALUE{0xFFFFFFFFu};

static_assert(sizeof(HANDLE) == 4 && sizeof(HWND) == 4, "handles are 32-bit");

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
using LPRECT = RECT*;

struct POINT {
    LONG x;
    LONG y;
};

struct SIZE {
    LONG cx;
    LONG cy;
};
