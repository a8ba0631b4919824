// The SDL display's ties to the desktop around its window: Xlib's error handlers and what they
// learn, the start-up notification, the desktop's density and scale, full screen and the icon.
#pragma once

#include <SDL.h>

#include <string>
#include <vector>

#include "platform/window/display/Display.h"

struct _XDisplay;  // Xlib's connection (its Display), kept out of here for its macros

namespace platform::window::display {

// What Xlib's error handlers learn, on whichever thread meets it (any thread may ask).
bool HostGone();    // the host window or the X server is gone
bool ServerLost();  // the X server is gone
// Marks the host window as gone; says whether it was already.
bool MarkHostWindowLost();
// The host window on the X server, or 0.
unsigned long HostWindowId();
// The event type that ends an SDL wait.
void SetWakeEventType(Uint32 type);
// Starts over for a new host window on the connection, with our error handlers installed after
// SDL's own; ForgetHostWindow lets go of it (and of its loss, unless the server is gone).
void WatchHostWindow(_XDisplay* x11, unsigned long window);
void ForgetHostWindow(bool keepLoss);
// Ends an SDL wait that is under way (from inside SDL's own X calls too).
void PushWake();
// Said once: the connection to the X server is gone.
void SayServerLost();
// Around a request of the shared-memory extension: whether the server refused our segment (a
// server on another machine cannot read our memory).
void WatchShmRequest(int requestCode);
void EndShmWatch();
bool ShmRefused();

// On Wayland: how many of the output's pixels a unit of the compositor holds (its scale).
int OutputScale();
// The desktop's scale as a dpi, under the video driver `current`.
int HostDpi(const std::string& current);
// Tells a desktop that launched us with the start-up id `id` that the program is up.
void SendStartupRemove(_XDisplay* x11, unsigned long window, const char* id);
// Whether the window manager has the window full screen; asks it to make it so or not.
bool WmFullScreen(_XDisplay* x11, unsigned long window);
void RequestWmFullScreen(_XDisplay* x11, unsigned long window, bool on);
// The window's icon property, with every size.
void SetIconProperty(_XDisplay* x11, unsigned long window,
                     const std::vector<Display::IconPicture>& pictures);

}  // namespace platform::window::display
