// The table of display drivers, chosen by name.
#include "platform/window/display/Display.h"

namespace platform::window::display {

// Maps a driver name to the function that creates that driver; the factories are declared here and
// defined with their drivers.
std::unique_ptr<Display> CreateHeadlessDisplay();
std::unique_ptr<Display> CreateSdlDisplay();

namespace {
struct Driver {
    const char* name;
    std::unique_ptr<Display> (*create)();
};
constexpr Driver kDrivers[] = {
    {"sdl", CreateSdlDisplay},
    {"headless", CreateHeadlessDisplay},
};
}  // namespace

std::unique_ptr<Display> CreateDisplay(const std::string& name) {
    // The match is exact, including case, and only the chosen driver is created.
    for (const Driver& d : kDrivers)
        if (name == d.name) return d.create();
    return nullptr;
}

}  // namespace platform::window::display
