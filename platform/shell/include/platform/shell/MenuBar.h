// The shell's menu bar: a window along the bottom of the screen that shows a menu resource's
// top-level items as soft keys and sends their commands to the parent window.
#pragma once

#include <cstddef>

#include "platform/window/Window.h"

// The menu-bar creation record (36 bytes, 32-bit handles).
struct SHMENUBARINFO {
    DWORD cbSize;        // sizeof(SHMENUBARINFO)
    HWND hwndParent;     // receives WM_COMMAND with the item id when a soft key is tapped
    DWORD dwFlags;       // SHCMBF_*
    UINT nToolBarId;     // the menu resource id under SHCMBF_HMENU
    HINSTANCE hInstRes;  // the module holding it
    int nBmpId;
    int cBmpImages;
    HWND hwndMB;     // out: the menu bar window
    COLORREF clrBk;  // background under SHCMBF_COLORBK
};
using PSHMENUBARINFO = SHMENUBARINFO*;
static_assert(sizeof(SHMENUBARINFO) == 36);
static_assert(offsetof(SHMENUBARINFO, cbSize) == 0 && offsetof(SHMENUBARINFO, hwndParent) == 4 &&
              offsetof(SHMENUBARINFO, dwFlags) == 8 && offsetof(SHMENUBARINFO, nToolBarId) == 12 &&
              offsetof(SHMENUBARINFO, hInstRes) == 16 && offsetof(SHMENUBARINFO, nBmpId) == 20 &&
              offsetof(SHMENUBARINFO, cBmpImages) == 24 && offsetof(SHMENUBARINFO, hwndMB) == 28 &&
              offsetof(SHMENUBARINFO, clrBk) == 32);

inline constexpr DWORD SHCMBF_EMPTYBAR = 0x0001;       // no items
inline constexpr DWORD SHCMBF_HIDDEN = 0x0002;         // created hidden
inline constexpr DWORD SHCMBF_HIDESIPBUTTON = 0x0004;  // no input-panel button
inline constexpr DWORD SHCMBF_COLORBK = 0x0008;        // clrBk is the background
inline constexpr DWORD SHCMBF_HMENU = 0x0010;          // nToolBarId names a plain menu resource

// Creates the menu bar and fills hwndMB. FALSE (and no window) on a null record, a record size
// other than 36, a parent that is not a window, or a menu resource that is missing or malformed.
// The menu's top-level items become soft keys, left to right in menu order, equally wide; a tap
// on an enabled key sends WM_COMMAND(MAKEWPARAM(id, 0), 0) to hwndParent (a menu command). Only
// plain menu resources are read, so SHCMBF_HMENU is assumed; SHCMBF_EMPTYBAR gives a bar without
// keys. The bar never shows an input-panel button, so SHCMBF_HIDESIPBUTTON changes nothing visible.
// The bar is owned by the parent's top-level window and destroyed with it.
BOOL SHCreateMenuBar(SHMENUBARINFO* pmbi);
