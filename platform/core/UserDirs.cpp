// Reading the pictures folder from the desktop's user-dirs.dirs.
#include "platform/core/UserDirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace platform::files {
namespace {

// Finds the pictures folder by scanning the text of user-dirs.dirs, without running a shell.
// PicturesFolder takes the home from HomeFolder, reads the file from the config folder and hands
// its text to PicturesDirFromUserDirs, which keeps the last line ParseLine accepts. When no line
// yields a folder, the answer falls back to Pictures under the home.
constexpr std::string_view kKey = "XDG_PICTURES_DIR=";

// The folder one line sets, or empty when the line is not a well-formed setting of the key.
std::string ParseLine(std::string_view line, const std::string& home) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // Dropping the carriage return lets a file with CRLF line ends pass the closing-quote test
    // below.
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
        line.remove_suffix(1);
    if (line.substr(0, kKey.size()) != kKey) return {};
    line.remove_prefix(kKey.size());
    // The length check keeps a lone quote from counting as both the opening and the closing one.
    if (line.size() < 2 || line.front() != '"' || line.back() != '"') return {};
    line = line.substr(1, line.size() - 2);

    std::string value;
    bool expandHome = false;
    if (line.substr(0, 5) == "$HOME" && (line.size() == 5 || line[5] == '/')) {
        if (home.empty()) return {};
        expandHome = true;
        line.remove_prefix(5);
    } else if (line.empty() || line.front() != '/') {
        return {};  // neither under $HOME nor absolute
    }
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '\\') {
            // A backslash left at the end has nothing to escape: the quote after it was already
            // taken as the closing one.
            if (++i == line.size()) return {};
            c = line[i];
        } else if (c == '"' || c == '$' || c == '`') {
            return {};  // unescaped: the shell would read it otherwise
        }
        value += c;
    }
    if (expandHome) value = home + value;
    while (value.size() > 1 && value.back() == '/') value.pop_back();
    return value;
}

// A relative value counts as unset.
std::string AbsoluteEnv(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v == '/') ? std::string(v) : std::string();
}

}  // namespace

std::string PicturesDirFromUserDirs(std::string_view text, const std::string& home) {
    std::string found;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (std::string v = ParseLine(line, home); !v.empty()) found = std::move(v);
    }
    return found;
}

std::string HomeFolder() {
    std::string home = AbsoluteEnv("HOME");
    if (home.empty()) {
        // The account's own home, as login would set HOME; never a folder others share.
        std::vector<char> buf(16384);
        passwd pw{};
        passwd* found = nullptr;
        // getpwuid_r returns 0 with a null result when the account has no entry, so both are
        // tested. pw_dir points into buf and must be copied before buf goes away.
        if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
            found->pw_dir && found->pw_dir[0] == '/')
            home = found->pw_dir;
    }
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return home;
}

std::string PicturesFolder() {
    const std::string home = HomeFolder();
    std::string config = AbsoluteEnv("XDG_CONFIG_HOME");
    if (config.empty() && !home.empty()) config = home + "/.config";
    if (!config.empty()) {
        std::ifstream file(config + "/user-dirs.dirs");
        std::stringstream text;
        // A file that cannot be opened leaves the text empty, which leads to the fallback below.
        text << file.rdbuf();
        if (std::string dir = PicturesDirFromUserDirs(text.str(), home); !dir.empty()) return dir;
    }
    return home.empty() ? std::string() : home + "/Pictures";
}

}  // namespace platform::files
