// The device screen a desktop gets: laid out once at start, from the room the desktop's work
// area has and the desktop's scale, and then shown scaled to whatever size the host window takes.
#pragma once

#include "platform/window/display/Display.h"

namespace platform::window::display {

// The device screen's layout at its smallest: a portrait 480x640 at 96 dpi, enlarged with the
// desktop's scale.
inline constexpr int kBaseScreenWidth = 480;
inline constexpr int kBaseScreenHeight = 640;
inline constexpr int kBaseDpi = 96;

// The screen for a work area of workWidth x workHeight pixels (0 when unknown) on a desktop whose
// scale is hostDpi (96 per step). Portrait 3:4, about three quarters of the work area's height,
// at least 480x640 in the desktop's scale where the work area has room, never larger than the work
// area; its density grows with it, so that the dialog, its fonts and the menu bar are laid out as
// on 480x640 at 96 dpi, drawn with as many more pixels. What `fixed` gives (a size, a density) is
// kept as it is.
ScreenSpec FitScreen(int workWidth, int workHeight, int hostDpi, const ScreenSpec& fixed = {});

// Where a screen of screenWidth x screenHeight shows in a host area of hostWidth x hostHeight:
// scaled to fit with its aspect kept, centred.
struct Placement {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
Placement PlaceScreen(int screenWidth, int screenHeight, int hostWidth, int hostHeight);

// The screen pixel that shows at host pixel (hx, hy) of a placement; may lie outside the screen
// (in the bars around it).
void HostToScreen(const Placement& p, int screenWidth, int screenHeight, int hx, int hy, int& sx,
                  int& sy);

// The host pixels that show screen rectangle [left, right) x [top, bottom), with a margin of
// one pixel for the filter's reach, within the placement.
Placement ScreenToHost(const Placement& p, int screenWidth, int screenHeight, int left, int top,
                       int right, int bottom);

}  // namespace platform::window::display
