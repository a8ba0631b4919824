// The video renderer: its rectangle, its frame slot and counters, and (with the window system)
// the child window it paints into.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "FreshScreen.h"
#include "MediaTestSupport.h"
#include "platform/window/Window.h"

namespace mediatest {
namespace {

// Builds a fresh graph of one renderer fed by one push source before each test. SetUp connects the
// source's output to the renderer's "In" pin, so a test can push frames at once and read the
// outcome through Stats() or m_window. TearDown takes the graph apart in an order that lets it
// check that no reference has leaked.
class Renderer : public MediaTest {
protected:
    void SetUp() override {
        MediaTest::SetUp();
        ASSERT_EQ(m_renderer.CoCreateInstance(CLSID_VideoRenderer, nullptr, CLSCTX_ALL), S_OK);
        ASSERT_EQ(m_renderer.QueryInterface(&m_window), S_OK);
        // A raw pointer, because TearDown wants the count that Release() returns; the fixture
        // holds this reference until then.
        m_source = new PushSource(PIN_CATEGORY_CAPTURE, 40, 30);
        CComPtr<IPin> input;
        ASSERT_EQ(m_renderer->FindPin(u"In", &input), S_OK);
        ASSERT_EQ(m_source->Output()->Connect(input, nullptr), S_OK);
    }
    void TearDown() override {
        // The interface pointer holds a reference on the renderer, so it has to go before the
        // renderer's final count is checked. The same holds for the connection between the pins.
        m_window.Release();
        EXPECT_TRUE(SUCCEEDED(m_source->Output()->Disconnect()));  // S_FALSE when a test did it
        EXPECT_EQ(m_source->Release(), 0u);
        // Null when a test has already detached and released the renderer itself.
        if (m_renderer) {
            // Detach() hands over the raw pointer so that the count can be read, and leaves
            // m_renderer empty, so its destructor does not release a second time.
            EXPECT_EQ(m_renderer.Detach()->Release(), 0u);
        }
        MediaTest::TearDown();
    }
    // A snapshot taken at the call; call it again after a push or a paint to see new numbers.
    RendererStatistics Stats() {
        RendererStatistics stats;
        EXPECT_EQ(GetRendererStatistics(m_renderer, &stats), S_OK);
        return stats;
    }

    CComPtr<IBaseFilter> m_renderer;
    CComPtr<IVideoWindow> m_window;
    PushSource* m_source = nullptr;
};

// The position and size can be set while there is no owner and so no window. Left is set twice, 3
// and then 10, and the final read must give 10, 4, 200, 100: the second move disturbs neither the
// top nor the size.
TEST_F(Renderer, KeepsTheRectangleItWasGiven) {
    EXPECT_EQ(m_window->put_Left(3), S_OK);
    EXPECT_EQ(m_window->put_Top(4), S_OK);
    EXPECT_EQ(m_window->put_Width(200), S_OK);
    EXPECT_EQ(m_window->put_Height(100), S_OK);
    EXPECT_EQ(m_window->put_Left(10), S_OK);  // moving keeps the size
    LONG left = 0, top = 0, width = 0, height = 0;
    EXPECT_EQ(m_window->get_Left(&left), S_OK);
    EXPECT_EQ(m_window->get_Top(&top), S_OK);
    EXPECT_EQ(m_window->get_Width(&width), S_OK);
    EXPECT_EQ(m_window->get_Height(&height), S_OK);
    EXPECT_EQ((std::vector<LONG>{left, top, width, height}), (std::vector<LONG>{10, 4, 200, 100}));
    // A negative size, a null out pointer and the unsupported properties each have their own error
    // code.
    EXPECT_EQ(m_window->put_Width(-1), E_INVALIDARG);
    EXPECT_EQ(m_window->get_Left(nullptr), E_POINTER);
    EXPECT_EQ(m_window->put_Visible(-1), E_NOTIMPL);
    EXPECT_EQ(m_window->put_WindowStyle(0), E_NOTIMPL);
}

// No owner is set here, so frames are counted on arrival while the painted count stays at zero.
TEST_F(Renderer, CountsFramesItReceivesAndOnlyForTheRenderer) {
    ASSERT_TRUE(m_source->Push(1));
    ASSERT_TRUE(m_source->Push(2));
    const RendererStatistics stats = Stats();
    EXPECT_EQ(stats.framesReceived, 2u);
    EXPECT_EQ(stats.framesPainted, 0u) << "nothing painted without a window";
    RendererStatistics other;
    // The source and the sink are filters too, but they are not renderers, so the query fails with
    // E_NOINTERFACE rather than returning zero counters.
    EXPECT_EQ(GetRendererStatistics(m_source, &other), E_NOINTERFACE);
    CComPtr<IBaseFilter> sink;
    ASSERT_EQ(sink.CoCreateInstance(CLSID_IMGSinkFilter, nullptr, CLSCTX_ALL), S_OK);
    EXPECT_EQ(GetRendererStatistics(sink, &other), E_NOINTERFACE);
    EXPECT_EQ(GetRendererStatistics(m_renderer, nullptr), E_POINTER);
}

// Handles every message waiting for this thread, paints included.
void Pump() {
    MSG msg;
    // PeekMessage does not block, so the loop ends once the queue is empty. WM_PAINT is made up on
    // demand while a window has an invalid area, so pending paints are handled here as well.
    while (PeekMessage(&msg, HWND{}, 0, 0, 1 /* PM_REMOVE */)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
}

// Adds a screen and an owner window to the graph. The renderer has no window yet after SetUp: a
// test gives it one by calling put_Owner.
class RendererWindow : public Renderer {
protected:
    void SetUp() override {
        Renderer::SetUp();
        ASSERT_TRUE(m_screen.Open());
        m_owner = CreateWindowEx(0, u"STATIC", u"", WS_CHILD | WS_VISIBLE, 0, 0, 200, 100, HWND{},
                                 HMENU{}, HINSTANCE{}, nullptr);
        // A child style without a parent may be refused; a top-level window of the same size
        // serves as the owner then.
        if (!m_owner)
            m_owner = CreateWindowEx(0, u"STATIC", u"", WS_VISIBLE, 0, 0, 200, 100, HWND{}, HMENU{},
                                     HINSTANCE{}, nullptr);
        ASSERT_TRUE(m_owner);
    }
    void TearDown() override {
        // The renderer goes first, while its owner and the screen still exist, because its window
        // is a child of m_owner. A test may have destroyed the owner already, hence the IsWindow
        // check.
        Renderer::TearDown();
        if (IsWindow(m_owner)) DestroyWindow(m_owner);
        m_screen.Close();
    }
    testing_support::FreshScreen m_screen;
    // Asks the renderer each time instead of keeping the handle, since a change of owner gives a
    // new window and the loss of the owner leaves none.
    HWND Video() { return HWND{Stats().window}; }

    HWND m_owner{};
};

TEST_F(RendererWindow, DrawsTheNewestFrameInAChildOfTheOwnerAtItsRectangle) {
    ASSERT_EQ(m_window->put_Owner(static_cast<OAHWND>(m_owner.value)), S_OK);
    ASSERT_EQ(m_window->put_Left(0), S_OK);
    ASSERT_EQ(m_window->put_Top(0), S_OK);
    // 120x90 has the 4:3 shape of the 40x30 source, so the picture fills the window and its centre
    // is at (60, 45).
    ASSERT_EQ(m_window->put_Width(120), S_OK);
    ASSERT_EQ(m_window->put_Height(90), S_OK);
    const HWND video = Video();
    ASSERT_TRUE(IsWindow(video));
    EXPECT_EQ(GetParent(video), m_owner);
    RECT client{};
    ASSERT_TRUE(GetClientRect(video, &client));
    EXPECT_EQ(client.right - client.left, 120);
    EXPECT_EQ(client.bottom - client.top, 90);

    // Three frames before the UI thread gets to paint: only the newest is shown.
    ASSERT_TRUE(m_source->Push(10));
    // No messages are handled between the pushes, so the repaints they ask for merge into one:
    // three frames received, one painted.
    ASSERT_TRUE(m_source->Push(20));
    ASSERT_TRUE(m_source->Push(30));
    Pump();
    RendererStatistics stats = Stats();
    EXPECT_EQ(stats.framesReceived, 3u);
    EXPECT_EQ(stats.framesPainted, 1u);
    HDC dc = GetDC(video);
    const COLORREF centre = GetPixel(dc, 60, 45);
    ReleaseDC(video, dc);
    EXPECT_EQ(centre, RGB(32, 31, 30)) << "the frame (B, G, R) = (30, 31, 32)";

    // Releasing the renderer takes its window away.
    EXPECT_EQ(m_source->Output()->Disconnect(), S_OK);
    // The connection, this interface and m_renderer each keep the renderer alive. With the first
    // two gone, the Release below must return 0, and the window has to be destroyed by then.
    // TearDown copes with what is left: its Disconnect returns S_FALSE and m_renderer is null.
    m_window.Release();
    EXPECT_EQ(m_renderer.Detach()->Release(), 0u);
    EXPECT_FALSE(IsWindow(video));
    CComPtr<IPin> none;
    EXPECT_EQ(m_source->Output()->ConnectedTo(&none), VFW_E_NOT_CONNECTED);
}

TEST_F(RendererWindow, OwnerGoingFirstLeavesNoDanglingWindow) {
    ASSERT_EQ(m_window->put_Owner(static_cast<OAHWND>(m_owner.value)), S_OK);
    const HWND video = Video();
    ASSERT_TRUE(IsWindow(video));
    // Destroying a window destroys its children too. The renderer has to notice this and report 0
    // instead of a dead handle.
    DestroyWindow(m_owner);
    EXPECT_FALSE(IsWindow(video));
    EXPECT_EQ(Stats().window, 0u);
    ASSERT_TRUE(m_source->Push(1));  // no window to invalidate: just kept
    EXPECT_EQ(Stats().framesReceived, 1u);
}

// A 40x30 frame in four quadrants of the given colours (top left, top right, bottom left,
// bottom right), each 0x00RRGGBB, with a padded stride.
struct QuadFrame {
    // The stride is 40 * 4 + 12 = 172 bytes. A reader that took rows to be 160 bytes apart would
    // drift by 12 bytes a row and mix up the quadrants.
    static constexpr int kWidth = 40, kHeight = 30, kStride = kWidth * 4 + 12;
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(std::size_t(kStride) * kHeight);
    explicit QuadFrame(const std::array<std::uint32_t, 4>& colours) {
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                // The lower half adds 2 and the right half adds 1: x = 25, y = 20 gives index 3,
                // the bottom right.
                const std::uint32_t c =
                    colours[(y >= kHeight / 2 ? 2 : 0) + (x >= kWidth / 2 ? 1 : 0)];
                std::uint8_t* p = &pixels[std::size_t(y) * kStride + std::size_t(x) * 4];
                // Bytes go in as blue, green, red, so 0x3050F0 is stored as F0 50 30 and then 255.
                p[0] = std::uint8_t(c), p[1] = std::uint8_t(c >> 8), p[2] = std::uint8_t(c >> 16),
                p[3] = 255;
            }
    }
};

// A COLORREF keeps red in its low byte, the reverse of 0x00RRGGBB, so the channels are taken apart
// and put together again before comparing with GetPixel.
COLORREF Colour(std::uint32_t rgb) {
    return RGB(BYTE(rgb >> 16), BYTE(rgb >> 8), BYTE(rgb));
}

class RendererPicture : public RendererWindow {
protected:
    void SetUp() override {
        RendererWindow::SetUp();
        // The old source is disconnected before it is released, which frees the renderer's input
        // pin for the new one. The new source takes its size from QuadFrame, so the two stay
        // matched if those constants change.
        m_source->Output()->Disconnect();
        m_source->Release();
        m_source = new PushSource(PIN_CATEGORY_CAPTURE, QuadFrame::kWidth, QuadFrame::kHeight);
        CComPtr<IPin> input;
        ASSERT_EQ(m_renderer->FindPin(u"In", &input), S_OK);
        ASSERT_EQ(m_source->Output()->Connect(input, nullptr), S_OK);
    }
    bool Push(const QuadFrame& f, std::uint64_t seq) {
        return m_source->Push(f.pixels.data(), QuadFrame::kStride, seq);
    }
    // The four quadrants' centres and the bars' middles of a picture of 4:3 centred in the
    // video window's client area of the given size.
    std::vector<COLORREF> Look(int clientWidth, int clientHeight) {
        // The largest 4:3 picture that fits. For 160x90, h = min(90, 120) = 90 and w = 120,
        // leaving 20 pixels on the left. For 60x100, h = min(100, 45) = 45 and w = 60, with the
        // top at 27.
        const int h = std::min(clientHeight, clientWidth * 3 / 4), w = h * 4 / 3;
        const int left = (clientWidth - w) / 2, top = (clientHeight - h) / 2;
        HDC dc = GetDC(Video());
        // The bars lie left and right of a wide window's picture, above and below a tall one's.
        const bool wide = left > 0;
        // In a 160x90 window the samples are at x = 10 and x = 150, halfway down. A window that is
        // itself 4:3 has no bars, and these two points then mean nothing, so callers use other
        // shapes.
        const POINT bars[2] = {
            wide ? POINT{left / 2, clientHeight / 2} : POINT{clientWidth / 2, top / 2},
            wide ? POINT{(left + w + clientWidth) / 2, clientHeight / 2}
                 : POINT{clientWidth / 2, (top + h + clientHeight) / 2}};
        // The order is that of the colour arrays, then the left or upper bar, then the right or
        // lower one.
        std::vector<COLORREF> seen{GetPixel(dc, left + w / 4, top + h / 4),
                                   GetPixel(dc, left + 3 * w / 4, top + h / 4),
                                   GetPixel(dc, left + w / 4, top + 3 * h / 4),
                                   GetPixel(dc, left + 3 * w / 4, top + 3 * h / 4),
                                   GetPixel(dc, bars[0].x, bars[0].y),
                                   GetPixel(dc, bars[1].x, bars[1].y)};
        ReleaseDC(Video(), dc);
        return seen;
    }
};

// Four different colours with unequal channels, so a flipped picture or swapped red and blue shows
// up. The second set is the first in reverse, which changes every quadrant from one frame to the
// next. None is the black or red expected in the bars.
constexpr std::array<std::uint32_t, 4> kQuads{0x201008, 0x3050F0, 0xC0A000, 0x00FF40};
constexpr std::array<std::uint32_t, 4> kOtherQuads{0x00FF40, 0xC0A000, 0x3050F0, 0x201008};

TEST_F(RendererPicture, ShowsTheFrameUprightInItsShapeAndRepaintsOnlyThePictureForANewFrame) {
    ASSERT_EQ(m_window->put_Owner(static_cast<OAHWND>(m_owner.value)), S_OK);
    ASSERT_EQ(m_window->put_Width(160), S_OK);
    ASSERT_EQ(m_window->put_Height(90), S_OK);
    // Paints the new window before a frame exists. This uses up its initial invalid area, so the
    // later paints are due to frames alone.
    Pump();
    ASSERT_TRUE(Push(QuadFrame(kQuads), 1));
    Pump();
    const COLORREF black = RGB(0, 0, 0), red = RGB(255, 0, 0);
    EXPECT_EQ(Look(160, 90),
              (std::vector<COLORREF>{Colour(kQuads[0]), Colour(kQuads[1]), Colour(kQuads[2]),
                                     Colour(kQuads[3]), black, black}));

    // Something else drawn over the bars stays there while frames come: they are not repainted.
    HDC dc = GetDC(Video());
    const HBRUSH redBrush = CreateSolidBrush(red);
    // Exactly the two bars: the 120 pixel wide picture covers x from 20 to 140.
    const RECT leftBar{0, 0, 20, 90}, rightBar{140, 0, 160, 90};
    FillRect(dc, &leftBar, redBrush);
    FillRect(dc, &rightBar, redBrush);
    DeleteObject(redBrush);
    ReleaseDC(Video(), dc);
    ASSERT_TRUE(Push(QuadFrame(kOtherQuads), 2));
    Pump();
    EXPECT_EQ(Look(160, 90),
              (std::vector<COLORREF>{Colour(kOtherQuads[0]), Colour(kOtherQuads[1]),
                                     Colour(kOtherQuads[2]), Colour(kOtherQuads[3]), red, red}));

    // The whole window invalidated: the bars come back.
    InvalidateRect(Video(), nullptr, TRUE);
    // No frame was pushed for this paint, so the picture comes from the frame the renderer kept.
    Pump();
    EXPECT_EQ(Look(160, 90), (std::vector<COLORREF>{Colour(kOtherQuads[0]), Colour(kOtherQuads[1]),
                                                    Colour(kOtherQuads[2]), Colour(kOtherQuads[3]),
                                                    black, black}));
}

// A frame in the camera's own encoding as a source of quadrants at any size, which records the
// sizes it was made at and can refuse.
class QuadSource final : public platform::camera::FrameSource {
public:
    explicit QuadSource(const std::array<std::uint32_t, 4>& colours) : m_colours(colours) {}
    bool ConvertTo(std::uint8_t* dst, std::size_t stride, std::uint32_t width,
                   std::uint32_t height) const override {
        // Recorded before the refusal check, so a failed attempt is counted too.
        sizes.emplace_back(width, height);
        if (refuse) return false;
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x) {
                // The comparison with the half width adds 0 or 1 as a bool. Halves are taken from
                // the requested size, so the quadrants meet in the middle at any size.
                const std::uint32_t c = m_colours[(y >= height / 2 ? 2 : 0) + (x >= width / 2)];
                std::uint8_t* p = dst + stride * y + x * 4;
                p[0] = std::uint8_t(c), p[1] = std::uint8_t(c >> 8), p[2] = std::uint8_t(c >> 16),
                p[3] = 255;
            }
        return true;
    }
    // Mutable because ConvertTo is const and still has to log its calls.
    mutable std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    bool refuse = false;

private:
    std::array<std::uint32_t, 4> m_colours;
};

TEST_F(RendererPicture, AFrameInTheCamerasOwnEncodingIsMadeAtThePicturesSizeOnly) {
    ASSERT_EQ(m_window->put_Owner(static_cast<OAHWND>(m_owner.value)), S_OK);
    ASSERT_EQ(m_window->put_Width(160), S_OK);
    ASSERT_EQ(m_window->put_Height(90), S_OK);
    Pump();
    QuadSource frame(kQuads);
    ASSERT_TRUE(m_source->Push(frame, 1));
    Pump();
    const COLORREF black = RGB(0, 0, 0);
    EXPECT_EQ(Look(160, 90),
              (std::vector<COLORREF>{Colour(kQuads[0]), Colour(kQuads[1]), Colour(kQuads[2]),
                                     Colour(kQuads[3]), black, black}));
    // The 40x30 frame's picture in a 160x90 window is 120x90: made at that size, once.
    using Size = std::pair<std::uint32_t, std::uint32_t>;
    // One entry means that there was no detour through 40x30 or the full 160x90, and no second
    // conversion.
    EXPECT_EQ(frame.sizes, (std::vector<Size>{{120, 90}}));

    // One that does not convert is not shown: the last picture stays.
    QuadSource broken(kOtherQuads);
    broken.refuse = true;
    // The push itself succeeds although the source refuses to convert.
    ASSERT_TRUE(m_source->Push(broken, 2));
    Pump();
    // One attempt and no retry.
    EXPECT_EQ(broken.sizes.size(), 1u);
    EXPECT_EQ(Look(160, 90),
              (std::vector<COLORREF>{Colour(kQuads[0]), Colour(kQuads[1]), Colour(kQuads[2]),
                                     Colour(kQuads[3]), black, black}));
}

TEST_F(RendererPicture, AResizedWindowShowsTheLastFrameAtOnceAndTheNextOnesAtItsNewSize) {
    ASSERT_EQ(m_window->put_Owner(static_cast<OAHWND>(m_owner.value)), S_OK);
    ASSERT_EQ(m_window->put_Width(160), S_OK);
    ASSERT_EQ(m_window->put_Height(90), S_OK);
    Pump();
    ASSERT_TRUE(Push(QuadFrame(kQuads), 1));
    Pump();
    // The frame in hand was scaled for the old size; it is shown at the new one without waiting.
    ASSERT_EQ(m_window->put_Width(60), S_OK);
    // The window passes through 60x90 on its way to 60x100. The messages are handled only after
    // both changes.
    ASSERT_EQ(m_window->put_Height(100), S_OK);
    Pump();
    const COLORREF black = RGB(0, 0, 0);
    // The picture is now 60x45, so the bars have moved from the sides to above and below.
    EXPECT_EQ(Look(60, 100),
              (std::vector<COLORREF>{Colour(kQuads[0]), Colour(kQuads[1]), Colour(kQuads[2]),
                                     Colour(kQuads[3]), black, black}));
    ASSERT_TRUE(Push(QuadFrame(kOtherQuads), 2));
    Pump();
    EXPECT_EQ(Look(60, 100), (std::vector<COLORREF>{Colour(kOtherQuads[0]), Colour(kOtherQuads[1]),
                                                    Colour(kOtherQuads[2]), Colour(kOtherQuads[3]),
                                                    black, black}));
    // The repaint after the resize showed frame 1 again and is not counted, so two frames give a
    // count of 2.
    EXPECT_EQ(Stats().framesPainted, 2u);
}

// The streaming thread hands frames over while the UI thread paints: every painted picture is a
// whole frame, and the last one pushed is the one left on screen. Meant for the sanitizers.
TEST_F(RendererPicture, FramesHandedOverWhilePaintingLeaveTheLastOneWhole) {
    ASSERT_EQ(m_window->put_Owner(static_cast<OAHWND>(m_owner.value)), S_OK);
    ASSERT_EQ(m_window->put_Width(160), S_OK);
    ASSERT_EQ(m_window->put_Height(90), S_OK);
    Pump();
    // Built before the thread starts and left unchanged, so both threads can use them without a
    // lock; they outlive the thread because it is joined below.
    const QuadFrame frames[2] = {QuadFrame(kQuads), QuadFrame(kOtherQuads)};
    constexpr int kFrames = 300;
    std::atomic<bool> done{false};
    std::thread streaming([&] {
        for (int i = 0; i < kFrames; ++i) Push(frames[i % 2], std::uint64_t(i));
        // Set after the last push, so once the loop below sees it, every frame has been handed
        // over.
        done = true;
    });
    std::vector<COLORREF> torn;
    while (!done.load()) {
        Pump();
        // A picture is one frame: its top quadrants come from the same frame.
        const std::vector<COLORREF> seen = Look(160, 90);
        // Black means that no picture has been painted yet, since neither set starts with black.
        // Otherwise both top quadrants must belong to the same set.
        if (seen[0] != RGB(0, 0, 0) &&
            !((seen[0] == Colour(kQuads[0]) && seen[1] == Colour(kQuads[1])) ||
              (seen[0] == Colour(kOtherQuads[0]) && seen[1] == Colour(kOtherQuads[1]))))
            torn = seen;
    }
    streaming.join();
    // The loop can end with the last frame still unpainted; this paints it before the final look.
    Pump();
    EXPECT_TRUE(torn.empty());
    const RendererStatistics stats = Stats();
    EXPECT_EQ(stats.framesReceived, std::uint64_t(kFrames));
    EXPECT_GE(stats.framesPainted, 1u);
    // Frames may be replaced before they are painted, so the painted count can lie anywhere from 1
    // to 300.
    EXPECT_LE(stats.framesPainted, stats.framesReceived);
    // The last index is 299, which is odd, so kOtherQuads is expected. Its bottom right colour
    // differs from that of kQuads, so one pixel tells them apart.
    const auto& last = (kFrames - 1) % 2 ? kOtherQuads : kQuads;
    EXPECT_EQ(Look(160, 90)[3], Colour(last[3]));
}

TEST_F(RendererWindow, FollowsANewOwnerAndItsLaterPlacement) {
    // The size is set before there is an owner; the renderer has to remember it and use it for
    // each window it makes.
    ASSERT_EQ(m_window->put_Width(50), S_OK);
    ASSERT_EQ(m_window->put_Height(40), S_OK);
    ASSERT_EQ(m_window->put_Owner(static_cast<OAHWND>(m_owner.value)), S_OK);
    const HWND first = Video();
    const HWND other = CreateWindowEx(0, u"STATIC", u"", WS_VISIBLE, 0, 0, 300, 200, HWND{},
                                      HMENU{}, HINSTANCE{}, nullptr);
    ASSERT_TRUE(other);
    ASSERT_EQ(m_window->put_Owner(static_cast<OAHWND>(other.value)), S_OK);
    const HWND second = Video();
    // A new owner means a new child window, and the old one is destroyed rather than left behind.
    EXPECT_FALSE(IsWindow(first));
    ASSERT_TRUE(IsWindow(second));
    EXPECT_EQ(GetParent(second), other);
    RECT client{};
    ASSERT_TRUE(GetClientRect(second, &client));
    EXPECT_EQ(client.right - client.left, 50) << "the rectangle given before carries over";
    // With a window in place, a new width takes effect at once, without handling messages.
    ASSERT_EQ(m_window->put_Width(80), S_OK);
    ASSERT_TRUE(GetClientRect(second, &client));
    EXPECT_EQ(client.right - client.left, 80);
    OAHWND owner = 0;
    EXPECT_EQ(m_window->get_Owner(&owner), S_OK);
    EXPECT_EQ(owner, static_cast<OAHWND>(other.value));

    ASSERT_TRUE(m_source->Push(5));
    Pump();
    EXPECT_EQ(Stats().framesPainted, 1u);
    ASSERT_TRUE(m_source->Push(6));
    Pump();
    EXPECT_EQ(Stats().framesPainted, 2u) << "each new frame is painted";
    // Owner 0 takes the window away. The second owner belongs to this test and not to the fixture,
    // so it is destroyed here.
    ASSERT_EQ(m_window->put_Owner(0), S_OK);
    EXPECT_FALSE(IsWindow(second));
    DestroyWindow(other);
}

TEST_F(RendererWindow, RefusesAnOwnerThatIsNoWindow) {
    // A handle that names no window is rejected, and no video window is made for it.
    EXPECT_EQ(m_window->put_Owner(0x7FFFFFF0), E_INVALIDARG);
    EXPECT_EQ(Stats().window, 0u);
}

}  // namespace
}  // namespace mediatest
