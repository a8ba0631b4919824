// The real program without a window, driven by a script through its input FIFO: two presses of
// the right soft key keep two stills, each carrying its EXIF, and Esc ends the run with status 0.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <map>
#include <sstream>
#include <string>

#include "ExifTool.h"
#include "Shell.h"
#include "TestFiles.h"

namespace {

namespace fs = std::filesystem;
using shelltest::Have;
using shelltest::RunShell;
using testfiles::ReadFile;

// "YYYY:MM:DD HH:MM:SS" in local time, as seconds since the epoch; -1 when malformed.
long long LocalSeconds(const std::string& s) {
    std::tm tm{};
    std::istringstream in(s);
    in >> std::get_time(&tm, "%Y:%m:%d %H:%M:%S");
    // A string that does not match, an empty one included, gives -1, which then falls below the
    // lower time bound in the test.
    if (in.fail()) return -1;
    // A negative value makes mktime work out whether daylight saving time applies; the zero left
    // by `tm{}` would claim standard time and put a summer time an hour off.
    tm.tm_isdst = -1;
    return static_cast<long long>(std::mktime(&tm));
}

class ScriptedRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's
        // directories.
        work = fs::temp_directory_path() / ("camglimpse-scripted-" + std::to_string(::getpid()));
        // An id can come round again, so whatever an earlier run left under this name goes first;
        // an old still would upset the exact list of names.
        fs::remove_all(work);
        fs::create_directories(work / "root");
    }
    void TearDown() override { fs::remove_all(work); }
    fs::path work;
};

TEST_F(ScriptedRunTest, TwoF2PressesThroughTheFifoKeepTwoStillsAndEscEndsTheRun) {
    if (!Have("mkfifo") || !Have("timeout")) GTEST_SKIP() << "needs mkfifo and timeout";
    // Read on both sides of the run, the clock brackets the time at which each still can have been
    // taken.
    const long long before = static_cast<long long>(std::time(nullptr));
    std::string out =
        RunShell("sh " SCRIPTED_RUN " " CAMGLIMPSE_BINARY " " + work.string() + " 2>&1");
    const long long after = static_cast<long long>(std::time(nullptr));
    std::string err = ReadFile(work / "stderr.txt");
    // Printed only when a check below fails.
    SCOPED_TRACE(out + "\n--- stderr ---\n" + err + "\n--- trace ---\n" +
                 ReadFile(work / "trace.jsonl"));
    EXPECT_NE(out.find("bar=1"), std::string::npos);
    EXPECT_NE(out.find("still0=1"), std::string::npos);
    EXPECT_NE(out.find("still1=1"), std::string::npos);
    EXPECT_NE(out.find("exit=0"), std::string::npos);
    EXPECT_EQ(err, "") << "a clean run says nothing";

    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(work / "root"))
        names.push_back(e.path().filename());
    // A directory iterator gives its entries in no set order, so they are sorted before the
    // comparison with a fixed list.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Camglimpse0.jpg", "Camglimpse1.jpg"}));

    REQUIRE_EXIFTOOL();
    for (const char* name : {"Camglimpse0.jpg", "Camglimpse1.jpg"}) {
        SCOPED_TRACE(name);
        auto tags = exiftest::ReadExif((work / "root" / name).string());
        EXPECT_EQ(tags["Model"], "Test pattern camera") << "the name the device manager gives";
        EXPECT_EQ(tags["Software"], "Camglimpse " CAMGLIMPSE_VERSION);
        EXPECT_EQ(tags["Orientation"], "1");
        EXPECT_EQ(tags["ExifImageWidth"], "640");
        EXPECT_EQ(tags["ExifImageHeight"], "480");
        EXPECT_EQ(tags["ModifyDate"], tags["DateTimeOriginal"]);
        EXPECT_EQ(tags["OffsetTime"], tags["OffsetTimeOriginal"]);
        // Taken during the run, by the local clock, with the local offset from UTC.
        const long long taken = LocalSeconds(tags["DateTimeOriginal"]);
        // EXIF dates and `std::time` both count whole seconds; one second of slack on each side
        // allows for the rounding.
        EXPECT_GE(taken, before - 1);
        EXPECT_LE(taken, after + 1);
        char offset[8];
        // The offset is worked out for the moment of the still, so it follows the daylight saving
        // time in force then.
        std::time_t t = static_cast<std::time_t>(taken);
        std::tm local{};
        ::localtime_r(&t, &local);
        std::strftime(offset, sizeof offset, "%z", &local);  // "+0100"
        // EXIF writes the offset with a colon: "+0100" is cut into "+01" and "00" and becomes
        // "+01:00".
        const std::string expected = std::string(offset, 3) + ":" + std::string(offset + 3, 2);
        EXPECT_EQ(tags["OffsetTimeOriginal"], expected);
    }
}

}  // namespace
