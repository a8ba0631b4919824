// The root folder held for the run, the queries answered from its listing, and new files written
// into it: refused roots, the order of the host calls, and what each failure of them leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "FakeFileIo.h"
#include "ScopedEnv.h"
#include "TestFiles.h"
#include "platform/core/Core.h"
#include "platform/core/DeviceRoot.h"
#include "platform/core/Files.h"
#include "platform/core/FolderListing.h"
#include "platform/core/NameTable.h"
#include "platform/core/NewFile.h"
#include "platform/core/Text.h"
#include "platform/core/Trace.h"
#include "platform/core/UserDirs.h"

namespace {

using testfiles::Names;
using testfiles::ReadFile;

namespace fs = std::filesystem;
using testing_support::FakeFileIo;
using testing_support::ScopedEnv;

// A scratch folder chosen as the root (made by the test, or left for the root to make).
class RootTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/camglimpse-rootfolder-XXXXXX";
        base = ::mkdtemp(tmpl);
        root = base / "root";
    }
    void TearDown() override {
        platform::files::ResetDeviceRoot();
        fs::permissions(base, fs::perms::owner_all);
        fs::remove_all(base);
    }
    void UseRoot(const fs::path& path) {
        setting.reset();  // puts the old value back first
        setting = std::make_unique<ScopedEnv>("CAMGLIMPSE_ROOT", path.c_str());
        platform::files::ResetDeviceRoot();
    }
    fs::path base, root;
    std::unique_ptr<ScopedEnv> setting;
};

// A root another user could change under us is refused at start-up, as is one that is a link
// or whose path cannot work; a path that cannot work makes no folder on its way.
TEST_F(RootTest, RootsOthersCouldChangeOrThatCannotWorkAreRefused) {
    struct Case {
        const char* what;
        std::function<fs::path(const fs::path&)> make;  // the root to choose, in a fresh folder
        const char* reason;                             // empty: accepted
    } cases[] = {
        {"a folder of ours", [](const fs::path& b) { return b / "ok"; }, ""},
        {"open to everyone",
         [](const fs::path& b) {
             fs::create_directory(b / "open");
             ::chmod((b / "open").c_str(), 0777);
             return b / "open";
         },
         "other users may write in it"},
        {"a link to a folder",
         [](const fs::path& b) {
             fs::create_directory(b / "real");
             fs::create_directory_symlink(b / "real", b / "link");
             return b / "link";
         },
         "it is a symbolic link"},
        {"another user's",
         [](const fs::path& b) {
             fs::create_directory(b / "theirs");
             ::chmod((b / "theirs").c_str(), 0755);
             if (::geteuid() != 0 || ::chown((b / "theirs").c_str(), 65534, 65534) != 0)
                 return fs::path();  // only root can make a folder another user owns
             return b / "theirs";
         },
         "it belongs to another user"},
        {"a path too long for the host",
         [](const fs::path& b) {
             fs::path p = b;
             for (int i = 0; i < 2500; ++i) p /= "a";
             return p;
         },
         "File name too long"},
        {"a path that goes up", [](const fs::path& b) { return b / "x" / ".." / "y"; },
         "goes up a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path scratch = base / "scratch";
        fs::create_directory(scratch);
        const fs::path chosen = c.make(scratch);
        if (chosen.empty()) continue;
        UseRoot(chosen);
        ::testing::internal::CaptureStderr();
        const bool usable = platform::files::CheckDeviceRoot();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(usable, std::string(c.reason).empty()) << err;
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
        if (std::string(c.what) == "a path too long for the host" ||
            std::string(c.what) == "a path that goes up") {
            EXPECT_EQ(Names(scratch), std::vector<std::string>{}) << "no folder made on its way";
        }
        if (!usable) {
            EXPECT_EQ(GetFileAttributes(u"\\"), INVALID_FILE_ATTRIBUTES);
            const auto r = platform::files::WriteNewFile(u"\\Camglimpse0.jpg", "x", 1);
            EXPECT_TRUE(FAILED(r.hr));
        }
        platform::files::ResetDeviceRoot();
        ::chmod(scratch.c_str(), 0700);
        fs::remove_all(scratch);
    }
}

// Once the run has its root, a change of the path cannot send a still elsewhere: a root moved,
// deleted or swapped for a link gets no more files, and nothing lands anywhere else.
TEST_F(RootTest, AHeldRootMovedDeletedOrSwappedGetsNothingAndNothingLandsElsewhere) {
    struct Case {
        const char* what;
        void (*change)(const fs::path& root, const fs::path& base);
        const char* why;
    } cases[] = {
        {"moved", [](const fs::path& r, const fs::path& b) { fs::rename(r, b / "moved"); },
         "the root folder was moved or replaced"},
        {"swapped for a link",
         [](const fs::path& r, const fs::path& b) {
             fs::rename(r, b / "moved");
             fs::create_directory(b / "elsewhere");
             fs::create_directory_symlink(b / "elsewhere", r);
         },
         "the root folder was moved or replaced"},
        {"deleted", [](const fs::path& r, const fs::path&) { fs::remove_all(r); },
         "the root folder was deleted"},
        {"deleted and made again",
         [](const fs::path& r, const fs::path&) {
             fs::remove_all(r);
             fs::create_directory(r);
         },
         "the root folder was deleted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directory(root);
        UseRoot(root);
        ASSERT_TRUE(platform::files::CheckDeviceRoot());
        ASSERT_EQ(platform::files::WriteNewFile(u"\\Camglimpse0.jpg", "x", 1).hr, S_OK);
        c.change(root, base);
        const auto r = platform::files::WriteNewFile(u"\\Camglimpse1.jpg", "y", 1);
        EXPECT_EQ(r.hr, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
        EXPECT_EQ(r.why, c.why);
        std::vector<std::string> everything;
        for (const auto& e : fs::recursive_directory_iterator(base))
            everything.push_back(fs::relative(e.path(), base).string());
        EXPECT_EQ(std::count_if(everything.begin(), everything.end(),
                                [](const std::string& p) {
                                    return p.find("Camglimpse1") != std::string::npos;
                                }),
                  0);
        platform::files::ResetDeviceRoot();
        for (const char* n : {"root", "moved", "elsewhere"}) fs::remove_all(base / n);
    }
}

// The queries answer from the folder's listing once it is read: at once for changes made
// before them, and, inside one batch, from the folder as it was at the batch's first query.
TEST_F(RootTest, QueriesSeeEveryEarlierChangeAndABatchSeesTheFolderAsItWasAtItsStart) {
    fs::create_directory(root);
    for (int i = 0; i < 500; ++i) std::ofstream(root / ("Camglimpse" + std::to_string(i) + ".jpg"));
    UseRoot(root);
    ASSERT_TRUE(platform::files::CheckDeviceRoot());
    for (int tries = 0; !platform::files::RootListingComplete() && tries < 10000; ++tries)
        ::usleep(1000);
    ASSERT_TRUE(platform::files::RootListingComplete());

    EXPECT_EQ(GetFileAttributes(u"\\Camglimpse499.jpg"), FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(GetFileAttributes(u"\\Camglimpse500.jpg"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    std::ofstream(root / "Camglimpse500.jpg");
    fs::remove(root / "Camglimpse7.jpg");
    ::chmod((root / "Camglimpse8.jpg").c_str(), 0444);
    fs::create_directory(root / "Camglimpse501.jpg");
    EXPECT_EQ(GetFileAttributes(u"\\Camglimpse500.jpg"), FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(GetFileAttributes(u"\\Camglimpse7.jpg"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributes(u"\\Camglimpse8.jpg"), FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(GetFileAttributes(u"\\Camglimpse501.jpg"), FILE_ATTRIBUTE_DIRECTORY);
    {
        platform::files::QueryBatch batch;
        EXPECT_EQ(GetFileAttributes(u"\\Camglimpse502.jpg"), INVALID_FILE_ATTRIBUTES);
        std::ofstream(root / "Camglimpse502.jpg");
        EXPECT_EQ(GetFileAttributes(u"\\Camglimpse502.jpg"), INVALID_FILE_ATTRIBUTES)
            << "within one batch the folder is looked at once";
        {
            platform::files::QueryBatch inner;
            EXPECT_EQ(GetFileAttributes(u"\\Camglimpse502.jpg"), FILE_ATTRIBUTE_ARCHIVE);
        }
        fs::remove(root / "Camglimpse502.jpg");
        EXPECT_EQ(GetFileAttributes(u"\\Camglimpse502.jpg"), INVALID_FILE_ATTRIBUTES)
            << "after an inner batch the outer one looks again";
    }
    std::ofstream(root / "Camglimpse502.jpg");
    EXPECT_EQ(GetFileAttributes(u"\\Camglimpse502.jpg"), FILE_ATTRIBUTE_ARCHIVE);
}

// More changes between two queries than the kernel's queue of notifications holds: the queue
// overflows and the changes past it are lost. The listing reads the folder again, and every
// answer, while it does and after, is the folder's own; the changes after that are followed.
TEST_F(RootTest, AfterLostNotificationsEveryAnswerIsTheFolders) {
    // The queue's length for a new inotify instance.
    long queued = 0;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
    if (queued <= 0 || queued > 200000)
        GTEST_SKIP() << "the notification queue holds " << queued << " events";
    fs::create_directory(root);
    for (int i = 0; i < 50; ++i) std::ofstream(root / ("Camglimpse" + std::to_string(i) + ".jpg"));
    UseRoot(root);
    ASSERT_TRUE(platform::files::CheckDeviceRoot());
    for (int tries = 0; !platform::files::RootListingComplete() && tries < 10000; ++tries)
        ::usleep(1000);
    ASSERT_TRUE(platform::files::RootListingComplete());
    EXPECT_EQ(GetFileAttributes(u"\\Camglimpse49.jpg"), FILE_ATTRIBUTE_ARCHIVE);

    // The queue fills with the creation of other files; what comes after them is lost.
    const long fillers = queued + 16;
    for (long i = 0; i < fillers; ++i) {
        const int fd = ::open((root / ("f" + std::to_string(i))).c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    std::ofstream(root / "Camglimpse50.jpg");
    fs::remove(root / "Camglimpse7.jpg");
    ::chmod((root / "Camglimpse8.jpg").c_str(), 0444);
    fs::create_directory(root / "Camglimpse51.jpg");
    auto exact = [&] {
        EXPECT_EQ(GetFileAttributes(u"\\Camglimpse50.jpg"), FILE_ATTRIBUTE_ARCHIVE);
        EXPECT_EQ(GetFileAttributes(u"\\Camglimpse7.jpg"), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetFileAttributes(u"\\Camglimpse8.jpg"), FILE_ATTRIBUTE_READONLY);
        EXPECT_EQ(GetFileAttributes(u"\\Camglimpse51.jpg"), FILE_ATTRIBUTE_DIRECTORY);
        EXPECT_EQ(GetFileAttributes(u"\\Camglimpse52.jpg"), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetFileAttributes(u"\\Camglimpse6.jpg"), FILE_ATTRIBUTE_ARCHIVE);
        const std::u16string last = u"\\f" + platform::Utf8ToUtf16(std::to_string(fillers - 1));
        EXPECT_EQ(GetFileAttributes(last.c_str()), FILE_ATTRIBUTE_ARCHIVE);
    };
    {
        SCOPED_TRACE("at once");
        exact();
    }
    for (int tries = 0; !platform::files::RootListingComplete() && tries < 10000; ++tries)
        ::usleep(1000);
    ASSERT_TRUE(platform::files::RootListingComplete()) << "the folder was read again";
    {
        SCOPED_TRACE("from the listing read again");
        exact();
    }
    fs::remove(root / "Camglimpse50.jpg");
    std::ofstream(root / "Camglimpse52.jpg");
    EXPECT_EQ(GetFileAttributes(u"\\Camglimpse50.jpg"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributes(u"\\Camglimpse52.jpg"), FILE_ATTRIBUTE_ARCHIVE);
}

// The flat name table against an ordinary map, through growth, removals, long names and names
// that end in numbers: series kept by number, and names that are not theirs (a leading zero, a
// number past what a series keeps, a number in the middle, a number alone).
TEST(NameTableTest, AgreesWithAMapThroughGrowthAndRemovals) {
    platform::files::NameTable table;
    std::map<std::string, std::uint32_t> reference;
    std::mt19937 rng(7);
    auto name = [&](int i) {
        char buf[32];
        switch (i % 10) {
            case 0:
                return "a-name-longer-than-forty-bytes-which-lives-elsewhere-" + std::to_string(i) +
                       ".jpg";
            case 1:
                std::snprintf(buf, sizeof buf, "IMG_%04d.JPG", i);
                return std::string(buf);
            case 2:
                return "far" + std::to_string(std::int64_t(i) * 1000003) + ".jpg";
            case 3:
                return "v" + std::to_string(i) + "-x.jpg";
            case 4:
                return std::to_string(i);
            default:
                return "Camglimpse" + std::to_string(i) + ".jpg";
        }
    };
    for (int step = 0; step < 40000; ++step) {
        const int i = int(rng() % 3000);
        if (rng() % 3 == 0) {
            table.Erase(name(i));
            reference.erase(name(i));
        } else {
            table.Set(name(i), std::uint32_t(step));
            reference[name(i)] = std::uint32_t(step);
        }
    }
    EXPECT_EQ(table.size(), reference.size());
    for (int i = 0; i < 3000; ++i) {
        const std::uint32_t* v = table.Find(name(i));
        const auto it = reference.find(name(i));
        ASSERT_EQ(v != nullptr, it != reference.end()) << name(i);
        if (v) {
            EXPECT_EQ(*v, it->second) << name(i);
        }
    }
    EXPECT_EQ(table.Find(""), nullptr);

    // Handed over whole, as the listing's builder hands its table over: each table answers from
    // its own names, whatever the other looked up last.
    {
        platform::files::NameTable taken;
        std::swap(table, taken);
        for (int i = 0; i < 3000; ++i) {
            const std::uint32_t* v = taken.Find(name(i));
            ASSERT_EQ(v != nullptr, reference.count(name(i)) == 1) << name(i);
        }
    }
    for (int i = 0; i < 3000; ++i) EXPECT_EQ(table.Find(name(i)), nullptr) << name(i);
}

// A file is written, flushed, put in place without replacing and its folder flushed, in that
// order; a taken name moves it on to the next number.
TEST_F(RootTest, ANewFileIsWrittenFlushedPutInPlaceAndItsFolderFlushed) {
    fs::create_directory(root);
    std::ofstream(root / "Camglimpse0.jpg") << "kept";
    UseRoot(root);
    FakeFileIo disk;
    const auto r = platform::files::WriteNewFile(u"\\Camglimpse0.jpg", "still", 5);
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.name, u"\\Camglimpse1.jpg");
    EXPECT_EQ(r.warning, "");
    EXPECT_EQ(disk.Calls(), (std::vector<std::string>{"open", "write", "fsync-file",
                                                      "rename-noreplace", "fsync-folder"}));
    EXPECT_EQ(Names(root), (std::vector<std::string>{"Camglimpse0.jpg", "Camglimpse1.jpg"}));
    EXPECT_EQ(ReadFile(root / "Camglimpse0.jpg"), "kept");
    EXPECT_EQ(ReadFile(root / "Camglimpse1.jpg"), "still");
}

// Each host call failing as a disk or file system can: what is said, what the caller gets, and
// that nothing but the finished file is ever left.
TEST_F(RootTest, EachFailingCallIsSaidTrulyAndLeavesNothingButAFinishedFile) {
    using Call = FakeFileIo::Call;
    struct Case {
        const char* what;
        std::vector<std::pair<Call, int>> failures;
        HRESULT hr;
        const char* why;      // on failure
        const char* warning;  // on success
        std::vector<std::string> calls;
    } cases[] = {
        {"a full disk",
         {{Call::Write, ENOSPC}},
         HRESULT_FROM_WIN32(ERROR_DISK_FULL),
         "the disk is full",
         "",
         {"open", "write", "unlink"}},
        {"a file system that cannot",
         {{Call::Write, EOPNOTSUPP}},
         HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED),
         "operation not supported",
         "",
         {"open", "write", "unlink"}},
        {"a failing flush of the file",
         {{Call::FsyncFile, EIO}},
         HRESULT_FROM_WIN32(ERROR_GEN_FAILURE),
         "input/output error",
         "",
         {"open", "write", "fsync-file", "unlink"}},
        {"a failing flush of the folder: the file is there",
         {{Call::FsyncFolder, EIO}},
         S_OK,
         "",
         "its folder could not be flushed to disk (input/output error): a power loss now could "
         "lose it",
         {"open", "write", "fsync-file", "rename-noreplace", "fsync-folder"}},
        {"a folder that cannot be flushed at all",
         {{Call::FsyncFolder, EINVAL}},
         S_OK,
         "",
         "",
         {"open", "write", "fsync-file", "rename-noreplace", "fsync-folder"}},
        {"no rename without replacing: a link instead",
         {{Call::RenameNoReplace, EINVAL}},
         S_OK,
         "",
         "",
         {"open", "write", "fsync-file", "rename-noreplace", "link", "unlink", "fsync-folder"}},
        {"nor links: the name claimed, then renamed over",
         {{Call::RenameNoReplace, EINVAL}, {Call::Link, EPERM}},
         S_OK,
         "",
         "",
         {"open", "write", "fsync-file", "rename-noreplace", "link", "open", "rename",
          "fsync-folder"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directory(root);
        std::ofstream(root / "Camglimpse0.jpg") << "kept";
        UseRoot(root);
        {
            FakeFileIo disk;
            for (const auto& [call, err] : c.failures)
                if (err) disk.Fail(call, err);
            const auto r = platform::files::WriteNewFile(u"\\Camglimpse0.jpg", "still", 5);
            EXPECT_EQ(r.hr, c.hr);
            EXPECT_EQ(r.name, u"\\Camglimpse1.jpg") << "the name it has, or was to have";
            EXPECT_EQ(r.why, c.why);
            EXPECT_EQ(r.warning, c.warning);
            EXPECT_EQ(disk.Calls(), c.calls);
        }
        EXPECT_EQ(ReadFile(root / "Camglimpse0.jpg"), "kept");
        if (SUCCEEDED(c.hr)) {
            EXPECT_EQ(Names(root),
                      (std::vector<std::string>{"Camglimpse0.jpg", "Camglimpse1.jpg"}));
            EXPECT_EQ(ReadFile(root / "Camglimpse1.jpg"), "still");
        } else {
            EXPECT_EQ(Names(root), std::vector<std::string>{"Camglimpse0.jpg"});
        }
        platform::files::ResetDeviceRoot();
        fs::remove_all(root);
    }
}

// With the fallbacks too a file never replaces one that appears under its name meanwhile.
TEST_F(RootTest, TheFallbacksNeverReplaceANameTakenMeanwhile) {
    using Call = FakeFileIo::Call;
    for (bool links : {true, false}) {
        SCOPED_TRACE(links ? "link" : "claim");
        fs::create_directory(root);
        UseRoot(root);
        {
            // Another writer takes Camglimpse0.jpg between our choice of it and our rename.
            struct Racer final : FakeFileIo {
                fs::path taken;
                int RenameAt2(int dirfd, const char* from, const char* to,
                              unsigned flags) override {
                    if (!taken.empty()) std::ofstream(taken) << "theirs", taken.clear();
                    return FakeFileIo::RenameAt2(dirfd, from, to, flags);
                }
            } disk;
            disk.taken = root / "Camglimpse0.jpg";
            disk.Fail(Call::RenameNoReplace, EINVAL, 0);
            if (!links) disk.Fail(Call::Link, EOPNOTSUPP, 0);
            const auto r = platform::files::WriteNewFile(u"\\Camglimpse0.jpg", "ours", 4);
            EXPECT_EQ(r.hr, S_OK);
            EXPECT_EQ(r.name, u"\\Camglimpse1.jpg");
        }
        EXPECT_EQ(ReadFile(root / "Camglimpse0.jpg"), "theirs");
        EXPECT_EQ(ReadFile(root / "Camglimpse1.jpg"), "ours");
        EXPECT_EQ(Names(root), (std::vector<std::string>{"Camglimpse0.jpg", "Camglimpse1.jpg"}));
        platform::files::ResetDeviceRoot();
        fs::remove_all(root);
    }
}

// Without HOME the home is the account's own, as the password database has it.
TEST(HomeFolderTest, WithoutHomeTheAccountsHomeIsUsed) {
    const passwd* pw = ::getpwuid(::geteuid());
    ASSERT_NE(pw, nullptr);
    {
        ScopedEnv noHome("HOME", nullptr);
        EXPECT_EQ(platform::files::HomeFolder(), std::string(pw->pw_dir));
    }
    {
        ScopedEnv relative("HOME", "not/absolute");
        EXPECT_EQ(platform::files::HomeFolder(), std::string(pw->pw_dir));
    }
    ScopedEnv home("HOME", "/home/ann/");
    EXPECT_EQ(platform::files::HomeFolder(), "/home/ann");
}

// What reaches a terminal is text: control characters and bytes that are not UTF-8 are shown
// as their bytes, characters that move or hide text by their code point; everything else stays
// as it came.
TEST(PrintableTest, ControlCharactersAndStrayBytesAreShownEscaped) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain \\Camglimpse0.jpg", "plain \\Camglimpse0.jpg"},
        {"caf\xC3\xA9 \xF0\x9F\x93\xB7", "caf\xC3\xA9 \xF0\x9F\x93\xB7"},
        {"bell\a tab\t", "bell\\x07 tab\\x09"},
        {"del\x7F", "del\\x7F"},
        {"csi \xC2\x9B"
         "2J",
         "csi \\xC2\\x9B2J"},
        {"raw c1 \x9B", "raw c1 \\x9B"},
        {"cut \xE2\x82", "cut \\xE2\\x82"},
        {"overlong \xC0\xAF", "overlong \\xC0\\xAF"},
        {"surrogate \xED\xA0\x80", "surrogate \\xED\\xA0\\x80"},
        {"gpj.\xE2\x80\xAE"
         "exe",
         "gpj.\\u{202E}exe"},                                    // right-to-left override
        {"a\xE2\x80\xA8z\xE2\x80\xA9", "a\\u{2028}z\\u{2029}"},  // line, paragraph
        {"\xE2\x81\xA6x\xE2\x81\xA9", "\\u{2066}x\\u{2069}"},    // isolates
        {"zero\xE2\x80\x8Bwidth\xEF\xBB\xBF", "zero\\u{200B}width\\u{FEFF}"},  // space, BOM
        {"tag \xF3\xA0\x80\x81", "tag \\u{E0001}"},
        {"\xD7\x90\xD7\x91 \xE2\x80\x94 \xE2\x82\xAC",
         "\xD7\x90\xD7\x91 \xE2\x80\x94 \xE2\x82\xAC"},  // Hebrew, dash, euro
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(platform::trace::Printable(in), out) << out;
    EXPECT_EQ(platform::trace::JsonString(std::string_view("a\xC2\x9B\xFF\"")),
              "\"a\\u009b\\ufffd\\\"\"");
    EXPECT_EQ(platform::trace::JsonString(std::string_view("\xE2\x80\xAEx\xF3\xA0\x80\x81")),
              "\"\\u202ex\\udb40\\udc01\"");
}

}  // namespace
