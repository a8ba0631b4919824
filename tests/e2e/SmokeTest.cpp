// The real program: under an X server it shows its start-up message, and "Exit" ends it with
// status 0; its host window is the screen, at the desktop's scale; under a Wayland compositor
// alone it shows the preview and takes keys; without a display it says so in one line and fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Shell.h"
#include "TestFiles.h"

namespace {

using shelltest::Have;
using shelltest::RunShell;
using testfiles::ReadFile;

// The screen rectangle of the first traced `event` ("create", "destroy") of the window whose
// trace line holds `window` (its class and id as traced); empty when there is none.
std::vector<int> TracedRect(const std::string& trace, const std::string& event,
                            const std::string& window) {
    std::istringstream lines(trace);
    std::string line;
    const std::regex rect("\"rect\":\\[(-?\\d+),(-?\\d+),(-?\\d+),(-?\\d+)\\]");
    while (std::getline(lines, line)) {
        if (line.find("\"event\":\"" + event + "\"") == std::string::npos) continue;
        if (line.find(window) == std::string::npos) continue;
        std::smatch m;
        if (!std::regex_search(line, m, rect)) continue;
        return {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
    }
    return {};
}

class SmokeTest : public ::testing::Test {
protected:
    // `serverOptions` go to the X server after its screen's size; `environment` (NAME=value
    // words) to the script and the program.
    std::string RunUnderX(const char* mode, const std::string& serverOptions = "",
                          const std::string& screen = "1024x768x24",
                          const std::string& environment = "") {
        std::string out;
        for (int attempt = 0; attempt < 3; ++attempt) {
            out = RunShell("env " + environment + " sh " WITH_XVFB " '-screen 0 " + screen + " " +
                           serverOptions + "' sh " SMOKE_SCRIPT " " CAMGLIMPSE_BINARY " " +
                           work.string() + " " + mode + " " STARTUP_LISTENER " 2>&1");
            // A server that could not be reached is the machine's trouble, not the program's.
            if (ReadFile(work / "stderr.txt").find("cannot open a display") == std::string::npos)
                break;
        }
        return out;
    }
    void SetUp() override {
        work = std::filesystem::temp_directory_path() /
               ("camglimpse-smoke-" + std::to_string(::getpid()));
        std::filesystem::remove_all(work);
        std::filesystem::create_directories(work / "root");
    }
    void TearDown() override { std::filesystem::remove_all(work); }
    std::filesystem::path work;
};

TEST_F(SmokeTest, StartsShowsTheMessageAndExitsUnderX) {
    if (!Have("Xvfb") || !Have("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool";
    std::string out = RunUnderX("nocamera");
    std::string trace = ReadFile(work / "trace.jsonl");
    SCOPED_TRACE(out + "\n--- trace ---\n" + trace + "\n--- stderr ---\n" +
                 ReadFile(work / "stderr.txt"));
    EXPECT_NE(out.find("box=1"), std::string::npos);
    EXPECT_NE(trace.find("\"text\":\"Failed to initialize DirectShow.\""), std::string::npos);
    EXPECT_NE(trace.find("\"caption\":\"Camglimpse\""), std::string::npos)
        << "the executable's name";
    EXPECT_NE(out.find("exit=0"), std::string::npos);
}

TEST_F(SmokeTest, ShowsTheCameraAndStoresThreeStillsUnderX) {
    if (!Have("Xvfb") || !Have("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool";
    std::string out = RunUnderX("camera");
    SCOPED_TRACE(out + "\n--- trace ---\n" + ReadFile(work / "trace.jsonl") + "\n--- stderr ---\n" +
                 ReadFile(work / "stderr.txt"));
    EXPECT_NE(out.find("box=0"), std::string::npos) << "the graph came up";
    EXPECT_NE(out.find("still=1"), std::string::npos);
    for (const char* name : {"Camglimpse0.jpg", "Camglimpse1.jpg", "Camglimpse2.jpg"}) {
        // A complete JPEG: start-of-image first, end-of-image last.
        std::string jpeg = ReadFile(work / "root" / name);
        ASSERT_GE(jpeg.size(), 4u) << name;
        EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8") << name;
        EXPECT_EQ(jpeg.substr(jpeg.size() - 2), "\xFF\xD9") << name;
    }
    EXPECT_NE(out.find("exit=0"), std::string::npos);
    EXPECT_NE(out.find("bus_started=0"), std::string::npos)
        << "without a session bus, none is started for the program";
    // The video window lay over the preview area's client rectangle, placed once at start-up:
    // the two rectangles on the screen agree when the windows go (the area is not square, so a
    // width taken for a height shows).
    const std::string trace = ReadFile(work / "trace.jsonl");
    const std::vector<int> preview =
        TracedRect(trace, "destroy", "\"class\":\"STATIC\",\"id\":1000");
    const std::vector<int> video = TracedRect(trace, "destroy", "\"class\":\"CamglimpseVideo\"");
    ASSERT_EQ(preview.size(), 4u);
    EXPECT_NE(preview[2] - preview[0], preview[3] - preview[1])
        << "a square preview area proves little";
    EXPECT_EQ(video, preview);
}

// What the X server shows: the preview's bars at the screen's own size, with the host window at
// half that size (scaled), and at its own size again, where the rest of the screen must have
// survived both moves. With the server's shared-memory extension the screen is sent straight
// from our own segment; without it the display falls back to SDL's window surface.
class SmokePixelsTest : public SmokeTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SmokePixelsTest, TheXServerShowsThePreviewAtEachHostSize) {
    if (!Have("Xvfb") || !Have("xdotool") || !Have("import"))
        GTEST_SKIP() << "needs Xvfb, xdotool and import";
    std::string out = RunUnderX("pixels", GetParam());
    SCOPED_TRACE(out + "\n--- stderr ---\n" + ReadFile(work / "stderr.txt"));
    for (const char* step : {"0", "1", "2"}) {
        EXPECT_NE(out.find(std::string("white") + step + "=rgb(191,191,191)\n"), std::string::npos)
            << "step " << step;
        EXPECT_NE(out.find(std::string("yellow") + step + "=rgb(191,191,0)\n"), std::string::npos)
            << "step " << step;
    }
    std::smatch corner;
    ASSERT_TRUE(std::regex_search(out, corner, std::regex("corner0=(rgb\\([0-9,]+\\))\n")));
    EXPECT_NE(corner[1].str(), "rgb(0,0,0)") << "the screen's caption, not the bars around it";
    EXPECT_NE(out.find("corner1=" + corner[1].str() + "\n"), std::string::npos);
    EXPECT_NE(out.find("corner2=" + corner[1].str() + "\n"), std::string::npos);
    EXPECT_NE(out.find("exit=0"), std::string::npos);
    EXPECT_EQ(ReadFile(work / "stderr.txt").find("X error"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Servers, SmokePixelsTest, ::testing::Values("", "-extension MIT-SHM"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(*info.param ? "WithoutSharedMemory"
                                                            : "WithSharedMemory");
                         });

// Six stills asked for at 5 frames per second, then the host goes away at once: each still is
// kept, complete and numbered without a gap, nothing else is left, and the program ends with
// status 0.
class SmokeBurstTest : public SmokeTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SmokeBurstTest, KeepsEveryStillWhenTheHostGoes) {
    if (!Have("Xvfb") || !Have("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool";
    std::string out = RunUnderX(GetParam());
    SCOPED_TRACE(out + "\n--- stderr ---\n" + ReadFile(work / "stderr.txt"));
    ASSERT_NE(out.find("captures=6"), std::string::npos);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(work / "root"))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"Camglimpse0.jpg", "Camglimpse1.jpg", "Camglimpse2.jpg",
                                        "Camglimpse3.jpg", "Camglimpse4.jpg", "Camglimpse5.jpg"}));
    for (const std::string& name : names) {
        std::string jpeg = ReadFile(work / "root" / name);
        ASSERT_GE(jpeg.size(), 4u) << name;
        EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8") << name;
        EXPECT_EQ(jpeg.substr(jpeg.size() - 2), "\xFF\xD9") << name;
    }
    EXPECT_NE(out.find("exit=0"), std::string::npos);
    EXPECT_EQ(ReadFile(work / "stderr.txt").find("BadWindow"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Hosts, SmokeBurstTest, ::testing::Values("burst-destroy", "burst-xserver"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param[6] == 'd' ? "HostWindowDestroyed"
                                                                     : "XServerGone");
                         });

// Launched as a desktop launches it, the program tells the launcher it is up (the start-up id
// escaped as the protocol asks); then the host window is resized from outside, and each size is
// the screen's: the soft keys' bar at the window's bottom edge, the dialog and the preview filling
// the rest. The video window stays where it was placed when the graph was built.
TEST_F(SmokeTest, TheHostWindowIsTheScreenAndTheLauncherHearsTheProgramIsUp) {
    if (!Have("Xvfb") || !Have("xdotool") || !Have("import"))
        GTEST_SKIP() << "needs Xvfb, xdotool and import";
    const std::string out = RunUnderX("follow");
    const std::string trace = ReadFile(work / "trace.jsonl");
    SCOPED_TRACE(out + "\n--- trace ---\n" + trace + "\n--- stderr ---\n" +
                 ReadFile(work / "stderr.txt"));
    EXPECT_NE(out.find("opened=480x640\n"), std::string::npos) << "a phone's shape at 96 dpi";
    EXPECT_NE(out.find("screen=480x640 dpi=96\n"), std::string::npos);
    EXPECT_NE(out.find("icons=16x16 32x32 48x48\n"), std::string::npos) << "every size of the icon";
    EXPECT_NE(out.find("startup=remove: ID=smoke\\ launch\\\"1\\\\\n"), std::string::npos);
    EXPECT_NE(out.find("resized800x500=rgb(32,32,32)\n"), std::string::npos);
    EXPECT_NE(out.find("resized460x700=rgb(32,32,32)\n"), std::string::npos);
    EXPECT_NE(out.find("exit=0"), std::string::npos);
    // Where the windows were last, at 460x700.
    const std::vector<int> bar = TracedRect(trace, "destroy", "\"class\":\"#MenuBar\"");
    const std::vector<int> dialog = TracedRect(trace, "destroy", "\"class\":\"#32770\"");
    const std::vector<int> preview =
        TracedRect(trace, "destroy", "\"class\":\"STATIC\",\"id\":1000");
    const std::vector<int> video = TracedRect(trace, "destroy", "\"class\":\"CamglimpseVideo\"");
    ASSERT_EQ(bar.size(), 4u);
    ASSERT_EQ(preview.size(), 4u);
    const int top = bar[1];
    EXPECT_EQ(bar, (std::vector<int>{0, top, 460, 700}));
    EXPECT_EQ(dialog, (std::vector<int>{0, 0, 460, top}));
    EXPECT_EQ(preview, (std::vector<int>{0, preview[1], 460, top})) << "below the caption";
    EXPECT_EQ(video, (std::vector<int>{0, preview[1], 480, 640 - (700 - top)}))
        << "the preview's area on the first screen";
}

// The screen's density follows the desktop's scale, read the ways the desktops give it: the
// window opens at a phone's shape in that scale, and the soft keys' bar is as tall in inches.
struct HostScale {
    const char* name;
    const char* environment;
    const char* serverOptions;
    int dpi;
    const char* opened;
};

class SmokeScaleTest : public SmokeTest, public ::testing::WithParamInterface<HostScale> {};

TEST_P(SmokeScaleTest, TheScreenTakesTheDesktopsScale) {
    if (!Have("Xvfb") || !Have("xdotool") || !Have("xprop"))
        GTEST_SKIP() << "needs Xvfb, xdotool and xprop";
    const HostScale& c = GetParam();
    const std::string out = RunUnderX("scale", c.serverOptions, "2000x1600x24",
                                      std::string("-u GDK_SCALE ") + c.environment);
    SCOPED_TRACE(out + "\n--- stderr ---\n" + ReadFile(work / "stderr.txt"));
    EXPECT_NE(out.find(std::string("opened=") + c.opened + "\n"), std::string::npos);
    EXPECT_NE(out.find(std::string("screen=") + c.opened + " dpi=" + std::to_string(c.dpi) + "\n"),
              std::string::npos);
    std::smatch bar;
    ASSERT_TRUE(std::regex_search(out, bar, std::regex("bar=(\\d+),(\\d+)\n")));
    EXPECT_EQ(std::stoi(bar[2]) - std::stoi(bar[1]), (26 * c.dpi + 48) / 96)
        << "26 pixels at 96 dpi";
    EXPECT_NE(out.find("exit=0"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, SmokeScaleTest,
    ::testing::Values(HostScale{"Unscaled", "", "", 96, "480x640"},
                      HostScale{"GdkScale2", "GDK_SCALE=2", "", 192, "960x1280"},
                      // The property set before the program starts must outlive that client.
                      HostScale{"XftDpi144", "XFT_DPI=144", "-noreset", 144, "720x960"},
                      HostScale{"ServerAt192Dpi", "", "-dpi 192", 192, "960x1280"}),
    [](const ::testing::TestParamInfo<HostScale>& info) { return std::string(info.param.name); });

// Under a Wayland compositor alone (weston from the distribution, on its X11 backend with the
// X server's keyboard and pointer as its seat; the program gets no DISPLAY): the window shows the
// preview's bars and the soft keys, F2 and a tap on "Capture" take a still each and Esc ends
// the program.
TEST_F(SmokeTest, UnderAWaylandCompositorAloneTheWindowShowsThePreviewAndTakesKeys) {
    if (!Have("weston") || !Have("Xvfb") || !Have("xdotool") || !Have("import"))
        GTEST_SKIP() << "needs weston, Xvfb, xdotool and import";
    const std::string out = RunShell("sh " WITH_XVFB " '-screen 0 1024x768x24' sh " WAYLAND_SCRIPT
                                     " " CAMGLIMPSE_BINARY " " +
                                     work.string() + " 2>&1");
    if (out.find("weston=none") != std::string::npos)
        GTEST_SKIP() << "weston could not be started here:\n" << out;
    SCOPED_TRACE(out + "\n--- trace ---\n" + ReadFile(work / "trace.jsonl") + "\n--- stderr ---\n" +
                 ReadFile(work / "stderr.txt"));
    EXPECT_NE(out.find("firstframe=1"), std::string::npos);
    EXPECT_NE(out.find("screen=600x700\n"), std::string::npos) << "the compositor's whole output";
    EXPECT_NE(out.find("white=rgb(191,191,191)\n"), std::string::npos);
    EXPECT_NE(out.find("yellow=rgb(191,191,0)\n"), std::string::npos);
    EXPECT_NE(out.find("bar=rgb(32,32,32)\n"), std::string::npos);
    EXPECT_NE(out.find("still=1"), std::string::npos);
    EXPECT_NE(out.find("tapped=1"), std::string::npos);
    for (const char* name : {"Camglimpse0.jpg", "Camglimpse1.jpg"}) {
        const std::string jpeg = ReadFile(work / "root" / name);
        ASSERT_GE(jpeg.size(), 4u) << name;
        EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
        EXPECT_EQ(jpeg.substr(jpeg.size() - 2), "\xFF\xD9");
    }
    EXPECT_NE(out.find("exit=0"), std::string::npos);
    EXPECT_EQ(ReadFile(work / "stderr.txt"), "");
}

// A compositor without a seat (weston's headless backend) could take no input: one line says so
// and the program fails, where SDL's Wayland driver would crash.
TEST_F(SmokeTest, UnderACompositorWithoutASeatItSaysSoInOneLineAndFails) {
    if (!Have("weston")) GTEST_SKIP() << "needs weston";
    const std::string out =
        RunShell("sh " WAYLAND_SCRIPT " " CAMGLIMPSE_BINARY " " + work.string() + " noseat 2>&1");
    if (out.find("weston=none") != std::string::npos)
        GTEST_SKIP() << "weston could not be started here:\n" << out;
    const std::string err = ReadFile(work / "stderr.txt");
    EXPECT_NE(out.find("exit=1\n"), std::string::npos) << out;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("has no seat"), std::string::npos) << err;
}

TEST_F(SmokeTest, WithoutADisplayItSaysSoInOneLineAndFails) {
    std::string out = RunShell(
        "env -u DISPLAY -u WAYLAND_DISPLAY CAMGLIMPSE_DISPLAY=sdl "
        "SDL_VIDEODRIVER=x11 " CAMGLIMPSE_BINARY " 2>" +
        (work / "stderr.txt").string());
    std::string err = ReadFile(work / "stderr.txt");
    EXPECT_EQ(out.find("status=0"), std::string::npos) << out;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("cannot open a display"), std::string::npos) << err;
    EXPECT_NE(err.find("CAMGLIMPSE_DISPLAY=headless"), std::string::npos) << err;
}

}  // namespace
