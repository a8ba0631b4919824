// The X server connection behind an SDL window, kept apart because Xlib's macros (None, Display)
// clash with the window system's own names.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace platform::window::display {

// The file descriptor of the X connection the window lives on; -1 when it is not an X11 window.
int X11ConnectionFd(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11 ||
        !info.info.x11.display)
        return -1;
    return ConnectionNumber(info.info.x11.display);
}

}  // namespace platform::window::display
