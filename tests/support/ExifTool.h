// Reading a file's EXIF back with exiftool, an implementation independent of the one writing it.
#pragma once

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "Shell.h"

namespace exiftest {

inline bool HaveExifTool() {
    return shelltest::Have("exiftool");
}

// Whether a missing exiftool may skip a test: on a developer's machine, yes; in continuous
// integration, which installs it, its absence is a failure, so no EXIF check passes unseen.
inline bool MaySkipWithoutExifTool() {
    const char* ci = std::getenv("CI");
    return !ci || !*ci || std::string(ci) == "false";
}

}  // namespace exiftest

// Skips the test without exiftool, or fails it where skipping is not allowed.
#define REQUIRE_EXIFTOOL()                                                                       \
    do {                                                                                         \
        if (!exiftest::HaveExifTool()) {                                                         \
            if (exiftest::MaySkipWithoutExifTool()) GTEST_SKIP() << "exiftool is not installed"; \
            FAIL() << "exiftool is not installed (package libimage-exiftool-perl)";              \
        }                                                                                        \
    } while (0)

namespace exiftest {

// The tags of the file by name ("Model", "DateTimeOriginal", "ExifImageWidth"...), numbers as
// plain numbers; empty when exiftool found none.
inline std::map<std::string, std::string> ReadExif(const std::string& path) {
    std::map<std::string, std::string> tags;
    const std::string command =
        "exiftool -n -S -Make -Model -Software -DateTimeOriginal "
        "-OffsetTimeOriginal -ModifyDate -OffsetTime -Orientation "
        "-ExifImageWidth -ExifImageHeight -ExifVersion '" +
        path + "' 2>&1";
    std::istringstream lines(shelltest::RunShell(command));
    for (std::string line; std::getline(lines, line);) {
        const auto colon = line.find(": ");
        if (colon != std::string::npos) tags[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return tags;
}

}  // namespace exiftest
