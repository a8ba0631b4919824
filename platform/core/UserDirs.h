// The user's well-known folders as the desktop names them in user-dirs.dirs.
#pragma once

#include <string>
#include <string_view>

namespace platform::files {

// The XDG_PICTURES_DIR the text of a user-dirs.dirs file sets, with a leading "$HOME" replaced
// by `home`; empty when no line sets it well. A line that sets it must read
// XDG_PICTURES_DIR="$HOME/..." or XDG_PICTURES_DIR="/...", with backslash escapes inside the
// quotes; other lines are ignored, and the last good line wins, as when a shell sources the file.
std::string PicturesDirFromUserDirs(std::string_view text, const std::string& home);

// The user's home: HOME when it is an absolute path, else the account's home in the password
// database; empty when neither names one.
std::string HomeFolder();

// The user's pictures folder: XDG_PICTURES_DIR from ${XDG_CONFIG_HOME:-~/.config}/user-dirs.dirs,
// else ~/Pictures; empty without a home or configured folder.
std::string PicturesFolder();

}  // namespace platform::files
