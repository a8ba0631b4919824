// The resource loader: modules carry a compiled resource file (.res) and are searched by type,
// name and language; integer ids travel as resource names below 0x10000.
#pragma once

#include <cstdint>

#include "platform/com/Types.h"

using HGLOBAL = HANDLE;

// An integer id in place of a resource name or type.
inline LPTSTR MAKEINTRESOURCE(std::uintptr_t id) {
    return reinterpret_cast<LPTSTR>(id & 0xFFFF);
}
inline bool IS_INTRESOURCE(LPCTSTR p) {
    return (reinterpret_cast<std::uintptr_t>(p) >> 16) == 0;
}

#define RT_CURSOR MAKEINTRESOURCE(1)
#define RT_BITMAP MAKEINTRESOURCE(2)
#define RT_ICON MAKEINTRESOURCE(3)
#define RT_MENU MAKEINTRESOURCE(4)
#define RT_DIALOG MAKEINTRESOURCE(5)
#define RT_STRING MAKEINTRESOURCE(6)
#define RT_RCDATA MAKEINTRESOURCE(10)
#define RT_GROUP_ICON MAKEINTRESOURCE(14)
#define RT_VERSION MAKEINTRESOURCE(16)

constexpr WORD MAKELANGID(WORD primary, WORD sub) {
    return WORD((sub << 10) | primary);
}
inline constexpr WORD LANG_NEUTRAL = 0x00;
inline constexpr WORD LANG_ENGLISH = 0x09;
inline constexpr WORD SUBLANG_NEUTRAL = 0x00;
inline constexpr WORD SUBLANG_ENGLISH_US = 0x01;

// The module of the running program (its embedded resources) for a null name.
HMODULE GetModuleHandle(LPCTSTR lpModuleName);

// FindResource prefers language-neutral, then US English, then any language.
HRSRC FindResource(HMODULE hModule, LPCTSTR lpName, LPCTSTR lpType);
HRSRC FindResourceEx(HMODULE hModule, LPCTSTR lpType, LPCTSTR lpName, WORD wLanguage);
HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
LPVOID LockResource(HGLOBAL hResData);
DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);

// Menu records as the resource compiler writes them (MENU): a header of two WORDs (version 0,
// offset 0), then items: WORD flags, WORD id (absent for pop-ups), terminated UTF-16 text.
inline constexpr WORD MF_GRAYED = 0x0001;
inline constexpr WORD MF_DISABLED = 0x0002;
inline constexpr WORD MF_CHECKED = 0x0008;
inline constexpr WORD MF_POPUP = 0x0010;
inline constexpr WORD MF_END = 0x0080;
