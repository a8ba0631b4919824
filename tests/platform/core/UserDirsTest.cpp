// The default device root: a Camglimpse folder in the pictures folder that user-dirs.dirs names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ScopedEnv.h"
#include "platform/core/DeviceRoot.h"
#include "platform/core/Files.h"
#include "platform/core/UserDirs.h"

namespace {

using testing_support::ScopedEnv;

// Checks how the default device root is found, first on bare text and then on disk.
// PicturesDirFromUserDirs takes the text of a user-dirs.dirs file and a home folder and gives a
// path, or an empty string when it can use no line. The fixture tests then point HOME at a
// temporary folder, write such a file there and ask DeviceRoot, which answers with a Camglimpse
// folder inside the pictures folder. ResetDeviceRoot comes before each lookup so that the root is
// worked out anew.
TEST(UserDirsTest, PicturesFolderFromTheFileText) {
    struct Case {
        const char* text;
        const char* expected;  // "" when the file sets no usable folder
    } cases[] = {
        {"XDG_PICTURES_DIR=\"$HOME/Pictures\"\n", "/home/ann/Pictures"},
        {"XDG_PICTURES_DIR=\"$HOME/Bilder\"", "/home/ann/Bilder"},  // no final newline
        {"XDG_PICTURES_DIR=\"/srv/photos/\"\n", "/srv/photos"},
        {"XDG_PICTURES_DIR=\"$HOME\"\n", "/home/ann"},
        {"  XDG_PICTURES_DIR=\"$HOME/P\"  \r\n", "/home/ann/P"},
        {"XDG_PICTURES_DIR=\"$HOME/My \\\"Best\\\" \\$hots\"\n", "/home/ann/My \"Best\" $hots"},
        {"# XDG_PICTURES_DIR=\"$HOME/commented\"\n", ""},
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"$HOME/Fotos\"\n"
         "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n",
         "/home/ann/Fotos"},
        // The last good line wins; malformed ones are passed over.
        {"XDG_PICTURES_DIR=\"$HOME/first\"\nXDG_PICTURES_DIR=\"$HOME/second\"\n",
         "/home/ann/second"},
        {"XDG_PICTURES_DIR=\"$HOME/good\"\nXDG_PICTURES_DIR=relative\n", "/home/ann/good"},
        {"XDG_PICTURES_DIR=$HOME/unquoted\n", ""},
        {"XDG_PICTURES_DIR=\"relative/path\"\n", ""},
        {"XDG_PICTURES_DIR=\"$HOMEX/x\"\n", ""},
        {"XDG_PICTURES_DIR=\"$HOME/open\n", ""},
        {"XDG_PICTURES_DIR=\"$USER/x\"\n", ""},
        {"XDG_PICTURES_DIR=\"/a/$(rm -rf x)\"\n", ""},
        {"XDG_PICTURES_DIR=\"\"\n", ""},
        {"XDG_PICTURES_DIRX=\"$HOME/x\"\n", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // With this home, $HOME/Bilder becomes /home/ann/Bilder, and the trailing slash of
        // /srv/photos/ is dropped. $HOMEX and $USER are not expanded, so their lines give the
        // empty string.
        EXPECT_EQ(platform::files::PicturesDirFromUserDirs(c.text, "/home/ann"), c.expected);
    }
    // $HOME cannot be expanded without a home.
    EXPECT_EQ(platform::files::PicturesDirFromUserDirs("XDG_PICTURES_DIR=\"$HOME/P\"", ""), "");
}

class DefaultRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/camglimpse-home-XXXXXX";
        // mkdtemp writes the unique name over the X characters, so the template is a writable
        // array and not a string literal.
        home = mkdtemp(tmpl);
        platform::files::ResetDeviceRoot();
    }
    void TearDown() override {
        std::filesystem::remove_all(home);
        platform::files::ResetDeviceRoot();
    }
    void WriteUserDirs(const std::string& configHome, const std::string& text) {
        std::filesystem::create_directories(configHome);
        // The temporary stream closes at the end of this statement, so the text is in the file
        // before the caller asks for the root.
        std::ofstream(configHome + "/user-dirs.dirs") << text;
    }
    std::string home;
    // Hides a CAMGLIMPSE_ROOT set outside the test run, which would win over the pictures folder.
    ScopedEnv noRoot{"CAMGLIMPSE_ROOT", nullptr};
};

TEST_F(DefaultRootTest, IsCreatedInThePicturesFolderTheDesktopNames) {
    ScopedEnv h("HOME", home.c_str());
    ScopedEnv c("XDG_CONFIG_HOME", nullptr);
    WriteUserDirs(home + "/.config", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
    EXPECT_EQ(platform::files::DeviceRoot(), home + "/Bilder/Camglimpse");
    EXPECT_TRUE(std::filesystem::is_directory(home + "/Bilder/Camglimpse"));
}

TEST_F(DefaultRootTest, FollowsXdgConfigHome) {
    ScopedEnv h("HOME", home.c_str());
    ScopedEnv c("XDG_CONFIG_HOME", (home + "/elsewhere").c_str());
    // A decoy: reading this file would give a root under NotThis, so the check below tells which
    // configuration folder was used.
    WriteUserDirs(home + "/.config", "XDG_PICTURES_DIR=\"$HOME/NotThis\"\n");
    WriteUserDirs(home + "/elsewhere", "XDG_PICTURES_DIR=\"" + home + "/shots\"\n");
    EXPECT_EQ(platform::files::DeviceRoot(), home + "/shots/Camglimpse");
}

TEST_F(DefaultRootTest, FallsBackToPicturesInHome) {
    ScopedEnv h("HOME", home.c_str());
    ScopedEnv c("XDG_CONFIG_HOME", nullptr);
    // Null stands for no user-dirs.dirs at all; the second text is an unquoted relative path,
    // which the parser passes over. Both must end in Pictures under home.
    for (const char* text : {static_cast<const char*>(nullptr), "XDG_PICTURES_DIR=Pictures2\n"}) {
        std::filesystem::remove_all(home + "/.config");
        if (text) WriteUserDirs(home + "/.config", text);
        platform::files::ResetDeviceRoot();
        EXPECT_EQ(platform::files::DeviceRoot(), home + "/Pictures/Camglimpse");
        EXPECT_TRUE(std::filesystem::is_directory(home + "/Pictures/Camglimpse"));
    }
}

TEST_F(DefaultRootTest, TheRootSettingStillWins) {
    ScopedEnv h("HOME", home.c_str());
    WriteUserDirs(home + "/.config", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
    ScopedEnv r("CAMGLIMPSE_ROOT", (home + "/chosen").c_str());
    EXPECT_EQ(platform::files::DeviceRoot(), home + "/chosen");
    // The pictures folder is not even created when the setting decides the root.
    EXPECT_FALSE(std::filesystem::exists(home + "/Bilder"));
}

}  // namespace
