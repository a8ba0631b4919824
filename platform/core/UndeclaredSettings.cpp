// Settings read where they are needed rather than declared: the same parsing, said as read.
#include <cstdlib>

#include "platform/core/Settings.h"
#include "platform/core/Trace.h"

namespace platform::settings::undeclared {

// Reads prefixed environment variables at the moment of the call and turns them into strings,
// bounded integers or sizes. Int and Dimensions both fetch through String, so an unset and an
// empty variable look alike and quietly give the fallback, while text that does not parse goes to
// ReportBadValue first.
std::string String(const char* name, const std::string& fallback) {
    const char* v = std::getenv((std::string(kPrefix) + name).c_str());
    return (v && *v) ? std::string(v) : fallback;
}

void ReportBadValue(const char* name, const std::string& value, const char* expected) {
    // The key joins name and full value, so a repeated bad value is said once, but a different one
    // for that name is said again.
    trace::SayOnce("setting", std::string(name) + "=" + value,
                   std::string("ignoring ") + kPrefix + name + "=\"" + trace::Shorten(value) +
                       "\": expected " + expected);
}

int Int(const char* name, int fallback, int min, int max) {
    const std::string v = String(name, "");
    if (v.empty()) return fallback;
    if (const auto n = ParseNumber(v, min, max)) return int(*n);
    const std::string expected =
        "a whole number from " + std::to_string(min) + " to " + std::to_string(max);
    ReportBadValue(name, v, expected.c_str());
    return fallback;
}

Size Dimensions(const char* name, Size fallback, int max) {
    const std::string v = String(name, "");
    if (v.empty()) return fallback;
    if (const auto s = ParseSize(v, 1, max)) return *s;
    const std::string expected = "WIDTHxHEIGHT, each from 1 to " + std::to_string(max);
    ReportBadValue(name, v, expected.c_str());
    return fallback;
}

}  // namespace platform::settings::undeclared
