// A frame's paint allocates nothing once it has settled in: a child window invalidated from
// another thread, painted through the message loop with an image clipped by an earlier sibling
// over it, and presented. Counted by the counting allocator linked into this test binary.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "CountingAllocator.h"
#include "WindowTestSupport.h"

using testing_support::g_allocations;
using testing_support::g_counting;

namespace {

// A 2 x 2 image: red, green / blue, white (bytes B, G, R, A).
const std::uint8_t kImage[] = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255};
std::atomic<int> g_paints{0};

void DrawPicture(HDC hdc, const RECT& rc) {
    platform::window::DrawImage(hdc, rc, kImage, 2, 2, 8);
    ++g_paints;
}

class PaintAllocations : public windowtest::WindowTest {};

TEST_F(PaintAllocations, AFramesPaintAllocatesNothing) {
    WNDCLASS wc{};
    wc.lpfnWndProc = platform::window::PaintingWindowProc<DrawPicture>;
    wc.lpszClassName = u"Picture";
    RegisterClass(&wc);  // fails harmlessly when an earlier repeat registered it
    HWND top = CreateWindowEx(0, u"Picture", u"", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, HWND{},
                              HMENU{}, HINSTANCE{}, nullptr);
    // The earlier sibling lies over a corner of the picture, which its clip must leave out.
    HWND over = CreateWindowEx(0, u"Picture", u"", WS_CHILD | WS_VISIBLE, 0, 0, 40, 40, top,
                               HMENU{1u}, HINSTANCE{}, nullptr);
    HWND picture = CreateWindowEx(0, u"Picture", u"", WS_CHILD | WS_VISIBLE, 10, 10, 200, 150, top,
                                  HMENU{2u}, HINSTANCE{}, nullptr);
    ASSERT_TRUE(top && over && picture);
    windowtest::Pump();
    const RECT area{0, 0, 200, 150};
    // Each frame as the renderer makes it: invalidated from the streaming thread, then the UI
    // thread's messages taken until nothing is left (the paint, then the presentation).
    auto frame = [&] {
        std::thread([&] { InvalidateRect(picture, &area, FALSE); }).join();
        g_counting = true;
        const int before = g_paints.load();
        windowtest::Pump();
        g_counting = false;
        EXPECT_EQ(g_paints.load(), before + 1);
    };
    for (int i = 0; i < 5; ++i) frame();
    const long before = g_allocations.load();
    for (int i = 0; i < 30; ++i) frame();
    EXPECT_EQ(g_allocations.load() - before, 0);
    DestroyWindow(top);
}

TEST(PaintAllocationCounter, SeesAllocations) {
    g_counting = true;
    auto* p = new int(5);
    g_counting = false;
    delete p;
    EXPECT_GE(g_allocations.load(), 1);
}

}  // namespace
