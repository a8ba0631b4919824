// The device screen a desktop gets at start, and where it shows in a host window of any size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/window/display/ScreenFit.h"

namespace {

using namespace platform::window::display;

// Each expected screen is three wide to four high, apart from the fully fixed 600x400. Worked
// example: three quarters of 1050 is 787.5, and the expected height is 784, a multiple of four, so
// that the width of 588 is exact. The density follows the height from the base of 640 at 96 dpi:
// 96 * 784 / 640 = 117.6, expected as 117.
TEST(ScreenFitTest, TheScreenFillsThreeQuartersOfTheWorkAreasHeightWithinItAndTheDesktopsScale) {
    struct Case {
        const char* name;
        int workWidth, workHeight, hostDpi;
        // A zero in fixed leaves that value to be worked out. With {480, 640, 0} only the density
        // comes from the desktop; with {0, 0, 150} only the size does: three quarters of 1080 is
        // 810, which gives 808 and a width of 606.
        ScreenSpec fixed;
        ScreenSpec expected;
    } cases[] = {
        {"a 1080p desktop with a panel", 1920, 1050, 96, {}, {588, 784, 117}},
        {"a 1024x768 desktop keeps the base screen", 1024, 768, 96, {}, {480, 640, 96}},
        {"a short laptop: the base screen still fits", 1366, 700, 96, {}, {480, 640, 96}},
        {"shorter than the base screen: the work area's height", 1280, 600, 96, {}, {450, 600, 90}},
        {"a 4K desktop at scale 2", 3840, 2100, 192, {}, {1179, 1572, 235}},
        {"scale 2 where three quarters is less than the base",
         2000,
         1600,
         192,
         {},
         {960, 1280, 192}},
        {"Xft.dpi 144", 2000, 1600, 144, {}, {900, 1200, 180}},
        {"a portrait work area narrower than three quarters", 600, 1000, 96, {}, {561, 748, 112}},
        {"a narrow work area limits the height", 400, 1000, 96, {}, {399, 532, 79}},
        {"no work area known: the base screen in the desktop's scale",
         0,
         0,
         144,
         {},
         {720, 960, 144}},
        {"a fixed screen takes the desktop's density",
         1920,
         1050,
         192,
         {480, 640, 0},
         {480, 640, 192}},
        {"a fixed screen and density stay", 1920, 1050, 96, {600, 400, 120}, {600, 400, 120}},
        {"a fixed density with a chosen size", 1920, 1080, 96, {0, 0, 150}, {606, 808, 150}},
        {"a work area too small for anything is not followed below a floor",
         200,
         200,
         96,
         {},
         {240, 320, 48}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScreenSpec s = FitScreen(c.workWidth, c.workHeight, c.hostDpi, c.fixed);
        EXPECT_EQ(s.width, c.expected.width);
        EXPECT_EQ(s.height, c.expected.height);
        EXPECT_EQ(s.dpi, c.expected.dpi);
    }
}

// The tighter side of the host sets the scale and the other side is centred. For 480x640 in
// 1920x1080 the height decides: 1080 * 480 / 640 = 810 wide, and (1920 - 810) / 2 = 555 is the
// left bar. In 400x1000 the width decides: the height of 533.3 becomes 533, and the odd remainder
// of 467 puts 233 above the picture.
TEST(ScreenFitTest, TheScreenIsScaledToFitTheHostCentredWithItsAspectKept) {
    struct Case {
        const char* name;
        int screenWidth, screenHeight, hostWidth, hostHeight;
        Placement expected;
    } cases[] = {
        {"at its own size", 480, 640, 480, 640, {0, 0, 480, 640}},
        {"maximised on 1080p: bars left and right", 480, 640, 1920, 1080, {555, 0, 810, 1080}},
        {"the smallest window", 480, 640, 320, 320, {40, 0, 240, 320}},
        {"a tall narrow window: bars above and below", 480, 640, 400, 1000, {0, 233, 400, 533}},
        {"a half pixel rounds up", 588, 784, 1920, 1050, {566, 0, 788, 1050}},
        {"twice the size exactly", 480, 640, 960, 1280, {0, 0, 960, 1280}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Placement p = PlaceScreen(c.screenWidth, c.screenHeight, c.hostWidth, c.hostHeight);
        EXPECT_EQ(p.x, c.expected.x);
        EXPECT_EQ(p.y, c.expected.y);
        EXPECT_EQ(p.width, c.expected.width);
        EXPECT_EQ(p.height, c.expected.height);
    }
}

// A click maps back to the screen pixel under it: each host pixel of the picture gives the screen
// pixel whose scaled square holds the host pixel's centre (so that, enlarged, every screen pixel
// is reached, and a click lands where it is seen), and those of the bars around it a pixel outside
// the screen.
TEST(ScreenFitTest, EveryHostPixelMapsBackToTheScreenPixelItShows) {
    // The sizes mix enlarged, reduced and unscaled pictures. 401x999 has odd sides, so neither the
    // scale nor the bars come out even.
    struct Size {
        int screenWidth, screenHeight, hostWidth, hostHeight;
    } sizes[] = {{480, 640, 1920, 1080}, {588, 784, 1920, 1050}, {480, 640, 320, 320},
                 {480, 640, 480, 640},   {480, 640, 401, 999},   {1179, 1572, 3840, 2160}};
    for (const Size& z : sizes) {
        SCOPED_TRACE(std::to_string(z.hostWidth) + "x" + std::to_string(z.hostHeight));
        const Placement p = PlaceScreen(z.screenWidth, z.screenHeight, z.hostWidth, z.hostHeight);
        // Counts how many host pixels land on each screen column and row; both start at zero.
        std::vector<int> hitsX(z.screenWidth), hitsY(z.screenHeight);
        int sx = 0, sy = 0;
        for (int hx = 0; hx < z.hostWidth; ++hx) {
            // The row is held at the picture's top edge, so only the column can fall outside the
            // picture. The second loop holds the column in the same way.
            HostToScreen(p, z.screenWidth, z.screenHeight, hx, p.y, sx, sy);
            if (hx < p.x || hx >= p.x + p.width) {
                ASSERT_TRUE(sx < 0 || sx >= z.screenWidth) << hx;
                continue;
            }
            ASSERT_TRUE(sx >= 0 && sx < z.screenWidth) << hx;
            // Screen pixel sx covers host [sx, sx + 1) * p.width / screenWidth from p.x.
            const long long centre2 = 2LL * (hx - p.x) + 1;
            // Both sides are multiplied out, with the centre doubled, so the check stays in whole
            // numbers and has no rounding of its own. At 810 wide for 480 pixels, the third host
            // pixel has centre2 = 5: 5 * 480 = 2400 lies from 1620 up to but not including 3240,
            // so it must give screen pixel 1.
            ASSERT_LE(2LL * sx * p.width, centre2 * z.screenWidth) << hx;
            ASSERT_GT(2LL * (sx + 1) * p.width, centre2 * z.screenWidth) << hx;
            ++hitsX[sx];
        }
        for (int hy = 0; hy < z.hostHeight; ++hy) {
            HostToScreen(p, z.screenWidth, z.screenHeight, p.x, hy, sx, sy);
            if (hy < p.y || hy >= p.y + p.height) {
                ASSERT_TRUE(sy < 0 || sy >= z.screenHeight) << hy;
                continue;
            }
            ASSERT_TRUE(sy >= 0 && sy < z.screenHeight) << hy;
            const long long centre2 = 2LL * (hy - p.y) + 1;
            ASSERT_LE(2LL * sy * p.height, centre2 * z.screenHeight) << hy;
            ASSERT_GT(2LL * (sy + 1) * p.height, centre2 * z.screenHeight) << hy;
            ++hitsY[sy];
        }
        // Only a picture at least as large as the screen can reach every screen pixel: at 240 host
        // columns for 480 screen columns, half of them at least go without a hit. The aspect is
        // kept, so the width answers for the height too.
        if (p.width >= z.screenWidth) {
            for (int x = 0; x < z.screenWidth; ++x) ASSERT_GT(hitsX[x], 0) << x;
            for (int y = 0; y < z.screenHeight; ++y) ASSERT_GT(hitsY[y], 0) << y;
        }
    }
}

// A changed screen rectangle is redrawn over all the host pixels it reaches, one more on each
// side for the filter, and no further than the picture.
TEST(ScreenFitTest, AChangedRectangleCoversEveryHostPixelItReaches) {
    // The scale is 810 / 480 = 1.6875 on both axes, which the expected values below rest on.
    const Placement p = PlaceScreen(480, 640, 1920, 1080);  // 555,0 810x1080
    struct Case {
        const char* name;
        // The right and bottom edges are exclusive. Column 240 starts at 555 + 405 = 960, less one
        // for the filter is 959; its end, 241 * 1.6875 = 406.7, rounds up to 407 and gives 963
        // with the filter's pixel, hence a width of 4. In the corner the extra pixel would pass
        // the picture's edge at 1365, so the width is 1365 - 1362 = 3.
        int left, top, right, bottom;
        Placement expected;
    } cases[] = {
        {"the whole screen", 0, 0, 480, 640, {555, 0, 810, 1080}},
        {"one pixel in the middle", 240, 320, 241, 321, {959, 539, 4, 4}},
        {"the bottom right corner", 479, 639, 480, 640, {1362, 1077, 3, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Placement r = ScreenToHost(p, 480, 640, c.left, c.top, c.right, c.bottom);
        EXPECT_EQ(r.x, c.expected.x);
        EXPECT_EQ(r.y, c.expected.y);
        EXPECT_EQ(r.width, c.expected.width);
        EXPECT_EQ(r.height, c.expected.height);
    }
}

}  // namespace
