// Helpers for the window-system tests: a message recorder window class, a pump for queued work
// and a fixture that starts each test on a fresh headless screen.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FreshScreen.h"
#include "platform/core/Core.h"
#include "platform/window/Platform.h"
#include "platform/window/display/headless/Headless.h"

namespace windowtest {

struct Logged {
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

// Every message a recorder window gets, in order.
inline std::vector<Logged>& Log() {
    static std::vector<Logged> log;
    return log;
}

// Messages of the given kinds only, as (window, message) pairs.
inline std::vector<std::pair<HWND, UINT>> Filtered(std::initializer_list<UINT> kinds) {
    std::vector<std::pair<HWND, UINT>> out;
    for (const Logged& l : Log())
        for (UINT k : kinds)
            if (l.msg == k) out.emplace_back(l.hwnd, l.msg);
    return out;
}

// A copy of the creation record of the last WM_CREATE (the record lives only during creation).
inline CREATESTRUCT& LastCreate() {
    static CREATESTRUCT cs;
    return cs;
}

inline LRESULT RecorderProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Log().push_back(Logged{hwnd, msg, wParam, lParam});
    if (msg == WM_CREATE) {
        LastCreate() = *reinterpret_cast<CREATESTRUCT*>(lParam);
        EXPECT_FALSE(IsWindowVisible(hwnd)) << "visible only once created";
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

inline constexpr char16_t kRecorder[] = u"Recorder";

// Takes whatever is queued (posted messages, injected input, paint) without waiting.
inline void Pump() {
    MSG m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_QUIT) break;
        TranslateMessage(&m);
        DispatchMessage(&m);
    }
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_screen.Open());
        WNDCLASS wc{};
        wc.lpfnWndProc = RecorderProc;
        wc.lpszClassName = kRecorder;
        wc.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
        RegisterClass(&wc);  // fails harmlessly when a previous test registered it
        Log().clear();
    }
    void TearDown() override {
        m_screen.Close();
        Log().clear();
    }
    testing_support::FreshScreen m_screen;
};

// A screen pixel as a COLORREF, for comparison with RGB(...).
inline COLORREF ScreenPixel(int x, int y) {
    std::uint32_t p = platform::window::headless::Pixel(x, y);
    return RGB(BYTE(p >> 16), BYTE(p >> 8), BYTE(p));
}

}  // namespace windowtest
