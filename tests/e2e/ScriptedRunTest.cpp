// The real program without a window, driven by a script through its input FIFO: two presses of
// the right soft key keep two stills, each carrying its EXIF, and Esc ends the run with status 0.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string RunShell(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    std::array<char, 256> buf;
    while (std::fgets(buf.data(), buf.size(), p)) out += buf.data();
    ::pclose(p);
    return out;
}

bool Have(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string ReadFile(const fs::path& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class ScriptedRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        work = fs::temp_directory_path() / ("camglimpse-scripted-" + std::to_string(::getpid()));
        fs::remove_all(work);
        fs::create_directories(work / "root");
    }
    void TearDown() override { fs::remove_all(work); }
    fs::path work;
};

TEST_F(ScriptedRunTest, TwoF2PressesThroughTheFifoKeepTwoStillsAndEscEndsTheRun) {
    if (!Have("mkfifo") || !Have("timeout")) GTEST_SKIP() << "needs mkfifo and timeout";
    std::string out =
        RunShell("sh " SCRIPTED_RUN " " CAMGLIMPSE_BINARY " " + work.string() + " 2>&1");
    std::string err = ReadFile(work / "stderr.txt");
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
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Camglimpse0.jpg", "Camglimpse1.jpg"}));
}

}  // namespace
