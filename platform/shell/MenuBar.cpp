// The menu bar window: soft keys from a menu resource along the bottom of the screen.
#include "platform/shell/MenuBar.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "platform/core/Core.h"
#include "platform/shell/Testing.h"
#include "platform/window/Platform.h"
#include "platform/window/ResourceModules.h"

namespace platform::shell {
namespace {

constexpr char16_t kMenuBarClass[] = u"#MenuBar";

struct Bar {
    HWND parent;
    std::vector<platform::window::MenuItem> items;
    COLORREF background;
    int pressed = -1;
};
std::map<std::uint32_t, Bar> g_bars;

int KeyAt(HWND hwnd, const Bar& bar, int x) {
    RECT rc{};
    GetClientRect(hwnd, &rc);
    if (bar.items.empty() || rc.right <= 0 || x < 0 || x >= rc.right) return -1;
    return int(std::size_t(x) * bar.items.size() / std::size_t(rc.right));
}

RECT KeyRect(HWND hwnd, const Bar& bar, int i) {
    RECT rc{};
    GetClientRect(hwnd, &rc);
    int n = int(bar.items.size());
    return RECT{rc.right * i / n, 0, rc.right * (i + 1) / n, rc.bottom};
}

bool Enabled(const platform::window::MenuItem& item) {
    return !(item.flags & (MF_GRAYED | MF_DISABLED));
}

// Hot key ids of the soft keys.
constexpr int kLeftSoftKey = 1;
constexpr int kRightSoftKey = 2;

// The item a soft key presses: the left one the first item, the right one the last of two or
// more; -1 for none.
int SoftKeyOf(const Bar& bar, int hotKey) {
    if (hotKey == kLeftSoftKey && !bar.items.empty()) return 0;
    if (hotKey == kRightSoftKey && bar.items.size() >= 2) return int(bar.items.size()) - 1;
    return -1;
}

// The bar along the bottom of the screen, and its parent over the rest of the screen, as the
// device's shell keeps a window with a menu bar: the parent lays itself out through its WM_SIZE.
// Done when the bar is made and whenever the screen changes size (a rotation, a host window
// resized).
void FitToScreen(HWND bar, const Bar& record) {
    const int w = platform::window::ScreenWidth();
    const int h = platform::window::ScreenHeight();
    const int barHeight = std::min(MenuBarHeight(), h);
    SetWindowPos(bar, nullptr, 0, h - barHeight, w, barHeight, SWP_NOZORDER | SWP_NOACTIVATE);
    if (IsWindow(record.parent) && !(GetWindowLong(record.parent, GWL_STYLE) & WS_CHILD))
        SetWindowPos(record.parent, nullptr, 0, 0, w, h - barHeight, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Sends the item's command to the bar's parent, as a tap on it does. While the parent is disabled
// (a modal box it owns is up) its soft keys do nothing: the box has the keys.
void Press(const Bar& bar, int key) {
    const auto& item = bar.items[std::size_t(key)];
    if (!Enabled(item)) return;
    HWND parent = bar.parent;
    if (!IsWindowEnabled(parent)) return;
    WORD id = item.id;
    platform::window::TraceLine(
        "{\"event\":\"command\",\"source\":\"menubar\",\"id\":" + std::to_string(id) +
        ",\"text\":" + platform::window::JsonString(item.text) +
        ",\"target\":" + std::to_string(parent.value) + "}");
    SendMessage(parent, WM_COMMAND, MAKEWPARAM(id, 0), 0);
}

LRESULT MenuBarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto it = g_bars.find(hwnd.value);
    if (it == g_bars.end()) return DefWindowProc(hwnd, msg, wParam, lParam);
    Bar& bar = it->second;
    switch (msg) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC hdc = BeginPaint(hwnd, &ps);
            RECT rc{};
            GetClientRect(hwnd, &rc);
            FillRect(hdc, &rc, CreateSolidBrush(bar.background));
            SetBkMode(hdc, TRANSPARENT);
            for (int i = 0; i < int(bar.items.size()); ++i) {
                RECT k = KeyRect(hwnd, bar, i);
                if (i == bar.pressed) {
                    RECT inner{k.left + 2, k.top + 2, k.right - 2, k.bottom - 2};
                    FillRect(hdc, &inner, CreateSolidBrush(RGB(0, 82, 156)));
                }
                if (i > 0) {
                    RECT sep{k.left, k.top + k.bottom / 5, k.left + 1, k.bottom - k.bottom / 5};
                    FillRect(hdc, &sep, CreateSolidBrush(RGB(128, 128, 128)));
                }
                SetTextColor(hdc, Enabled(bar.items[std::size_t(i)]) ? RGB(255, 255, 255)
                                                                     : RGB(140, 140, 140));
                DrawText(hdc, bar.items[std::size_t(i)].text.c_str(), -1, &k,
                         DT_CENTER | DT_VCENTER | DT_SINGLELINE);
            }
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_LBUTTONDOWN:
            bar.pressed = KeyAt(hwnd, bar, GET_X_LPARAM(lParam));
            InvalidateRect(hwnd, nullptr, FALSE);
            return 0;
        case WM_LBUTTONUP: {
            int key = KeyAt(hwnd, bar, GET_X_LPARAM(lParam));
            int pressed = bar.pressed;
            bar.pressed = -1;
            InvalidateRect(hwnd, nullptr, FALSE);
            RECT rc{};
            GetClientRect(hwnd, &rc);
            int y = GET_Y_LPARAM(lParam);
            if (key < 0 || key != pressed || y < 0 || y >= rc.bottom) return 0;
            Press(bar, key);
            return 0;
        }
        case WM_HOTKEY: {
            // F1 and F2 are the left and right soft keys: held down like a tap, sent on release.
            int key = SoftKeyOf(bar, int(wParam));
            bool up = LOWORD(lParam) & MOD_KEYUP;
            if (key < 0) return 0;
            if (!up) {
                bar.pressed = key;
                InvalidateRect(hwnd, nullptr, FALSE);
                return 0;
            }
            if (bar.pressed != key) return 0;
            bar.pressed = -1;
            InvalidateRect(hwnd, nullptr, FALSE);
            Press(bar, key);
            return 0;
        }
        case WM_DISPLAYCHANGE:
            FitToScreen(hwnd, bar);
            return 0;
        case WM_NCDESTROY:
            g_bars.erase(it);
            return 0;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

}  // namespace

int MenuBarHeight() {
    return (26 * platform::window::ScreenDpi() + 48) / 96;
}

}  // namespace platform::shell

BOOL SHCreateMenuBar(SHMENUBARINFO* pmbi) {
    using namespace platform::shell;
    if (!pmbi || pmbi->cbSize != sizeof(SHMENUBARINFO) || !IsWindow(pmbi->hwndParent)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<platform::window::MenuItem> items;
    if (!(pmbi->dwFlags & SHCMBF_EMPTYBAR) &&
        !platform::window::LoadMenuItems(pmbi->hInstRes, MAKEINTRESOURCE(pmbi->nToolBarId),
                                         items)) {
        SetLastError(1814);  // resource name not found
        return FALSE;
    }
    static bool registered = false;
    if (!registered) {
        WNDCLASS wc{};
        wc.lpfnWndProc = MenuBarProc;
        wc.lpszClassName = kMenuBarClass;
        registered = RegisterClass(&wc) != 0;
    }
    std::string why;
    if (FAILED(platform::window::OpenDisplay(&why))) return FALSE;
    int h = MenuBarHeight();
    int w = platform::window::ScreenWidth();
    HWND bar = CreateWindowEx(WS_EX_NOACTIVATE, kMenuBarClass, u"", WS_POPUP, 0,
                              platform::window::ScreenHeight() - h, w, h, pmbi->hwndParent, nullptr,
                              pmbi->hInstRes, nullptr);
    if (!bar) return FALSE;
    Bar record{pmbi->hwndParent, std::move(items),
               (pmbi->dwFlags & SHCMBF_COLORBK) ? pmbi->clrBk : RGB(32, 32, 32)};
    g_bars[bar.value] = std::move(record);
    // The soft keys answer F1 and F2 wherever the focus is. A key another bar holds stays
    // with it.
    RegisterHotKey(bar, kLeftSoftKey, MOD_KEYUP, VK_F1);
    RegisterHotKey(bar, kRightSoftKey, MOD_KEYUP, VK_F2);
    FitToScreen(bar, g_bars[bar.value]);
    if (!(pmbi->dwFlags & SHCMBF_HIDDEN)) ShowWindow(bar, SW_SHOWNA);
    pmbi->hwndMB = bar;
    char flags[16];
    std::snprintf(flags, sizeof flags, "0x%02X", unsigned(pmbi->dwFlags));
    platform::window::TraceLine("{\"event\":\"menubar\",\"hwnd\":" + std::to_string(bar.value) +
                                ",\"parent\":" + std::to_string(pmbi->hwndParent.value) +
                                ",\"flags\":\"" + flags +
                                "\",\"menu\":" + std::to_string(pmbi->nToolBarId) + "}");
    return TRUE;
}
