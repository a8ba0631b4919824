// The real program: under an X server it shows its start-up message, and "Exit" ends it with
// status 0; its screen is chosen from the desktop and shown scaled to fit the window, maximised
// and full screen too; under a Wayland compositor alone it shows the preview and takes keys;
// without a display it says so in one line and fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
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

// What `measure` in smoke.sh said of step `step`: the window's size, the picture's box in it and
// the white bar's share of the picture's width; empty when it said nothing.
struct Measured {
    int windowWidth = 0, windowHeight = 0;
    int width = 0, height = 0, x = 0, y = 0;
    int share = 0;
};
std::optional<Measured> MeasuredAt(const std::string& out, int step) {
    const std::string n = std::to_string(step);
    std::smatch m;
    if (!std::regex_search(
            out, m,
            std::regex("window" + n + "=(\\d+)x(\\d+) box" + n +
                       "=(\\d+)x(\\d+)\\+(-?\\d+)\\+(-?\\d+) share" + n + "=(\\d+)\n")))
        return std::nullopt;
    return Measured{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]),
                    std::stoi(m[5]), std::stoi(m[6]), std::stoi(m[7])};
}

// The picture at step `step` shows the whole screen of `screenWidth` x `screenHeight` scaled to fit
// the window, centred, its aspect kept; and the preview's bars take the same share of it as at
// the screen's own size (`atOwnSize`): scaled, not cropped.
void ExpectScaledToFit(const std::string& out, int step, int screenWidth, int screenHeight,
                       const Measured& atOwnSize) {
    SCOPED_TRACE("step " + std::to_string(step));
    const std::optional<Measured> m = MeasuredAt(out, step);
    ASSERT_TRUE(m);
    // One side fills the window, the other keeps the aspect (within a pixel of rounding).
    EXPECT_TRUE(m->width == m->windowWidth || m->height == m->windowHeight);
    EXPECT_LE(m->width, m->windowWidth);
    EXPECT_LE(m->height, m->windowHeight);
    EXPECT_NEAR(double(m->width) / m->height, double(screenWidth) / screenHeight,
                1.5 / std::min(m->width, m->height));
    EXPECT_NEAR(m->x, (m->windowWidth - m->width) / 2, 1);
    EXPECT_NEAR(m->y, (m->windowHeight - m->height) / 2, 1);
    // A bar is a seventh of the pattern; its filtered edges may cost a pixel or two of its run.
    EXPECT_GT(m->share, 100);
    EXPECT_NEAR(m->share, atOwnSize.share, 2 + 2 * 1000 / m->width);
}

// Launched as a desktop launches it, the program tells the launcher it is up (the start-up id
// escaped as the protocol asks). The screen is chosen from the desktop's work area (1920x1080,
// no panel): three quarters of its height, at a density that lays the dialog out as on 480x640
// at 96 dpi. Then the host window is resized from outside, to 1920x1080 and to 320x320: each time
// the whole screen shows scaled to fit, the preview's bars in the same share of it, and a click
// on "Capture" where it is seen at 320x320 takes a still. The screen and every window's place on
// it stay as they were made.
TEST_F(SmokeTest, TheScreenIsChosenFromTheDesktopAndShownScaledToFitTheWindow) {
    if (!Have("Xvfb") || !Have("xdotool") || !Have("import") || !Have("convert"))
        GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick";
    const std::string out = RunUnderX("fit", "", "1920x1080x24");
    const std::string trace = ReadFile(work / "trace.jsonl");
    SCOPED_TRACE(out + "\n--- trace ---\n" + trace + "\n--- stderr ---\n" +
                 ReadFile(work / "stderr.txt"));
    EXPECT_NE(out.find("opened=606x808\n"), std::string::npos);
    EXPECT_NE(out.find("screen=606x808 dpi=121\n"), std::string::npos);
    EXPECT_NE(out.find("icons=16x16 32x32 48x48\n"), std::string::npos) << "every size of the icon";
    EXPECT_NE(out.find("startup=remove: ID=smoke\\ launch\\\"1\\\\\n"), std::string::npos);
    const std::optional<Measured> own = MeasuredAt(out, 0);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->width, 606);
    EXPECT_EQ(own->height, 808);
    ExpectScaledToFit(out, 1, 606, 808, *own);
    ExpectScaledToFit(out, 2, 606, 808, *own);
    EXPECT_NE(out.find("window1=1920x1080 "), std::string::npos);
    EXPECT_NE(out.find("window2=320x320 "), std::string::npos);
    EXPECT_NE(out.find("still=1\n"), std::string::npos) << "the click landed on Capture";
    EXPECT_NE(out.find("exit=0"), std::string::npos);
    // One screen, and each window where the screen's layout put it when it went: the resizes
    // laid nothing out anew.
    std::size_t screens = 0;
    for (std::size_t at = trace.find("\"event\":\"screen\""); at != std::string::npos;
         at = trace.find("\"event\":\"screen\"", at + 1))
        ++screens;
    EXPECT_EQ(screens, 1u);
    const std::vector<int> bar = TracedRect(trace, "destroy", "\"class\":\"#MenuBar\"");
    const std::vector<int> preview =
        TracedRect(trace, "destroy", "\"class\":\"STATIC\",\"id\":1000");
    ASSERT_EQ(bar.size(), 4u);
    ASSERT_EQ(preview.size(), 4u);
    const int top = bar[1];
    EXPECT_EQ(bar, (std::vector<int>{0, top, 606, 808}));
    EXPECT_EQ(bar[3] - bar[1], (26 * 121 + 48) / 96);
    EXPECT_EQ(TracedRect(trace, "destroy", "\"class\":\"#32770\""),
              (std::vector<int>{0, 0, 606, top}));
    EXPECT_EQ(preview, (std::vector<int>{0, preview[1], 606, top})) << "below the caption";
    EXPECT_EQ(TracedRect(trace, "destroy", "\"class\":\"CamglimpseVideo\""), preview);
}

// Under a window manager: maximised and made full screen by it, the window shows the whole
// screen scaled; Esc first leaves full screen (the program runs on), F11 enters it again, where a
// click on "Capture" and Space each take a still; F11 leaves it, and Esc then ends the program.
TEST_F(SmokeTest, UnderAWindowManagerItMaximisesAndGoesFullScreen) {
    if (!Have("Xvfb") || !Have("xdotool") || !Have("import") || !Have("convert") ||
        !Have("openbox") || !Have("wmctrl") || !Have("xprop"))
        GTEST_SKIP() << "needs Xvfb, xdotool, ImageMagick, openbox, wmctrl and xprop";
    const std::string out = RunUnderX("desktop", "", "1920x1080x24");
    SCOPED_TRACE(out + "\n--- stderr ---\n" + ReadFile(work / "stderr.txt"));
    const std::optional<Measured> own = MeasuredAt(out, 0);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->width, 606);
    EXPECT_NE(out.find("maximised=MAXIMIZED_HORZ MAXIMIZED_VERT\n"), std::string::npos);
    ExpectScaledToFit(out, 1, 606, 808, *own);
    EXPECT_NE(out.find("fullscreen2=FULLSCREEN"), std::string::npos);
    EXPECT_NE(out.find("window2=1920x1080 "), std::string::npos);
    ExpectScaledToFit(out, 2, 606, 808, *own);
    EXPECT_EQ(out.find("escaped=FULLSCREEN"), std::string::npos) << "Esc left full screen";
    EXPECT_NE(out.find("f11=FULLSCREEN"), std::string::npos);
    EXPECT_NE(out.find("window3=1920x1080 "), std::string::npos);
    ExpectScaledToFit(out, 3, 606, 808, *own);
    EXPECT_NE(out.find("still=1\n"), std::string::npos) << "Capture clicked in full screen";
    EXPECT_NE(out.find("space_still=1\n"), std::string::npos) << "Space";
    EXPECT_EQ(out.find("f11again=FULLSCREEN"), std::string::npos) << "F11 left full screen";
    EXPECT_NE(out.find("exit=0"), std::string::npos);
    EXPECT_NE(out.find("running=1\n"), std::string::npos) << "the first Esc did not end it";
}

// The screen chosen follows the desktop's scale, read the ways the desktops give it: at least
// 480x640 in that scale where the work area has room, else three quarters of the work area's
// height or all of it; the density grows with the screen, and the soft keys' bar with it.
struct HostScale {
    const char* name;
    const char* environment;
    const char* serverOptions;
    const char* server;  // the X server's screen: the work area
    int dpi;
    const char* opened;
};

class SmokeScaleTest : public SmokeTest, public ::testing::WithParamInterface<HostScale> {};

TEST_P(SmokeScaleTest, TheScreenTakesTheDesktopsScale) {
    if (!Have("Xvfb") || !Have("xdotool") || !Have("xprop"))
        GTEST_SKIP() << "needs Xvfb, xdotool and xprop";
    const HostScale& c = GetParam();
    const std::string out =
        RunUnderX("scale", c.serverOptions, c.server, std::string("-u GDK_SCALE ") + c.environment);
    SCOPED_TRACE(out + "\n--- stderr ---\n" + ReadFile(work / "stderr.txt"));
    EXPECT_NE(out.find(std::string("opened=") + c.opened + "\n"), std::string::npos);
    EXPECT_NE(out.find(std::string("screen=") + c.opened + " dpi=" + std::to_string(c.dpi) + "\n"),
              std::string::npos);
    std::smatch bar;
    ASSERT_TRUE(std::regex_search(out, bar, std::regex("bar=(\\d+),(\\d+)\n")));
    EXPECT_EQ(std::stoi(bar[2]) - std::stoi(bar[1]), (26 * c.dpi + 48) / 96)
        << "26 pixels at 96 dpi, as on 480x640";
    EXPECT_NE(out.find("exit=0"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, SmokeScaleTest,
    ::testing::Values(HostScale{"Unscaled", "", "", "2000x1100x24", 123, "618x824"},
                      HostScale{"GdkScale2", "GDK_SCALE=2", "", "2000x1400x24", 192, "960x1280"},
                      // The property set before the program starts must outlive that client.
                      HostScale{"XftDpi144", "XFT_DPI=144", "-noreset", "2000x1100x24", 144,
                                "720x960"},
                      HostScale{"ServerAt192DpiWithoutRoomForTwice", "", "-dpi 192", "2000x1100x24",
                                165, "825x1100"}),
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
    EXPECT_NE(out.find("screen=480x640\n"), std::string::npos)
        << "chosen from the output's 600x700";
    EXPECT_NE(out.find("box=525x700+37+0\n"), std::string::npos)
        << "scaled to fit the whole output";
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

// A region of a PNG in grey levels, rows packed (read through ImageMagick); empty when it cannot
// be read.
std::vector<unsigned char> GreyRegion(const std::filesystem::path& png, int x, int y, int width,
                                      int height) {
    const std::filesystem::path pgm = png.string() + ".region.pgm";
    RunShell("convert '" + png.string() + "' -crop " + std::to_string(width) + "x" +
             std::to_string(height) + "+" + std::to_string(x) + "+" + std::to_string(y) +
             " +repage -colorspace gray -depth 8 '" + pgm.string() + "'");
    const std::string bytes = ReadFile(pgm);
    // "P5", the width and height, the largest level (255), one white space, then the pixels.
    std::istringstream header(bytes);
    std::string magic;
    int w = 0, h = 0, max = 0;
    header >> magic >> w >> h >> max;
    const std::size_t at = std::size_t(header.tellg()) + 1;
    if (magic != "P5" || w != width || h != height || max != 255 ||
        bytes.size() != at + std::size_t(w) * h)
        return {};
    return std::vector<unsigned char>(bytes.begin() + std::ptrdiff_t(at), bytes.end());
}

// The mean width of the edges between text and its background along the rows of a grey region:
// from the last pixel within a tenth of the contrast of one side to the first within a tenth of
// the other (1 is a step from one pixel to the next; a picture enlarged by 2 has edges twice
// as wide).
double MeanEdgeWidth(const std::vector<unsigned char>& grey, int width) {
    if (grey.empty()) return 0;
    const int darkest = *std::min_element(grey.begin(), grey.end());
    const int brightest = *std::max_element(grey.begin(), grey.end());
    const double lo = darkest + 0.1 * (brightest - darkest);
    const double hi = brightest - 0.1 * (brightest - darkest);
    long edges = 0, total = 0;
    for (std::size_t row = 0; row + width <= grey.size(); row += width) {
        int side = 0, at = 0;  // -1 dark, 1 bright, 0 neither yet
        for (int x = 0; x < width; ++x) {
            const int v = grey[row + x];
            const int s = v <= lo ? -1 : v >= hi ? 1 : 0;
            if (s == 0) continue;
            if (side != 0 && s != side) {
                ++edges;
                total += x - at;
            }
            side = s;
            at = x;
        }
    }
    return edges ? double(total) / edges : 0;
}

// Under a compositor at scale 2 the screen is made in the output's own pixels and drawn at them:
// the screen chosen is the one X11 gets at GDK_SCALE=2, and the caption's text on the output is
// as sharp as in the X11 window (the same width of a glyph's edge, the same pixels); a tap where
// "Capture" shows, in the compositor's units, still takes a still.
TEST_F(SmokeTest, UnderAWaylandCompositorAtScale2TheScreenIsAsSharpAsOnX11AtGdkScale2) {
    if (!Have("weston") || !Have("Xvfb") || !Have("xdotool") || !Have("import") || !Have("convert"))
        GTEST_SKIP() << "needs weston, Xvfb, xdotool and ImageMagick";
    const std::string x11 = RunUnderX("scale", "", "2000x1400x24", "-u GDK_SCALE GDK_SCALE=2");
    const std::vector<int> preview =
        TracedRect(ReadFile(work / "trace.jsonl"), "destroy", "\"class\":\"STATIC\",\"id\":1000");
    ASSERT_EQ(preview.size(), 4u) << x11;
    ASSERT_NE(x11.find("screen=960x1280 dpi=192\n"), std::string::npos) << x11;
    std::filesystem::rename(work / "window.png", work / "x11.png");
    const std::string out = RunShell("sh " WITH_XVFB " '-screen 0 1600x1600x24' sh " WAYLAND_SCRIPT
                                     " " CAMGLIMPSE_BINARY " " +
                                     work.string() + " scale2 2>&1");
    if (out.find("weston=none") != std::string::npos)
        GTEST_SKIP() << "weston could not be started here:\n" << out;
    SCOPED_TRACE(out + "\n--- stderr ---\n" + ReadFile(work / "stderr.txt"));
    EXPECT_NE(out.find("screen=960x1280\n"), std::string::npos);
    EXPECT_NE(out.find("output=960x1280 box=960x1280+0+0\n"), std::string::npos);
    EXPECT_NE(out.find("tapped=1"), std::string::npos);
    EXPECT_NE(out.find("exit=0"), std::string::npos);
    // The caption's text, between its icon and its button, away from its edges.
    const int caption = preview[1];
    const int x = 960 * 6 / 100, y = caption * 2 / 10, w = 960 * 24 / 100, h = caption * 6 / 10;
    const std::vector<unsigned char> onX11 = GreyRegion(work / "x11.png", x, y, w, h);
    const std::vector<unsigned char> onWayland = GreyRegion(work / "output.png", x, y, w, h);
    ASSERT_EQ(onX11.size(), std::size_t(w) * h);
    ASSERT_EQ(onWayland.size(), onX11.size());
    const double edgeX11 = MeanEdgeWidth(onX11, w), edgeWayland = MeanEdgeWidth(onWayland, w);
    EXPECT_GT(edgeX11, 0) << "no text found";
    EXPECT_LE(edgeWayland, edgeX11 + 0.1) << "glyph edges, in pixels";
    long difference = 0;
    for (std::size_t i = 0; i < onX11.size(); ++i) difference += std::abs(onX11[i] - onWayland[i]);
    EXPECT_LE(double(difference) / onX11.size(), 1.0) << "mean difference in grey levels";
}

// Under a Wayland desktop (weston's desktop shell, windows at their own size): F11 makes the window
// full screen, where the whole screen shows scaled to the output's height on the dark background;
// Esc leaves full screen without ending the program, and a second Esc ends it.
TEST_F(SmokeTest, UnderAWaylandDesktopF11GoesFullScreenAndEscLeavesIt) {
    if (!Have("weston") || !Have("Xvfb") || !Have("xdotool") || !Have("import") || !Have("convert"))
        GTEST_SKIP() << "needs weston, Xvfb, xdotool and ImageMagick";
    const std::string out = RunShell("sh " WITH_XVFB " '-screen 0 1600x1200x24' sh " WAYLAND_SCRIPT
                                     " " CAMGLIMPSE_BINARY " " +
                                     work.string() + " fullscreen 2>&1");
    if (out.find("weston=none") != std::string::npos)
        GTEST_SKIP() << "weston could not be started here:\n" << out;
    SCOPED_TRACE(out + "\n--- stderr ---\n" + ReadFile(work / "stderr.txt"));
    EXPECT_NE(out.find("screen=504x672\n"), std::string::npos) << "from the 1000x900 output";
    EXPECT_NE(out.find("fullbox=675x900\n"), std::string::npos) << "scaled to the output's height";
    EXPECT_NE(out.find("running=1\n"), std::string::npos) << "the first Esc left full screen";
    std::smatch edge;
    ASSERT_TRUE(std::regex_search(out, edge, std::regex("edge=(rgb\\([0-9,]+\\))\n")));
    EXPECT_NE(edge[1].str(), "rgb(16,16,16)") << "the desktop, not the full screen's background";
    EXPECT_NE(out.find("exit=0"), std::string::npos);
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
