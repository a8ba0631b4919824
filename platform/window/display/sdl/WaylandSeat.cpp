// Whether a Wayland compositor has a seat: SDL's Wayland driver takes one for granted while it
// starts and fails hard without it, so the display asks first, on a connection of its own.
#include <wayland-client.h>

#include <cstring>

namespace platform::window::display {

namespace {

void OnGlobal(void* data, wl_registry* /*registry*/, uint32_t /*name*/, const char* interface,
              uint32_t /*version*/) {
    if (std::strcmp(interface, wl_seat_interface.name) == 0) *static_cast<bool*>(data) = true;
}
void OnGlobalRemove(void* /*data*/, wl_registry* /*registry*/, uint32_t /*name*/) {}

const wl_registry_listener kListener{OnGlobal, OnGlobalRemove};

}  // namespace

// -1: no compositor could be reached (SDL then says why itself); 0: it offers no seat; 1: it does.
int WaylandHasSeat() {
    wl_display* display = wl_display_connect(nullptr);
    if (!display) return -1;
    bool seat = false;
    int result = -1;
    if (wl_registry* registry = wl_display_get_registry(display)) {
        wl_registry_add_listener(registry, &kListener, &seat);
        // One round trip brings every global the compositor has.
        if (wl_display_roundtrip(display) >= 0) result = seat ? 1 : 0;
        wl_registry_destroy(registry);
    }
    wl_display_disconnect(display);
    return result;
}

}  // namespace platform::window::display
