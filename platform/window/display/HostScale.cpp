// The host's scale as the device screen's dpi.
#include "platform/window/display/HostScale.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/core/Settings.h"

namespace platform::window::display {

namespace {

constexpr int kBaseDpi = 96;

int Clamp(int dpi) {
    return std::clamp(dpi, 48, 960);
}

// Xft.dpi from a resource database: lines "Xft.dpi:\t144", where the value may carry a fraction.
int XftDpi(std::string_view db) {
    constexpr std::string_view kName = "Xft.dpi:";
    std::size_t at = 0;
    while (at < db.size()) {
        std::size_t end = db.find('\n', at);
        if (end == std::string_view::npos) end = db.size();
        std::string_view line = db.substr(at, end - at);
        at = end + 1;
        if (line.substr(0, kName.size()) != kName) continue;
        std::string value(line.substr(kName.size()));
        char* stop = nullptr;
        const double dpi = std::strtod(value.c_str(), &stop);
        if (stop == value.c_str() || !(dpi >= 24 && dpi <= 1920)) return 0;
        return int(std::lround(dpi));
    }
    return 0;
}

}  // namespace

int DpiFromHost(const HostScaleFacts& facts) {
    if (facts.gdkScale) {
        if (auto scale = settings::ParseNumber(facts.gdkScale, 1, 10))
            return Clamp(int(*scale) * kBaseDpi);
    }
    if (int dpi = XftDpi(facts.xResources)) return Clamp(dpi);
    // A screen's own size is known roughly at best (and many servers state 96 whatever the
    // monitor): only whole steps of scale are taken from it.
    if (facts.serverDpi > 0) {
        const int steps = std::max(1, int(std::lround(facts.serverDpi / kBaseDpi)));
        return Clamp(steps * kBaseDpi);
    }
    return kBaseDpi;
}

}  // namespace platform::window::display
