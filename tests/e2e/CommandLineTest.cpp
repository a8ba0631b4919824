// The real program asked --help or --version, or given any other argument: the entry point
// answers before anything starts (no window, no camera, nothing traced) with the status a shell
// expects.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "TestFiles.h"

namespace {

using testfiles::ReadFile;

namespace fs = std::filesystem;

struct Answer {
    int status = -1;
    std::string out;
    std::string err;
    std::string trace;
};

// Runs the program with `args` headless, with a trace and a bound: a program that starts the
// application instead of answering runs until the bound ends it.
Answer RunProgram(const std::string& args, const fs::path& work) {
    const fs::path out = work / "out.txt", err = work / "err.txt", trace = work / "trace.jsonl";
    fs::remove(trace);
    const std::string cmd =
        "CAMGLIMPSE_DISPLAY=headless CAMGLIMPSE_CAMERAS=testpattern "
        "CAMGLIMPSE_ROOT=" +
        (work / "root").string() + " CAMGLIMPSE_TRACE=" + trace.string() +
        " timeout 20 " CAMGLIMPSE_BINARY " " + args + " >" + out.string() + " 2>" + err.string() +
        " </dev/null";
    Answer r;
    const int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = ReadFile(out);
    r.err = ReadFile(err);
    r.trace = ReadFile(trace);
    return r;
}

class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        work = fs::temp_directory_path() / ("camglimpse-cmdline-" + std::to_string(::getpid()));
        fs::remove_all(work);
        fs::create_directories(work / "root");
    }
    void TearDown() override { fs::remove_all(work); }
    fs::path work;
};

TEST_F(CommandLineTest, HelpAndVersionAnswerOnStdoutWithoutStarting) {
    struct Case {
        const char* args;
        const char* says;  // a line of the answer
    };
    const Case cases[] = {
        {"--help", "Usage: camglimpse [--help | --version]"},
        {"--help", "CAMGLIMPSE_SCREEN"},
        {"--help", "F2"},
        {"--help", "F11"},
        {"--help", "Space"},
        {"--version", "Camglimpse " CAMGLIMPSE_VERSION "\n"},
        {"--version", "Released under the MIT licence"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Answer r = RunProgram(c.args, work);
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.trace, "") << "nothing of the application ran";
    }
}

TEST_F(CommandLineTest, AnyOtherArgumentIsOneLineAndStatusTwo) {
    struct Case {
        const char* args;
        const char* named;  // the argument the line names
    };
    const Case cases[] = {
        {"-h", "\"-h\""},
        {"--verbose", "\"--verbose\""},
        {"photo.jpg", "\"photo.jpg\""},
        {"--help extra", "\"extra\""},
        {"--version --help", "\"--help\""},
        {"''", "\"\""},
        // A terminal control sequence is shown, not obeyed.
        {"\"$(printf 'a\\033[2Jb')\"", "\"a\\x1B[2Jb\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Answer r = RunProgram(c.args, work);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.trace, "") << "nothing of the application ran";
    }
}

}  // namespace
