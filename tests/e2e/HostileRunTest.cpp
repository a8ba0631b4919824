// The real program, headless, in surroundings that misbehave: a closed stderr, a closed
// terminal, its root folder swapped for a link, other programs' files beside its own, no HOME,
// a disk that fills up, a script that leaves a line unfinished. Whatever happens, every still
// asked for is kept or said lost, none lands outside the root, and nothing else is touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestFiles.h"
#include "platform/core/NewFile.h"

extern char** environ;

namespace {

using testfiles::Names;
using testfiles::ReadFile;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool IsCompleteJpeg(const std::string& bytes) {
    if (bytes.size() < 4 || bytes.compare(bytes.size() - 2, 2, "\xFF\xD9") != 0) return false;
    tjhandle d = tjInitDecompress();
    int w = 0, h = 0, samp = 0, colors = 0;
    const bool ok = tjDecompressHeader3(d, reinterpret_cast<const unsigned char*>(bytes.data()),
                                        bytes.size(), &w, &h, &samp, &colors) == 0;
    tjDestroy(d);
    return ok && w > 0 && h > 0;
}

std::size_t Count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + 1))
        ++n;
    return n;
}

// How a run is started.
struct Launch {
    std::map<std::string, std::string> env = {};  // set in the program's environment
    std::vector<std::string> unset = {};          // removed from it
    bool closedStderr = false;                    // stderr is a pipe nobody reads
    // Standard descriptors the program starts with closed (0, 1, 2), as `<&- >&- 2>&-` does.
    std::vector<int> closed = {};
    // A shell script run in a mount namespace of its own before the program, which it starts
    // as "$@"; empty: the program is started directly.
    std::string namespaced = {};
    std::vector<std::string> prefix = {};  // a command that runs the program, as `setpriv ...`
    // The namespaced script runs in a user namespace of its own, as root too.
    bool ownUsers = false;
};

// One run of the program: its input FIFO, its trace and its stderr in `work`.
class ProgramRun {
public:
    ProgramRun(const fs::path& work, const Launch& how) : m_work(work) {
        const fs::path fifo = work / "input";
        ::mkfifo(fifo.c_str(), 0600);
        std::map<std::string, std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string kv = *e;
            env[kv.substr(0, kv.find('='))] = kv.substr(kv.find('=') + 1);
        }
        env["CAMGLIMPSE_DISPLAY"] = "headless";
        env["CAMGLIMPSE_CAMERAS"] = "testpattern";
        env["CAMGLIMPSE_INPUT"] = fifo;
        env["CAMGLIMPSE_TRACE"] = work / "trace.jsonl";
        env["CAMGLIMPSE_ROOT"] = work / "root";
        const char* lsan = std::getenv("LSAN_OPTIONS");
        env["LSAN_OPTIONS"] = std::string("suppressions=" LSAN_SUPPRESSIONS) +
                              (lsan ? std::string(":") + lsan : std::string());
        for (const auto& [k, v] : how.env) env[k] = v;
        for (const auto& k : how.unset) env.erase(k);
        std::vector<std::string> envText, args;
        for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
        if (!how.namespaced.empty()) {
            args = {"unshare"};
            if (::geteuid() != 0 || how.ownUsers) args.insert(args.end(), {"-U", "-r"});
            args.insert(args.end(), {"-m", "sh", "-c", how.namespaced, "sh"});
        }
        args.insert(args.end(), how.prefix.begin(), how.prefix.end());
        args.push_back(CAMGLIMPSE_BINARY);

        int pipeFds[2] = {-1, -1};
        if (how.closedStderr && ::pipe2(pipeFds, O_CLOEXEC) != 0) return;  // no end of it left open
        const int errFile =
            ::open((work / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(how.closedStderr ? pipeFds[1] : errFile, 2);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            for (const int fd : how.closed) ::close(fd);
            ::setpgid(0, 0);  // a signal to the test's group does not reach it, and back
            std::vector<char*> argv, envp;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            for (auto& e : envText) envp.push_back(e.data());
            envp.push_back(nullptr);
            ::execvpe(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        if (pipeFds[0] >= 0) ::close(pipeFds[0]), ::close(pipeFds[1]);  // nobody reads it
        if (errFile >= 0) ::close(errFile);
    }
    ~ProgramRun() {
        if (m_pid > 0 && !m_done) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    std::string Trace() const { return ReadFile(m_work / "trace.jsonl"); }
    std::string Stderr() const { return ReadFile(m_work / "stderr.txt"); }

    // Waits (a rescue bound only) until `done` holds; false when the program ended first.
    template <class Predicate>
    bool WaitUntil(Predicate done, std::chrono::seconds rescue = 60s) {
        const auto until = std::chrono::steady_clock::now() + rescue;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until || Ended()) return done();
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    bool WaitForTraced(const std::string& text, std::size_t count = 1) {
        return WaitUntil([&] { return Count(Trace(), text) >= count; });
    }
    // The dialog is up and its soft keys answer.
    bool Started() { return WaitForTraced("\"class\":\"#MenuBar\""); }
    // One writer: opens the FIFO, writes, closes, as `echo ... > fifo` does.
    bool Send(const std::string& text) {
        int fd = -1;
        WaitUntil(
            [&] { return (fd = ::open((m_work / "input").c_str(), O_WRONLY | O_NONBLOCK)) >= 0; });
        if (fd < 0) return false;
        const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
        ::close(fd);
        return ok;
    }
    void Signal(int sig) { ::kill(m_pid, sig); }
    // The exit status (128 + the signal for a killed program); a program that does not end
    // within the rescue bound is killed and reported as hung (-1).
    int Finish() {
        int status = 0;
        const bool ended = WaitUntil([&] { return Ended(); }, 90s);
        if (!ended) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_done = true;
            return -1;
        }
        status = m_status;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    bool Ended() {
        if (m_done) return true;
        if (m_pid <= 0) return true;
        if (::waitpid(m_pid, &m_status, WNOHANG) == m_pid) m_done = true;
        return m_done;
    }

    fs::path m_work;
    pid_t m_pid = -1;
    int m_status = 0;
    bool m_done = false;
};

class HostileRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/camglimpse-hostile-XXXXXX";
        work = ::mkdtemp(tmpl);
        fs::create_directories(work / "root");
    }
    void TearDown() override {
        std::error_code ec;
        if (!std::getenv("KEEP_HOSTILE")) fs::remove_all(work, ec);
    }
    // Whether a mount namespace of our own can be had here (root, or user namespaces).
    static bool CanUnshare() {
        const std::string cmd = std::string("unshare ") + (::geteuid() != 0 ? "-U -r " : "") +
                                "-m true >/dev/null 2>&1";
        return std::system(cmd.c_str()) == 0;
    }
    fs::path work;
};

std::string Stills(int count) {
    std::string lines;
    for (int i = 0; i < count; ++i) lines += "key F2\n";
    return lines;
}

const std::string kCapture = "\"id\":32773";

// Diagnostics go to a stderr nobody reads: the first one fails to be written, and the run goes
// on (a closed pipe used to end it at once, before a single still).
TEST_F(HostileRunTest, AClosedStderrPipeLosesLinesNotStills) {
    ProgramRun run(work, {.env = {{"CAMGLIMPSE_PATTERN_FPS", "abc"}}, .closedStderr = true});
    ASSERT_TRUE(run.Started()) << run.Trace();
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(run.Send("key F2\n"));
        ASSERT_TRUE(run.WaitUntil([&] {
            return fs::exists(work / "root" / ("Camglimpse" + std::to_string(i) + ".jpg"));
        })) << run.Trace();
    }
    EXPECT_NE(run.Trace().find("CAMGLIMPSE_PATTERN_FPS"), std::string::npos)
        << "the diagnostic was made, and traced";
    ASSERT_TRUE(run.Send("key Escape\n"));
    EXPECT_EQ(run.Finish(), 0);
    EXPECT_EQ(Names(work / "root"),
              (std::vector<std::string>{"Camglimpse0.jpg", "Camglimpse1.jpg", "Camglimpse2.jpg",
                                        "Camglimpse3.jpg"}));
}

// Started with its standard descriptors closed, the program gives those numbers to nothing it
// opens: a diagnostic at start and one for a bad input line go nowhere, the run goes on and every
// still is kept, and the trace holds nothing but its own lines. (The signal pipe used to take fds
// 1 and 2 and read the first diagnostic back as a close request; with stderr alone closed, the
// diagnostics landed in the trace file.)
TEST_F(HostileRunTest, ClosedStandardDescriptorsAreGivenToNothingTheProgramOpens) {
    const std::vector<std::vector<int>> cases = {{0, 1, 2}, {2}};
    for (const auto& closed : cases) {
        SCOPED_TRACE(::testing::PrintToString(closed));
        fs::remove_all(work / "root");
        fs::create_directory(work / "root");
        fs::remove(work / "trace.jsonl");
        fs::remove(work / "input");
        ProgramRun run(work, {.env = {{"CAMGLIMPSE_PATTERN_FPS", "abc"}}, .closed = closed});
        ASSERT_TRUE(run.Started()) << run.Trace();
        ASSERT_TRUE(run.Send("bogus\n"));
        ASSERT_TRUE(run.WaitForTraced("\"kind\":\"input\"")) << run.Trace();
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(run.Send("key F2\n"));
            ASSERT_TRUE(run.WaitUntil([&] {
                return fs::exists(work / "root" / ("Camglimpse" + std::to_string(i) + ".jpg"));
            })) << run.Trace();
        }
        ASSERT_TRUE(run.Send("key Escape\n"));
        EXPECT_EQ(run.Finish(), 0);
        EXPECT_EQ(Names(work / "root").size(), 3u);
        std::istringstream trace(run.Trace());
        for (std::string line; std::getline(trace, line);)
            EXPECT_EQ(line.rfind("{\"event\":", 0), 0u) << line;
    }
}

// A settings file written for another machine: every value the program does not take is said
// once, as it starts, whether or not the part that reads it is used (no camera driver V4L2
// here), and the run goes on with the defaults.
TEST_F(HostileRunTest, EveryBadSettingIsSaidOnceAtStartUpWhateverIsUsed) {
    const std::map<std::string, std::string> bad = {
        {"CAMGLIMPSE_V4L2_MAX_SIZE", "huge"},
        {"CAMGLIMPSE_SHUTTER", "loud"},
        {"CAMGLIMPSE_DPI", "-96"},
        {"CAMGLIMPSE_PATTERN_SIZE", "640x480x3"},
    };
    ProgramRun run(work, {.env = bad});
    ASSERT_TRUE(run.Started()) << run.Trace();
    const std::string atStart = run.Stderr();
    ASSERT_TRUE(run.Send("key F2\n"));
    ASSERT_TRUE(run.WaitUntil([&] { return fs::exists(work / "root" / "Camglimpse0.jpg"); }))
        << run.Trace();
    ASSERT_TRUE(run.Send("key Escape\n"));
    EXPECT_EQ(run.Finish(), 0);
    const std::string err = run.Stderr();
    for (const auto& [name, value] : bad) {
        const std::string line = "ignoring " + name + "=\"" + value + "\"";
        EXPECT_NE(atStart.find(line), std::string::npos) << atStart;
        EXPECT_EQ(Count(err, line), 1u) << err;
    }
    EXPECT_EQ(Count(err, "\n"), bad.size()) << "nothing else: " << err;
}

// A setting crafted to reorder or hide what the terminal shows (a right-to-left override, a line
// separator, a zero-width space) is said with those characters escaped, on stderr and in the trace.
TEST_F(HostileRunTest, CharactersThatMoveOrHideTextAreEscapedInDiagnostics) {
    const struct {
        const char* name;
        std::string value, shown, traced;
    } cases[] = {
        {"CAMGLIMPSE_PATTERN_FPS",
         "30\xE2\x80\xAE"
         "0",
         "30\\u{202E}0", "30\\u202e0"},
        {"CAMGLIMPSE_SHUTTER", "on\xE2\x80\xA8off", "on\\u{2028}off", "on\\u2028off"},
        {"CAMGLIMPSE_DPI",
         "9\xE2\x80\x8B"
         "6",
         "9\\u{200B}6", "9\\u200b6"},
    };
    Launch how;
    for (const auto& c : cases) how.env[c.name] = c.value;
    ProgramRun run(work, how);
    ASSERT_TRUE(run.Started()) << run.Trace();
    ASSERT_TRUE(run.Send("key Escape\n"));
    EXPECT_EQ(run.Finish(), 0);
    const std::string err = run.Stderr(), trace = run.Trace();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(err.find(std::string("ignoring ") + c.name + "=\"" + c.shown + "\""),
                  std::string::npos)
            << err;
        EXPECT_NE(trace.find(std::string(c.name) + "=\\\"" + c.traced + "\\\""), std::string::npos)
            << trace;
    }
    for (const char* raw : {"\xE2\x80\xAE", "\xE2\x80\xA8", "\xE2\x80\x8B"}) {
        EXPECT_EQ(err.find(raw), std::string::npos) << err;
        EXPECT_EQ(trace.find(raw), std::string::npos) << trace;
    }
}

// The terminal closed under a run (SIGHUP) ends it as an orderly close: every still asked for
// is kept and the status is 0.
TEST_F(HostileRunTest, ClosingTheTerminalKeepsEveryStillAskedFor) {
    ProgramRun run(work, {});
    ASSERT_TRUE(run.Started()) << run.Trace();
    ASSERT_TRUE(run.Send(Stills(10)));
    ASSERT_TRUE(run.WaitForTraced(kCapture, 10)) << run.Trace();
    run.Signal(SIGHUP);
    EXPECT_EQ(run.Finish(), 0) << run.Stderr();
    const auto names = Names(work / "root");
    EXPECT_EQ(names.size(), 10u) << run.Stderr();
    for (const auto& n : names) EXPECT_TRUE(IsCompleteJpeg(ReadFile(work / "root" / n))) << n;
}

// A signal while the start-up box is up (no camera) ends the program, as at any other time: the
// box goes, then the dialog it held back, and the status is 0 (the signal used to close the box
// alone, and the program ran on).
TEST_F(HostileRunTest, ASignalDuringTheStartUpBoxEndsTheProgram) {
    ProgramRun run(work, {.env = {{"CAMGLIMPSE_CAMERAS", "none"}}});
    ASSERT_TRUE(run.WaitForTraced("\"class\":\"#MessageBox\"")) << run.Trace();
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Finish(), 0) << run.Trace();
    const std::string trace = run.Trace();
    // Where the trace says the window of `what` (its class, its text) was destroyed.
    const auto destroyed = [&](const std::string& what) {
        for (auto at = trace.find("{\"event\":\"destroy\""); at != std::string::npos;
             at = trace.find("{\"event\":\"destroy\"", at + 1))
            if (trace.substr(at, trace.find('\n', at) - at).find(what) != std::string::npos)
                return at;
        return std::string::npos;
    };
    const auto boxGone = destroyed("\"class\":\"#MessageBox\"");
    const auto dialogGone = destroyed("\"text\":\"Camera Preview\"");
    ASSERT_NE(boxGone, std::string::npos) << trace;
    ASSERT_NE(dialogGone, std::string::npos) << trace;
    EXPECT_LT(boxGone, dialogGone) << "the dialog after the box";
}

// The root folder is moved away and a link put in its place while the program runs: the stills
// after it fail with their line, and nothing is written through the link or into the moved folder.
TEST_F(HostileRunTest, ARootSwappedForALinkGetsNoStillAndNothingLandsElsewhere) {
    ProgramRun run(work, {});
    ASSERT_TRUE(run.Started()) << run.Trace();
    ASSERT_TRUE(run.Send("key F2\n"));
    ASSERT_TRUE(run.WaitUntil([&] { return fs::exists(work / "root" / "Camglimpse0.jpg"); }));
    fs::rename(work / "root", work / "root.old");
    fs::create_directory(work / "elsewhere");
    fs::create_directory_symlink(work / "elsewhere", work / "root");
    ASSERT_TRUE(run.Send("key F2\nkey F2\n"));
    ASSERT_TRUE(run.WaitForTraced(kCapture, 3)) << run.Trace();
    ASSERT_TRUE(run.Send("key Escape\n"));
    EXPECT_EQ(run.Finish(), 0);
    EXPECT_EQ(Names(work / "elsewhere"), std::vector<std::string>{});
    EXPECT_EQ(Names(work / "root.old"), std::vector<std::string>{"Camglimpse0.jpg"});
    const std::string err = run.Stderr();
    EXPECT_EQ(err,
              "camglimpse: still \\Camglimpse1.jpg was not written: the root folder was moved or "
              "replaced\ncamglimpse: and 1 more still was not written: the root folder was moved "
              "or replaced\n");
}

// A root that looks private by its mode bits but whose access control list lets another user or
// group write in it is refused: nothing is written there. An entry the mask holds back, or one
// that only new files inherit (and a still, made private, does not let through), is no reason.
TEST_F(HostileRunTest, ARootOthersMayWriteInThroughItsAccessControlListIsRefused) {
    if (std::system("command -v setfacl >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "setfacl (Debian's acl) is not installed";
    const struct {
        const char* entries;
        bool refused;
    } cases[] = {
        {"u:65534:rwx", true},
        {"g:65534:rwx", true},
        {"u:65534:rwx,m::r-x", false},
        {"d:u:65534:rwx", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entries);
        fs::remove_all(work / "root");
        fs::create_directory(work / "root");
        ::chmod((work / "root").c_str(), 0700);
        fs::remove(work / "trace.jsonl");
        fs::remove(work / "input");
        const std::string set =
            std::string("setfacl -m ") + c.entries + " '" + (work / "root").string() + "' 2>&1";
        if (std::system(set.c_str()) != 0)
            GTEST_SKIP() << "the file system of " << work << " keeps no access control lists";
        ProgramRun run(work, {});
        ASSERT_TRUE(run.Started()) << run.Trace();
        ASSERT_TRUE(run.Send("key F2\n"));
        if (!c.refused) {
            ASSERT_TRUE(run.WaitForTraced("\"event\":\"still-written\"")) << run.Stderr();
        }
        ASSERT_TRUE(run.Send("key Escape\n"));
        EXPECT_EQ(run.Finish(), 0);
        const std::string err = run.Stderr();
        EXPECT_EQ(err.find("cannot be used: other users may write in it") != std::string::npos,
                  c.refused)
            << err;
        EXPECT_EQ(Names(work / "root").size(), c.refused ? 0u : 1u);
    }
}

// A root that cannot be made is refused with the reason the host gave for making it, not the
// "No such file or directory" of opening it afterwards; nothing is made and no still is written.
TEST_F(HostileRunTest, ARootThatCannotBeMadeIsRefusedWithTheReasonItCouldNotBe) {
    // Root passes permission checks whatever the mode: without that power, it meets them as
    // its owner does.
    const std::vector<std::string> asOwner =
        ::geteuid() == 0
            ? std::vector<std::string>{"setpriv", "--bounding-set=-dac_override,-dac_read_search"}
            : std::vector<std::string>{};
    struct Case {
        const char* what;
        Launch how;
        std::string reason;
    };
    fs::create_directory(work / "locked");
    fs::create_directory(work / "ro");
    std::vector<Case> cases = {
        {"in a folder we may not write in",
         {.env = {{"CAMGLIMPSE_ROOT", (work / "locked" / "root").string()}}, .prefix = asOwner},
         "the root folder \"" + (work / "locked" / "root").string() +
             "\" cannot be used: it cannot be made: Permission denied"},
    };
    if (CanUnshare())
        cases.push_back(
            {"on a read-only file system",
             {.env = {{"CAMGLIMPSE_ROOT", (work / "ro" / "sub" / "root").string()},
                      {"CG_RO", (work / "ro").string()}},
              .namespaced = "mount -t tmpfs -o ro tmpfs \"$CG_RO\" || exit 99; exec \"$@\""},
             "cannot be used: the folder \"" + (work / "ro" / "sub").string() +
                 "\" on its way cannot be made: Read-only file system"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::chmod((work / "locked").c_str(), 0555);
        fs::remove(work / "trace.jsonl");
        fs::remove(work / "input");
        ProgramRun run(work, c.how);
        ASSERT_TRUE(run.Started()) << run.Trace() << run.Stderr();
        ASSERT_TRUE(run.Send("key F2\nkey Escape\n"));
        EXPECT_EQ(run.Finish(), 0);
        const std::string err = run.Stderr();
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
        EXPECT_EQ(err.find("No such file"), std::string::npos) << err;
        ::chmod((work / "locked").c_str(), 0755);
    }
    EXPECT_EQ(Names(work / "locked"), std::vector<std::string>{}) << "nothing made";
}

// Where the kernel is not told of every change in the root folder, each name is asked of the
// folder: a still deleted behind the program's back frees its number for the next Capture, and
// how the names are asked is said once at start. On FUSE (bindfs here, as for NFS, CIFS or 9p
// written by another machine) the deletion is made in the folder behind the mount, which
// inotify never reports; without inotify (its limit set to nothing in a user namespace of the
// run's own) captures in a large folder are slower, and that is said.
TEST_F(HostileRunTest, ARootWhoseChangesTheKernelMayNotSeeIsAskedNameByName) {
    if (!CanUnshare()) GTEST_SKIP() << "no mount namespace can be had here";
    const bool haveBindfs = std::system("command -v bindfs >/dev/null 2>&1") == 0;
    struct Case {
        const char* what;
        Launch how;
        std::string said;
    };
    std::vector<Case> cases = {
        {"without inotify",
         {.namespaced = "echo 0 >/proc/sys/user/max_inotify_instances || exit 99; exec \"$@\"",
          .ownUsers = true},
         "the root folder's changes cannot be followed (inotify: "},
    };
    if (haveBindfs)
        cases.push_back(
            {"on FUSE",
             {.env = {{"CG_BACK", (work / "back").string()}, {"CG_ROOT", (work / "root").string()}},
              // Without FUSE's caches, which let a deleted name be seen for a second more.
              .namespaced = "bindfs -o entry_timeout=0,attr_timeout=0,negative_timeout=0 "
                            "\"$CG_BACK\" \"$CG_ROOT\" || exit 99; \"$@\"; code=$?; "
                            "umount \"$CG_ROOT\"; exit $code"},
             "the root folder is on fuse"});
    else
        std::cout << "bindfs (Debian's bindfs) is not installed: the FUSE case is left out\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(work / "root");
        fs::remove_all(work / "back");
        fs::create_directory(work / "root");
        fs::create_directory(work / "back");
        // The folder the stills are in, as seen from outside the run.
        const fs::path seen = c.how.env.count("CG_BACK") ? work / "back" : work / "root";
        for (int i = 0; i < 5; ++i)
            std::ofstream(seen / ("Camglimpse" + std::to_string(i) + ".jpg")) << "taken";
        fs::remove(work / "trace.jsonl");
        fs::remove(work / "input");
        ProgramRun run(work, c.how);
        ASSERT_TRUE(run.Started()) << run.Trace() << run.Stderr();
        ASSERT_TRUE(run.Send("key F2\n"));
        ASSERT_TRUE(run.WaitForTraced("\"name\":\"\\\\Camglimpse5.jpg\"")) << run.Trace();
        fs::remove(seen / "Camglimpse2.jpg");
        ASSERT_TRUE(run.Send("key F2\n"));
        ASSERT_TRUE(run.WaitForTraced("\"event\":\"still-written\"", 2)) << run.Trace();
        ASSERT_TRUE(run.Send("key Escape\n"));
        EXPECT_EQ(run.Finish(), 0) << run.Stderr();
        EXPECT_NE(run.Trace().find("\"name\":\"\\\\Camglimpse2.jpg\""), std::string::npos)
            << "the number freed is taken again: " << run.Trace();
        EXPECT_TRUE(IsCompleteJpeg(ReadFile(seen / "Camglimpse2.jpg")));
        const std::string err = run.Stderr();
        EXPECT_EQ(Count(err, c.said), 1u) << err;
        EXPECT_NE(err.find("slower in a folder of many stills"), std::string::npos) << err;
    }
}

// Start-up clears what a killed run of ours left, and only that: other programs' temporary
// files stay, whatever they look like.
TEST_F(HostileRunTest, OtherProgramsTemporaryFilesAreLeftAlone) {
    const std::vector<std::string> foreign = {".holiday.png.CCCCCC.tmp", ".x.y.tmp",
                                              ".Camglimpse3.jpg.a1B2c3.tmp"};
    for (const auto& n : foreign) std::ofstream(work / "root" / n) << "not ours";
    std::ofstream(work / "root" / platform::files::TemporaryName("Camglimpse7.jpg", "a1B2c3"))
        << "half a still of a killed run";
    ProgramRun run(work, {});
    ASSERT_TRUE(run.Started()) << run.Trace();
    ASSERT_TRUE(run.Send("key Escape\n"));
    EXPECT_EQ(run.Finish(), 0);
    std::vector<std::string> expected = foreign;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(work / "root"), expected);
}

// Without HOME the stills go to the account's own home, from the password database, never to a
// folder in /tmp that anyone could have made first. The home is a scratch folder mounted over
// the account's, in a mount namespace of the run's own.
TEST_F(HostileRunTest, WithoutHomeStillsGoToTheAccountsHome) {
    if (!CanUnshare()) GTEST_SKIP() << "no mount namespace can be had here";
    const passwd* pw = ::getpwuid(0);  // the run's user inside its namespace
    ASSERT_NE(pw, nullptr);
    fs::create_directory(work / "home");
    ProgramRun run(work,
                   {.env = {{"CG_HOME", (work / "home").string()}, {"CG_PW_HOME", pw->pw_dir}},
                    .unset = {"HOME", "CAMGLIMPSE_ROOT", "XDG_CONFIG_HOME"},
                    .namespaced = "mount --bind \"$CG_HOME\" \"$CG_PW_HOME\" && exec \"$@\""});
    ASSERT_TRUE(run.Started()) << run.Trace() << run.Stderr();
    ASSERT_TRUE(run.Send("key F2\n"));
    ASSERT_TRUE(run.WaitForTraced("\"event\":\"still-written\"")) << run.Stderr();
    ASSERT_TRUE(run.Send("key Escape\n"));
    EXPECT_EQ(run.Finish(), 0) << run.Stderr();
    EXPECT_EQ(Names(work / "home" / "Pictures" / "Camglimpse"),
              std::vector<std::string>{"Camglimpse0.jpg"});
}

// A 1 MB disk filled by a burst: every still is either complete on disk or said lost by the
// name it was to have, never one that is on disk.
TEST_F(HostileRunTest, AFullDiskSaysTheStillsItLostByTheirOwnNames) {
    if (!CanUnshare()) GTEST_SKIP() << "no mount namespace can be had here";
    constexpr int kTaps = 60;
    fs::create_directory(work / "out");
    ProgramRun run(
        work, {.env = {{"CG_ROOT", (work / "root").string()},
                       {"CG_OUT", (work / "out").string()},
                       {"CAMGLIMPSE_PATTERN_SIZE", "1280x720"}},
               .namespaced = "mount -t tmpfs -o size=1m,mode=0700 tmpfs \"$CG_ROOT\" || exit 99; "
                             "\"$@\"; code=$?; cp -a \"$CG_ROOT\"/. \"$CG_OUT\"/; exit $code"});
    ASSERT_TRUE(run.Started()) << run.Trace() << run.Stderr();
    ASSERT_TRUE(run.Send(Stills(kTaps)));
    ASSERT_TRUE(run.WaitForTraced(kCapture, kTaps)) << run.Trace();
    ASSERT_TRUE(run.Send("key Escape\n"));
    EXPECT_EQ(run.Finish(), 0) << run.Stderr();

    const auto names = Names(work / "out");
    for (const auto& n : names) EXPECT_TRUE(IsCompleteJpeg(ReadFile(work / "out" / n))) << n;
    // Each run of stills lost is its first one's line, with the name it was to have, and a
    // count of the others.
    const std::string err = run.Stderr();
    const std::string reason = " not written: the disk is full";
    std::size_t lost = 0;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        SCOPED_TRACE(line);
        const std::string first = "camglimpse: still \\", more = "camglimpse: and ";
        const std::string was = " was", were = line.find(" more still ") != std::string::npos
                                                   ? " more still was"
                                                   : " more stills were";
        if (line.find(" not written") == std::string::npos) continue;  // the queue's wait, say
        ASSERT_GE(line.size(), reason.size());
        ASSERT_EQ(line.substr(line.size() - reason.size()), reason);
        std::string head = line.substr(0, line.size() - reason.size());
        if (head.rfind(first, 0) == 0) {
            ++lost;
            ASSERT_EQ(head.substr(head.size() - was.size()), was);
            const std::string name =
                head.substr(first.size(), head.size() - first.size() - was.size());
            EXPECT_EQ(std::count(names.begin(), names.end(), name), 0) << name << " is on disk";
        } else {
            ASSERT_EQ(head.rfind(more, 0), 0u);
            ASSERT_EQ(head.substr(head.size() - were.size()), were);
            lost += std::stoul(head.substr(more.size()));
        }
    }
    EXPECT_GT(lost, 0u) << "the disk filled up";
    EXPECT_GT(names.size(), 0u);
    EXPECT_EQ(names.size() + lost, std::size_t(kTaps)) << err;
}

// How many stills stderr says were not written for `reason`: each run of them is its first one's
// line and then lines that count the others.
std::size_t SaidLost(const std::string& err, const std::string& reason) {
    std::size_t lost = 0;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() < reason.size() || line.substr(line.size() - reason.size()) != reason)
            continue;
        if (line.rfind("camglimpse: still ", 0) == 0)
            ++lost;
        else if (line.rfind("camglimpse: and ", 0) == 0)
            lost += std::stoul(line.substr(std::string("camglimpse: and ").size()));
    }
    return lost;
}

// A burst that fills the disk, and then nothing: the stills lost after the first are counted
// while the program stays open, without waiting for another still, another reason or the end.
TEST_F(HostileRunTest, StillsLostInABurstAreCountedWhileNothingElseHappens) {
    if (!CanUnshare()) GTEST_SKIP() << "no mount namespace can be had here";
    constexpr std::size_t kTaps = 60;
    ProgramRun run(work, {.env = {{"CG_ROOT", (work / "root").string()},
                                  {"CAMGLIMPSE_PATTERN_SIZE", "1280x720"}},
                          .namespaced = "mount -t tmpfs -o size=1m,mode=0700 tmpfs \"$CG_ROOT\" "
                                        "|| exit 99; exec \"$@\""});
    ASSERT_TRUE(run.Started()) << run.Trace() << run.Stderr();
    ASSERT_TRUE(run.Send(Stills(int(kTaps))));
    ASSERT_TRUE(run.WaitForTraced(kCapture, kTaps)) << run.Trace();
    const std::string reason = " not written: the disk is full";
    const auto accounted = [&] {
        return Count(run.Trace(), "\"event\":\"still-written\"") + SaidLost(run.Stderr(), reason);
    };
    EXPECT_TRUE(run.WaitUntil([&] { return accounted() == kTaps; }))
        << accounted() << " of " << kTaps << " accounted for while the program is open:\n"
        << run.Stderr();
    ASSERT_TRUE(run.Send("key Escape\n"));
    EXPECT_EQ(run.Finish(), 0) << run.Stderr();
    EXPECT_GT(SaidLost(run.Stderr(), reason), 1u) << "the disk filled up: " << run.Stderr();
    EXPECT_EQ(accounted(), kTaps) << "nothing counted twice: " << run.Stderr();
}

// A script whose writer ends without a newline: that last line counts, and is not glued to the
// next writer's.
TEST_F(HostileRunTest, AScriptsLastLineWithoutNewlineCounts) {
    ProgramRun run(work, {});
    ASSERT_TRUE(run.Started()) << run.Trace();
    ASSERT_TRUE(run.Send("key F2"));
    ASSERT_TRUE(run.WaitForTraced(kCapture, 1)) << run.Trace();
    ASSERT_TRUE(run.Send("key F2\n"));
    ASSERT_TRUE(run.WaitForTraced(kCapture, 2)) << run.Trace();
    ASSERT_TRUE(run.Send("key Escape"));
    EXPECT_EQ(run.Finish(), 0);
    EXPECT_EQ(Names(work / "root"),
              (std::vector<std::string>{"Camglimpse0.jpg", "Camglimpse1.jpg"}));
    EXPECT_EQ(run.Stderr(), "");
}

}  // namespace
