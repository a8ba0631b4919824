// Platform settings: environment variables with the prefix CAMGLIMPSE_. A bad value gets one
// line on stderr naming the variable, and the default is used.
#pragma once

#include <string>

namespace platform::settings {

inline constexpr const char* kPrefix = "CAMGLIMPSE_";

// The raw value of CAMGLIMPSE_<name>, or `fallback` when it is unset or empty.
std::string String(const char* name, const std::string& fallback);
// An integer in [min, max].
int Int(const char* name, int fallback, int min, int max);

struct Size {
    int width;
    int height;
};
// "WIDTHxHEIGHT", each in [1, max].
Size Dimensions(const char* name, Size fallback, int max);

// One line on stderr: the variable, the value and what was expected.
void ReportBadValue(const char* name, const std::string& value, const char* expected);

}  // namespace platform::settings
