// The device screen chosen from the desktop, and its place in the host window.
#include "platform/window/display/ScreenFit.h"

#include <algorithm>
#include <cstdint>

namespace platform::window::display {

namespace {

// a * b / c rounded down, for any signs (c > 0), without overflow for screen sizes.
int MulDivFloor(int a, int b, int c) {
    const std::int64_t n = std::int64_t(a) * b;
    std::int64_t q = n / c;
    if (n % c != 0 && n < 0) --q;
    return int(q);
}
int MulDivCeil(int a, int b, int c) {
    return -MulDivFloor(-a, b, c);
}

// The smallest screen kept, whatever the work area: below it nothing could be read.
constexpr int kMinHeight = 320;

}  // namespace

ScreenSpec FitScreen(int workWidth, int workHeight, int hostDpi, const ScreenSpec& fixed) {
    ScreenSpec out = fixed;
    if (fixed.width > 0 && fixed.height > 0) {
        if (out.dpi <= 0) out.dpi = hostDpi > 0 ? hostDpi : kBaseDpi;
        return out;
    }
    const int dpi = hostDpi > 0 ? hostDpi : kBaseDpi;
    // The least: the base screen in the desktop's scale.
    int height = MulDivFloor(kBaseScreenHeight, dpi, kBaseDpi);
    if (workWidth > 0 && workHeight > 0) {
        height = std::max(height, workHeight * 3 / 4);
        // Never beyond the work area, in either direction.
        height = std::min(height, workHeight);
        height = std::min(height, MulDivFloor(workWidth, 4, 3));
    }
    height = std::clamp(height, kMinHeight, kMaxScreenSide);
    // A multiple of 4, so that the width is exactly three quarters of it.
    height -= height % 4;
    out.width = height / 4 * 3;
    out.height = height;
    // The layout of 480x640 at 96 dpi, with as many more pixels per dialog unit.
    if (out.dpi <= 0)
        out.dpi = std::clamp(MulDivFloor(height, kBaseDpi, kBaseScreenHeight), 48, 960);
    return out;
}

Placement PlaceScreen(int screenWidth, int screenHeight, int hostWidth, int hostHeight) {
    Placement p;
    if (screenWidth <= 0 || screenHeight <= 0 || hostWidth <= 0 || hostHeight <= 0) return p;
    // The side that limits the scale takes the host's whole length; the other follows, rounded.
    if (std::int64_t(hostWidth) * screenHeight <= std::int64_t(hostHeight) * screenWidth) {
        p.width = hostWidth;
        p.height = std::max(1, (MulDivFloor(2 * hostWidth, screenHeight, screenWidth) + 1) / 2);
        p.height = std::min(p.height, hostHeight);
    } else {
        p.height = hostHeight;
        p.width = std::max(1, (MulDivFloor(2 * hostHeight, screenWidth, screenHeight) + 1) / 2);
        p.width = std::min(p.width, hostWidth);
    }
    p.x = (hostWidth - p.width) / 2;
    p.y = (hostHeight - p.height) / 2;
    return p;
}

void HostToScreen(const Placement& p, int screenWidth, int screenHeight, int hx, int hy, int& sx,
                  int& sy) {
    if (p.width <= 0 || p.height <= 0) {
        sx = hx;
        sy = hy;
        return;
    }
    // The screen pixel whose scaled square holds the host pixel's centre.
    sx = MulDivFloor(2 * (hx - p.x) + 1, screenWidth, 2 * p.width);
    sy = MulDivFloor(2 * (hy - p.y) + 1, screenHeight, 2 * p.height);
}

Placement ScreenToHost(const Placement& p, int screenWidth, int screenHeight, int left, int top,
                       int right, int bottom) {
    Placement r;
    if (p.width <= 0 || p.height <= 0 || screenWidth <= 0 || screenHeight <= 0) return r;
    const int l = std::max(0, MulDivFloor(left, p.width, screenWidth) - 1);
    const int t = std::max(0, MulDivFloor(top, p.height, screenHeight) - 1);
    const int rr = std::min(p.width, MulDivCeil(right, p.width, screenWidth) + 1);
    const int b = std::min(p.height, MulDivCeil(bottom, p.height, screenHeight) + 1);
    if (rr <= l || b <= t) return r;
    r.x = p.x + l;
    r.y = p.y + t;
    r.width = rr - l;
    r.height = b - t;
    return r;
}

}  // namespace platform::window::display
