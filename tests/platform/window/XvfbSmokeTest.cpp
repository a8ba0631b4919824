// The demo on a real X server: a click on the "Capture" soft key reaches the dialog as its command.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Shell.h"
#include "TestFiles.h"

using shelltest::Have;

TEST(XvfbSmoke, CaptureSoftKeyClickReachesTheDialog) {
    if (!Have("Xvfb") || !Have("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is missing";
    // Named after the process, so that runs of other builds at the same time keep apart.
    std::string trace =
        ::testing::TempDir() + "camglimpse_xvfb_trace_" + std::to_string(::getpid()) + ".json";
    int rc = 0;
    std::string log, lines, out;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string cmd = std::string("sh " WITH_XVFB " '-screen 0 1024x768x24' sh ") +
                          XVFB_SCRIPT_PATH + " " + WINDOW_DEMO_PATH + " " + trace + " > " + trace +
                          ".log 2>&1";
        rc = std::system(cmd.c_str());
        log = testfiles::ReadFile(trace + ".log");
        lines = testfiles::ReadFile(trace);
        out = testfiles::ReadFile(trace + ".out");
        // A server that could not be reached is the machine's trouble, not the demo's: a new one.
        if (out.find("cannot open a display") == std::string::npos) break;
    }
    EXPECT_EQ(rc, 0) << log;
    EXPECT_NE(lines.find("\"class\":\"#32770\",\"id\":0,\"text\":\"Camera Preview\""),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("{\"event\":\"command\",\"source\":\"menubar\",\"id\":32773"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("{\"event\":\"command\",\"source\":\"menubar\",\"id\":57665"),
              std::string::npos)
        << lines;
    EXPECT_NE(out.find("command 32773"), std::string::npos) << out;
    EXPECT_NE(log.find("demo exit 0"), std::string::npos) << log;
}
