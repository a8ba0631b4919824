// The density of a host's screen: what a desktop says of its scale, turned into the device
// screen's dots per inch so that text and soft keys are sharp and of the same physical size on
// any monitor.
#pragma once

#include <string_view>

namespace platform::window::display {

// What a host tells of its scale; each fact may be missing (null, empty or 0).
struct HostScaleFacts {
    const char* gdkScale = nullptr;  // GDK_SCALE: the desktop's whole-number window scale
    std::string_view xResources;     // the X server's resource database (Xft.dpi)
    double serverDpi = 0;            // the screen's pixels over its physical size
};

// The dpi to use, 96 for each step of the host's scale: GDK_SCALE first (what the user set for
// toolkits), then Xft.dpi (what the desktop set for fonts, taken as it is), then the screen's own
// density rounded to whole steps; 96 when nothing is known. Within 48 to 960.
int DpiFromHost(const HostScaleFacts& facts);

}  // namespace platform::window::display
