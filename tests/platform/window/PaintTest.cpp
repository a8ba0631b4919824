// Painting checked by pixels on the headless screen: images, clipping to children, the caption
// bar with its icon, text and OK button, repainting what a moved window uncovers, the PNG, and
// images shown from their own memory.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <thread>

#include "WindowTestResources.h"
#include "WindowTestSupport.h"

using namespace windowtest;
namespace headless = platform::window::headless;

namespace {

// A 2 x 2 image: red, green / blue, white (bytes B, G, R, A).
const std::uint8_t kImage[] = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255};

void DrawSmallImage(HDC hdc, const RECT& rc) {
    platform::window::DrawImage(hdc, rc, kImage, 2, 2, 8);
}

class Painting : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        WNDCLASS wc{};
        wc.lpfnWndProc = platform::window::PaintingWindowProc<DrawSmallImage>;
        wc.lpszClassName = u"Image";
        RegisterClass(&wc);
    }
};

}  // namespace

TEST_F(Painting, DrawImageScalesTheImageOverTheRectangle) {
    HWND w = CreateWindowEx(0, u"Image", u"", WS_POPUP | WS_VISIBLE, 10, 20, 200, 100, nullptr,
                            nullptr, nullptr, nullptr);
    ASSERT_TRUE(w);
    Pump();
    struct Probe {
        int x, y;
        COLORREF colour;
    };
    const Probe probes[] = {
        {10, 20, RGB(255, 0, 0)},
        {109, 69, RGB(255, 0, 0)},
        {110, 20, RGB(0, 255, 0)},
        {209, 69, RGB(0, 255, 0)},
        {10, 70, RGB(0, 0, 255)},
        {109, 119, RGB(0, 0, 255)},
        {110, 70, RGB(255, 255, 255)},
        {209, 119, RGB(255, 255, 255)},
        {9, 20, GetSysColor(COLOR_BACKGROUND)},
        {210, 119, GetSysColor(COLOR_BACKGROUND)},
    };
    for (const Probe& p : probes) EXPECT_EQ(ScreenPixel(p.x, p.y), p.colour) << p.x << "," << p.y;
}

TEST_F(Painting, ParentPaintingLeavesChildrenAlone) {
    HWND w = CreateWindowEx(0, u"Image", u"", WS_POPUP | WS_VISIBLE, 0, 0, 200, 200, nullptr,
                            nullptr, nullptr, nullptr);
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.hbrBackground = CreateSolidBrush(RGB(1, 2, 3));
    wc.lpszClassName = u"Plain";
    RegisterClass(&wc);
    HWND child = CreateWindowEx(0, u"Plain", u"", WS_CHILD | WS_VISIBLE, 0, 0, 50, 50, w, HMENU{1u},
                                nullptr, nullptr);
    ASSERT_TRUE(child);
    Pump();
    EXPECT_EQ(ScreenPixel(10, 10), RGB(1, 2, 3));
    EXPECT_EQ(ScreenPixel(60, 10), RGB(255, 0, 0));
    // Repainting only the parent keeps the child's pixels.
    InvalidateRect(w, nullptr, TRUE);
    UpdateWindow(w);
    EXPECT_EQ(ScreenPixel(10, 10), RGB(1, 2, 3));
    // A hidden child uncovers the parent's image.
    ShowWindow(child, SW_HIDE);
    Pump();
    EXPECT_EQ(ScreenPixel(10, 10), RGB(255, 0, 0));
}

TEST_F(Painting, CaptionBarShowsIconTextAndOkButton) {
    HICON icon = LoadIcon(GetModuleHandle(nullptr), MAKEINTRESOURCE(IDI_TEST));
    ASSERT_TRUE(icon);
    int cap = GetSystemMetrics(SM_CYCAPTION);
    int small = GetSystemMetrics(SM_CXSMICON);
    COLORREF bar = GetSysColor(COLOR_ACTIVECAPTION);
    auto countInRow = [](int x0, int x1, int y, auto pred) {
        int n = 0;
        for (int x = x0; x < x1; ++x) n += pred(ScreenPixel(x, y)) ? 1 : 0;
        return n;
    };
    auto isWhite = [](COLORREF c) { return c == RGB(255, 255, 255); };
    for (DWORD ex : {DWORD(0), WS_EX_CAPTIONOKBTN}) {
        HWND w =
            CreateWindowEx(ex, kRecorder, u"Camera Preview", WS_POPUP | WS_CAPTION | WS_VISIBLE, 0,
                           0, 400, 300, nullptr, nullptr, nullptr, nullptr);
        SendMessage(w, WM_SETICON, ICON_SMALL, LPARAM(icon.value));
        Pump();
        // The bar's colour fills the top rows; the client area starts below it.
        EXPECT_EQ(ScreenPixel(200, 1), bar);
        EXPECT_EQ(ScreenPixel(200, cap), GetSysColor(COLOR_WINDOW));
        // The icon: pixels unlike the bar in the icon's square.
        int iconPixels = 0;
        for (int y = (cap - small) / 2; y < (cap + small) / 2; ++y)
            iconPixels += countInRow(0, small + 8, y, [&](COLORREF c) { return c != bar; });
        EXPECT_GT(iconPixels, small * small / 3);
        // The caption text: white pixels through the middle, after the icon.
        int text = 0;
        for (int y = cap / 4; y < cap * 3 / 4; ++y) text += countInRow(small + 8, 250, y, isWhite);
        EXPECT_GT(text, 20);
        // The OK button's white frame at the right end only with the extended style.
        int ok = countInRow(400 - cap * 2, 400, cap / 2, isWhite);
        if (ex) {
            EXPECT_GT(ok, 1) << "OK button";
        } else {
            EXPECT_EQ(ok, 0) << "no OK button";
        }
        DestroyWindow(w);
        Pump();
    }
    EXPECT_EQ(ScreenPixel(200, 1), GetSysColor(COLOR_BACKGROUND));
}

TEST_F(Painting, SetIconAnswersWithThePreviousIcon) {
    HICON icon = LoadIcon(GetModuleHandle(nullptr), MAKEINTRESOURCE(IDI_TEST));
    HICON stock = LoadIcon(nullptr, IDI_APPLICATION);
    ASSERT_TRUE(icon && stock);
    EXPECT_EQ(LoadIcon(GetModuleHandle(nullptr), MAKEINTRESOURCE(IDI_TEST)), icon);
    EXPECT_FALSE(LoadIcon(GetModuleHandle(nullptr), MAKEINTRESOURCE(999)));
    HWND w = CreateWindowEx(0, kRecorder, u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                            nullptr);
    EXPECT_EQ(SendMessage(w, WM_SETICON, ICON_BIG, LPARAM(icon.value)), 0);
    EXPECT_EQ(SendMessage(w, WM_SETICON, ICON_BIG, LPARAM(stock.value)), LRESULT(icon.value));
    EXPECT_EQ(SendMessage(w, WM_SETICON, ICON_SMALL, LPARAM(icon.value)), 0);
    EXPECT_EQ(SendMessage(w, WM_GETICON, ICON_BIG, 0), LRESULT(stock.value));
    EXPECT_EQ(SendMessage(w, WM_GETICON, ICON_SMALL, 0), LRESULT(icon.value));
    EXPECT_EQ(GetSystemMetrics(SM_CXICON), 64);
    EXPECT_EQ(GetSystemMetrics(SM_CXSMICON), 32);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 480);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 640);
}

TEST_F(Painting, IconIsDrawnFromTheNearestImage) {
    // At 16 pixels the 16-pixel image is drawn unscaled: its transparent corner shows the brush.
    HICON icon = LoadIcon(GetModuleHandle(nullptr), MAKEINTRESOURCE(IDI_TEST));
    HWND w = CreateWindowEx(0, kRecorder, u"", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr,
                            nullptr, nullptr, nullptr);
    Pump();
    HDC dc = GetDC(w);
    ASSERT_TRUE(DrawIconEx(dc, 0, 0, icon, 16, 16, 0, nullptr, DI_NORMAL));
    ASSERT_TRUE(DrawIconEx(dc, 50, 50, icon, 48, 48, 0, nullptr, DI_NORMAL));
    EXPECT_EQ(GetPixel(dc, 0, 0), GetSysColor(COLOR_WINDOW));  // transparent corner
    EXPECT_NE(GetPixel(dc, 8, 9), GetSysColor(COLOR_WINDOW));  // the camera body
    EXPECT_NE(GetPixel(dc, 74, 76), GetSysColor(COLOR_WINDOW));
    EXPECT_EQ(GetPixel(dc, 20, 20), GetSysColor(COLOR_WINDOW));  // nothing beyond 16 pixels
    ReleaseDC(w, dc);
}

TEST_F(Painting, WholeScreenInvalidatedFromAnotherThreadIsPaintedByTheUiThread) {
    HWND w = CreateWindowEx(0, kRecorder, u"", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr,
                            nullptr, nullptr, nullptr);
    ASSERT_TRUE(w);
    Pump();
    RECT update{};
    ASSERT_FALSE(GetUpdateRect(w, &update, FALSE));
    BOOL posted = FALSE;
    std::thread([&] { posted = InvalidateRect(nullptr, nullptr, FALSE); }).join();
    EXPECT_TRUE(posted);
    // The other thread only hands the request over; the window's update area is the UI
    // thread's, and it changes when the UI thread takes the request.
    EXPECT_FALSE(GetUpdateRect(w, &update, FALSE));
    MSG m;
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    DispatchMessage(&m);
    EXPECT_TRUE(GetUpdateRect(w, &update, FALSE));
    EXPECT_EQ(update.right, 100);
    EXPECT_EQ(update.bottom, 100);
    Log().clear();
    Pump();
    EXPECT_FALSE(GetUpdateRect(w, &update, FALSE));
    EXPECT_EQ(Filtered({WM_PAINT}), (std::vector<std::pair<HWND, UINT>>{{w, WM_PAINT}}));
}

TEST_F(Painting, MovingAWindowRepaintsWhatItUncovers) {
    HWND w = CreateWindowEx(0, u"Image", u"", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr,
                            nullptr, nullptr, nullptr);
    Pump();
    EXPECT_EQ(ScreenPixel(5, 5), RGB(255, 0, 0));
    SetWindowPos(w, nullptr, 200, 200, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    Pump();
    EXPECT_EQ(ScreenPixel(5, 5), GetSysColor(COLOR_BACKGROUND));
    EXPECT_EQ(ScreenPixel(205, 205), RGB(255, 0, 0));
    // A window on top clips the one below when that one repaints.
    HWND top = CreateWindowEx(0, kRecorder, u"", WS_POPUP | WS_VISIBLE, 150, 150, 100, 100, nullptr,
                              nullptr, nullptr, nullptr);
    Pump();
    InvalidateRect(w, nullptr, TRUE);
    Pump();
    EXPECT_EQ(ScreenPixel(205, 205), GetSysColor(COLOR_WINDOW));
    EXPECT_EQ(ScreenPixel(295, 205), RGB(0, 255, 0));
    DestroyWindow(top);
    Pump();
    EXPECT_EQ(ScreenPixel(205, 205), RGB(255, 0, 0));
}

TEST_F(Painting, StaticControlDrawsItsText) {
    HWND w = CreateWindowEx(0, kRecorder, u"", WS_POPUP | WS_VISIBLE, 0, 0, 300, 100, nullptr,
                            nullptr, nullptr, nullptr);
    HWND s = CreateWindowEx(0, u"STATIC", u"Static", WS_CHILD | WS_VISIBLE, 10, 10, 200, 50, w,
                            HMENU{1u}, nullptr, nullptr);
    ASSERT_TRUE(s);
    Pump();
    int dark = 0;
    for (int y = 10; y < 60; ++y)
        for (int x = 10; x < 210; ++x) dark += ScreenPixel(x, y) == RGB(0, 0, 0) ? 1 : 0;
    EXPECT_GT(dark, 30);
    EXPECT_EQ(ScreenPixel(200, 55), GetSysColor(COLOR_BTNFACE));
}

TEST_F(Painting, ScreenIsWrittenAsPng) {
    CreateWindowEx(0, u"Image", u"", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr,
                   nullptr, nullptr);
    Pump();
    std::string path =
        ::testing::TempDir() + "camglimpse_screen_" + std::to_string(::getpid()) + ".png";
    ASSERT_TRUE(headless::WritePng(path));
    std::ifstream f(path, std::ios::binary);
    std::vector<unsigned char> head(24);
    f.read(reinterpret_cast<char*>(head.data()), 24);
    ASSERT_TRUE(f);
    EXPECT_EQ(std::vector<unsigned char>(head.begin(), head.begin() + 8),
              (std::vector<unsigned char>{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}));
    auto be32 = [&](int at) {
        return (head[at] << 24) | (head[at + 1] << 16) | (head[at + 2] << 8) | head[at + 3];
    };
    EXPECT_EQ(be32(16), 480);
    EXPECT_EQ(be32(20), 640);
    std::remove(path.c_str());
    EXPECT_GT(headless::PresentCount(), 0);
}

namespace {

std::shared_ptr<platform::window::Image>& SharedImage() {
    static std::shared_ptr<platform::window::Image> image;
    return image;
}

void FillImage(std::uint32_t pixel) {
    platform::window::Image& image = *SharedImage();
    for (int y = 0; y < image.Height(); ++y)
        std::fill_n(image.Pixels() + std::size_t(y) * image.Stride(), image.Width(), pixel);
}

void DrawSharedImage(HDC hdc, const RECT& rc) {
    platform::window::DrawImage(hdc, rc, SharedImage());
}

}  // namespace

// An image drawn at its own size with nothing over it is shown from its own memory (the test
// writes it while shown, which an owner must not, to see where the screen's pixels come from).
// Drawing over it, reading it, or moving it first copies it into the screen.
TEST_F(Painting, AnImageAtItsSizeIsShownFromItsMemoryUntilSomethingElseIsDrawnThere) {
    WNDCLASS wc{};
    wc.lpfnWndProc = platform::window::PaintingWindowProc<DrawSharedImage>;
    wc.lpszClassName = u"SharedImage";
    RegisterClass(&wc);
    wc.lpfnWndProc = DefWindowProc;
    wc.hbrBackground = CreateSolidBrush(RGB(0, 128, 0));
    wc.lpszClassName = u"Green";
    RegisterClass(&wc);
    SharedImage() = platform::window::CreateImage(100, 50);
    ASSERT_TRUE(SharedImage());
    FillImage(0xFFFF0000u);  // red, with the alpha byte the screen drops
    HWND w = CreateWindowEx(0, u"SharedImage", u"", WS_POPUP | WS_VISIBLE, 10, 20, 100, 50, nullptr,
                            nullptr, nullptr, nullptr);
    Pump();
    EXPECT_EQ(ScreenPixel(10, 20), RGB(255, 0, 0));
    EXPECT_EQ(ScreenPixel(109, 69), RGB(255, 0, 0));
    // (The first presentation took the image into the screen with the desktop around it.)
    InvalidateRect(w, nullptr, FALSE);
    Pump();
    FillImage(0x0000FFu);
    EXPECT_EQ(ScreenPixel(10, 20), RGB(0, 0, 255)) << "shown from the image, not a copy";

    // A window over part of it: its painting copies the image into the screen first.
    HWND over = CreateWindowEx(0, u"Green", u"", WS_POPUP | WS_VISIBLE, 60, 40, 100, 100, nullptr,
                               nullptr, nullptr, nullptr);
    Pump();
    EXPECT_EQ(ScreenPixel(60, 40), RGB(0, 128, 0));
    EXPECT_EQ(ScreenPixel(10, 20), RGB(0, 0, 255));
    FillImage(0xFFFF00u);
    EXPECT_EQ(ScreenPixel(10, 20), RGB(0, 0, 255)) << "a copy in the screen now";
    // Painted again while partly covered: copied, around the window on top.
    InvalidateRect(w, nullptr, FALSE);
    Pump();
    EXPECT_EQ(ScreenPixel(10, 20), RGB(255, 255, 0));
    EXPECT_EQ(ScreenPixel(60, 40), RGB(0, 128, 0));

    // Uncovered (that part is copied in) and painted whole again: shown from its memory once
    // more. A read through a device context then copies it into the screen.
    DestroyWindow(over);
    Pump();
    EXPECT_EQ(ScreenPixel(60, 40), RGB(255, 255, 0));
    InvalidateRect(w, nullptr, FALSE);
    Pump();
    FillImage(0x00FFFFu);
    EXPECT_EQ(ScreenPixel(60, 40), RGB(0, 255, 255));
    HDC dc = GetDC(w);
    EXPECT_EQ(GetPixel(dc, 50, 20), RGB(0, 255, 255));
    ReleaseDC(w, dc);
    FillImage(0xFF00FFu);
    EXPECT_EQ(ScreenPixel(60, 40), RGB(0, 255, 255));

    // Moved: shown at the new place, and what it uncovers is repainted.
    InvalidateRect(w, nullptr, FALSE);
    Pump();
    SetWindowPos(w, nullptr, 200, 200, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    Pump();
    EXPECT_EQ(ScreenPixel(10, 20), GetSysColor(COLOR_BACKGROUND));
    EXPECT_EQ(ScreenPixel(200, 200), RGB(255, 0, 255));
    DestroyWindow(w);
    Pump();
    EXPECT_EQ(ScreenPixel(200, 200), GetSysColor(COLOR_BACKGROUND));
    SharedImage().reset();
}
