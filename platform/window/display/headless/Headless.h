// The headless display: a screen in memory. Tests inject taps and keys and read pixels; with
// CAMGLIMPSE_SCREENSHOT=path.png the screen is written to that PNG after each present.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/Types.h"

namespace platform::window::headless {

// All of these act on the open display when it is the headless one, and fail (false / 0)
// otherwise. Injected input is queued and turned into messages by the next GetMessage or
// PeekMessage of the UI thread.
bool IsActive();
bool InjectTap(int x, int y);  // a tap down and up at screen coordinates
bool InjectTapDown(int x, int y);
bool InjectTapUp(int x, int y);
bool InjectKey(UINT vk);  // key down and up
bool InjectKeyDown(UINT vk);
bool InjectKeyUp(UINT vk);
bool InjectClose();  // the host's close request
// The host's screen takes a new size, as a host window resized (1 to 8192 pixels a side).
bool InjectResize(int width, int height);
// A screen pixel as 0x00RRGGBB (what the framebuffer holds now, presented or not).
std::uint32_t Pixel(int x, int y);
// Number of Present calls so far.
int PresentCount();
// Writes the screen to a PNG file now; false on failure.
bool WritePng(const std::string& path);

}  // namespace platform::window::headless
