// Reading and checking the CAMGLIMPSE_ settings.
#include "platform/core/Settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "platform/core/Trace.h"

namespace platform::settings {

std::string String(const char* name, const std::string& fallback) {
    std::string var = std::string(kPrefix) + name;
    const char* v = std::getenv(var.c_str());
    return (v && *v) ? std::string(v) : fallback;
}

// Settings are read wherever they are needed, some more than once; a bad value is said the first
// time only.
void ReportBadValue(const char* name, const std::string& value, const char* expected) {
    static std::mutex lock;
    static std::set<std::pair<std::string, std::string>> said;
    {
        std::lock_guard<std::mutex> g(lock);
        if (!said.emplace(name, value).second) return;
    }
    trace::Say("setting", std::string("ignoring ") + kPrefix + name + "=\"" +
                              trace::Shorten(value) + "\": expected " + expected);
}

// Plain decimal digits only: no sign, no spaces, no other base.
static bool ParseInt(const std::string& s, long long& out) {
    if (s.empty() || s.size() > 18) return false;
    out = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    return true;
}

int Int(const char* name, int fallback, int min, int max) {
    std::string v = String(name, "");
    if (v.empty()) return fallback;
    long long n;
    if (!ParseInt(v, n) || n < min || n > max) {
        std::string expected =
            "a whole number from " + std::to_string(min) + " to " + std::to_string(max);
        ReportBadValue(name, v, expected.c_str());
        return fallback;
    }
    return int(n);
}

Size Dimensions(const char* name, Size fallback, int max) {
    std::string v = String(name, "");
    if (v.empty()) return fallback;
    auto x = v.find('x');
    long long w, h;
    if (x == std::string::npos || !ParseInt(v.substr(0, x), w) || !ParseInt(v.substr(x + 1), h) ||
        w < 1 || h < 1 || w > max || h > max) {
        std::string expected = "WIDTHxHEIGHT, each from 1 to " + std::to_string(max);
        ReportBadValue(name, v, expected.c_str());
        return fallback;
    }
    return Size{int(w), int(h)};
}

}  // namespace platform::settings
