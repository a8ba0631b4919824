// The still-image sink: what it writes, where, under which name, and what it leaves behind when
// writing fails.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

#include "ExifTool.h"
#include "FakeFileIo.h"
#include "Images.h"
#include "MediaTestSupport.h"
#include "TestFiles.h"
#include "platform/com/Testing.h"
#include "platform/core/DeviceRoot.h"
#include "platform/core/NewFile.h"
#include "platform/core/Trace.h"

namespace mediatest {
namespace {

using testfiles::ReadFile;

// Drives the still sink with frames from a push source and checks the files, events, Exif data and
// trace lines that come out. The StillSink fixture connects source and sink in a running graph; a
// test sets a name, pushes frames and stops the graph, and since Stop returns only when the
// pending stills are dealt with, files and events can be checked right after it. Reading events
// also frees their strings, which TearDown checks by counting live strings. Derived fixtures add
// parameters or a trace file, and the last tests turn to the file layer beneath: leftover
// temporary files and the numbering of names.
void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// A copy of one event that outlives its freed parameters. For a written still hr stays S_OK; for a
// failed one it holds the reason.
struct StillEvent {
    LONG code = 0;
    HRESULT hr = S_OK;
    std::u16string path;
};

// A running graph in which a push source feeds the sink's input.
class StillSink : public MediaTest {
protected:
    void SetUp() override {
        MediaTest::SetUp();
        ASSERT_EQ(m_graph.CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        ASSERT_EQ(m_graph.QueryInterface(&m_control), S_OK);
        ASSERT_EQ(m_graph.QueryInterface(&m_events), S_OK);
        ASSERT_EQ(m_sink.CoCreateInstance(CLSID_IMGSinkFilter, nullptr, CLSCTX_ALL), S_OK);
        ASSERT_EQ(m_sink.QueryInterface(&m_file), S_OK);
        ASSERT_EQ(m_sink.QueryInterface(&m_still), S_OK);
        // A plain pointer whose one reference belongs to the fixture; TearDown gives it back by
        // hand.
        m_source = new PushSource(PIN_CATEGORY_STILL, 32, 24);
        ASSERT_EQ(m_graph->AddFilter(m_source, u"Source"), S_OK);
        ASSERT_EQ(m_graph->AddFilter(m_sink, u"Still image filter"), S_OK);
        // Local on purpose: the builder refers to the graph and would otherwise keep its count
        // above zero in TearDown.
        CComPtr<ICaptureGraphBuilder2> builder;
        ASSERT_EQ(
            builder.CoCreateInstance(CLSID_CaptureGraphBuilder, nullptr, CLSCTX_INPROC_SERVER),
            S_OK);
        ASSERT_EQ(builder->SetFiltergraph(m_graph), S_OK);
        ASSERT_EQ(builder->RenderStream(&PIN_CATEGORY_STILL, &MEDIATYPE_Video, m_source->Identity(),
                                        nullptr, m_sink),
                  S_OK);
        ASSERT_EQ(m_control->Run(), S_OK);
        // Taken last, so strings still held from building the graph are part of the baseline and
        // do not look like leaks.
        m_strings = platform::LiveStringCount();
    }
    void TearDown() override {
        // Stopping first finishes any still on its way, before the objects that handle it are
        // released.
        m_control->Stop();
        m_control.Release();
        m_events.Release();
        m_file.Release();
        m_still.Release();
        // The fixture's other interfaces on the graph are gone by now, so a count above zero means
        // something still holds it. The graph goes before the sink and the source because it holds
        // references to both.
        EXPECT_EQ(m_graph.Detach()->Release(), 0u);
        EXPECT_EQ(m_sink.Detach()->Release(), 0u);
        EXPECT_EQ(m_source->Release(), 0u);
        // Events a test never read, as in the Exif test, must have been freed along with the graph
        // for this to match.
        EXPECT_EQ(platform::LiveStringCount(), m_strings) << "every event's string was freed";
        MediaTest::TearDown();
    }

    // The still events queued so far, their strings freed.
    std::vector<StillEvent> StillEvents() {
        std::vector<StillEvent> got;
        LONG code;
        LONG_PTR p1, p2;
        // The zero timeout takes only what is already queued, so the list is complete only after a
        // Stop. Events of other kinds are taken, freed and left out.
        while (m_events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
            if (code == EC_STILL_IMAGE_WRITTEN)
                got.push_back(StillEvent{code, S_OK, reinterpret_cast<BSTR>(p1)});
            // A failure carries its HRESULT in p1 and the path in p2, which may be null and then
            // gives an empty path.
            if (code == EC_STILL_IMAGE_FAILED)
                got.push_back(StillEvent{code, static_cast<HRESULT>(p1),
                                         p2 ? reinterpret_cast<BSTR>(p2) : u""});
            // Comes after the path was copied into the StillEvent, since it frees the string.
            m_events->FreeEventParams(code, p1, p2);
        }
        return got;
    }
    // Sends a still to the sink and waits until it is on disk (or failed): Stop drains.
    void Shoot(std::uint64_t seq) {
        // A failing ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(m_source->Push(seq));
        ASSERT_EQ(m_control->Stop(), S_OK);
        // Running again lets a test shoot several times in a row; the extra start events are
        // skipped by StillEvents.
        ASSERT_EQ(m_control->Run(), S_OK);
    }
    std::string Host(const char* name) { return m_root + "/" + name; }

    CComPtr<IGraphBuilder> m_graph;
    CComPtr<IMediaControl> m_control;
    CComPtr<IMediaEventEx> m_events;
    CComPtr<IBaseFilter> m_sink;
    CComPtr<IFileSinkFilter> m_file;
    CComPtr<IStillImageSink> m_still;
    PushSource* m_source = nullptr;
    long m_strings = 0;
};

TEST_F(StillSink, WritesTheStillAsJpegUnderTheNameSetBeforeItArrived) {
    ASSERT_EQ(m_file->SetFileName(u"\\Camglimpse0.jpg", nullptr), S_OK);
    // The sequence number also sets the colour: 40 gives blue 40, green 41 and red 42.
    Shoot(40);
    ASSERT_EQ(RootFiles(), (std::vector<std::string>{"Camglimpse0.jpg"}));

    int samp = -1;
    const images::Image still = images::DecodeJpegFile(Host("Camglimpse0.jpg"), 4, &samp);
    EXPECT_EQ(still.width, 32);
    EXPECT_EQ(still.height, 24);
    EXPECT_EQ(samp, TJSAMP_420) << "the default subsampling";
    ASSERT_EQ(still.pixels.size(), 32u * 24 * 4);
    const std::vector<std::uint8_t>& bgra = still.pixels;
    // The frame was solid (B, G, R) = (40, 41, 42); JPEG keeps it within a few levels.
    EXPECT_NEAR(bgra[(12 * 32 + 16) * 4 + 0], 40, 4);
    EXPECT_NEAR(bgra[(12 * 32 + 16) * 4 + 1], 41, 4);
    EXPECT_NEAR(bgra[(12 * 32 + 16) * 4 + 2], 42, 4);

    const auto events = StillEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, EC_STILL_IMAGE_WRITTEN);
    EXPECT_EQ(events[0].path, u"\\Camglimpse0.jpg");
}

TEST_F(StillSink, EachStillCarriesItsCameraDateAndSizeInItsExif) {
    REQUIRE_EXIFTOOL();
    ASSERT_EQ(m_file->SetFileName(u"\\Camglimpse0.jpg", nullptr), S_OK);
    // Exif keeps whole seconds, as std::time does, so the two readings bracket the still and both
    // ends are allowed.
    const std::time_t before = std::time(nullptr);
    Shoot(40);
    const std::time_t after = std::time(nullptr);
    auto tags = exiftest::ReadExif(Host("Camglimpse0.jpg"));
    // Looking up a missing tag gives an empty string, which fails the comparison.
    EXPECT_EQ(tags["Model"], "Push source") << "the name the frames came with";
    EXPECT_EQ(tags["ExifImageWidth"], "32");
    EXPECT_EQ(tags["ExifImageHeight"], "24");
    std::tm tm{};
    std::istringstream(tags["DateTimeOriginal"]) >> std::get_time(&tm, "%Y:%m:%d %H:%M:%S");
    // Exif gives local time without saying whether summer time applied; -1 lets mktime work that
    // out.
    tm.tm_isdst = -1;
    const std::time_t taken = std::mktime(&tm);
    EXPECT_GE(taken, before);
    EXPECT_LE(taken, after);
}

TEST_F(StillSink, NeverReplacesAFileAndTakesTheNextFreeNumber) {
    WriteFile(Host("Camglimpse0.jpg"), "first");
    WriteFile(Host("Camglimpse1.jpg"), "second");
    ASSERT_EQ(m_file->SetFileName(u"\\Camglimpse0.jpg", nullptr), S_OK);
    // Names 0 and 1 are taken, so this still becomes 2. The next one starts from the same set
    // name, finds 0 to 2 taken and becomes 3.
    Shoot(1);
    Shoot(2);  // the name is still set: the next still goes to the next free number again
    EXPECT_EQ(ReadFile(Host("Camglimpse0.jpg")), "first");
    EXPECT_EQ(ReadFile(Host("Camglimpse1.jpg")), "second");
    EXPECT_EQ(RootFiles(), (std::vector<std::string>{"Camglimpse0.jpg", "Camglimpse1.jpg",
                                                     "Camglimpse2.jpg", "Camglimpse3.jpg"}));
    const auto events = StillEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].path, u"\\Camglimpse2.jpg");
    EXPECT_EQ(events[1].path, u"\\Camglimpse3.jpg");
}

TEST_F(StillSink, DropsAStillWhenNoFileNameIsSet) {
    Shoot(1);
    EXPECT_TRUE(RootFiles().empty());
    EXPECT_TRUE(StillEvents().empty());
    // A junk value that is never followed, so that the check below proves GetCurFile cleared it on
    // failure.
    LPOLESTR name = reinterpret_cast<LPOLESTR>(0x1);
    EXPECT_EQ(m_file->GetCurFile(&name, nullptr), E_FAIL);
    EXPECT_EQ(name, nullptr);
}

TEST_F(StillSink, StopWaitsForEveryStillOnItsWayEachUnderItsOwnName) {
    ASSERT_EQ(m_file->SetFileName(u"\\a.jpg", nullptr), S_OK);
    // Nothing waits between the pushes and the renaming, so a still may not be written yet when
    // the name changes; it must keep the name that was set when it arrived.
    ASSERT_TRUE(m_source->Push(1));
    ASSERT_EQ(m_file->SetFileName(u"\\b.jpg", nullptr), S_OK);
    ASSERT_TRUE(m_source->Push(2));
    ASSERT_TRUE(m_source->Push(3));
    ASSERT_EQ(m_control->Stop(), S_OK);
    // Both later stills ask for b.jpg. That name has no number to count up, so the second of them
    // gets a 1 appended.
    EXPECT_EQ(RootFiles(), (std::vector<std::string>{"a.jpg", "b.jpg", "b1.jpg"}));
    EXPECT_EQ(StillEvents().size(), 3u);
}

TEST_F(StillSink, KeepsItsOwnCopyOfTheName) {
    std::u16string name = u"\\Mine.jpg";
    ASSERT_EQ(m_file->SetFileName(name.data(), nullptr), S_OK);
    // Changes the caller's buffer after the call; a sink that kept only the pointer would now
    // answer with \Xine.jpg.
    name[1] = u'X';
    LPOLESTR got = nullptr;
    ASSERT_EQ(m_file->GetCurFile(&got, nullptr), S_OK);
    EXPECT_EQ(std::u16string(got), u"\\Mine.jpg");
    // GetCurFile hands out a string that the caller has to free.
    SysFreeString(got);
    EXPECT_EQ(m_file->SetFileName(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(m_file->GetCurFile(nullptr, nullptr), E_POINTER);
}

class StillSinkRefusedName : public StillSink,
                             public ::testing::WithParamInterface<const char16_t*> {};

TEST_P(StillSinkRefusedName, NamesOutsideTheRootAreRefused) {
    // A good name goes in first, so that the refusal can be seen to leave it in force.
    ASSERT_EQ(m_file->SetFileName(u"\\ok.jpg", nullptr), S_OK);
    EXPECT_TRUE(FAILED(m_file->SetFileName(GetParam(), nullptr)));
    LPOLESTR got = nullptr;
    ASSERT_EQ(m_file->GetCurFile(&got, nullptr), S_OK);
    EXPECT_EQ(std::u16string(got), u"\\ok.jpg") << "the refused name does not replace the last one";
    SysFreeString(got);
}

// The second path goes down one folder and up two, ending above the root although it starts inside
// it. The tests are named by index because paths hold characters a test name may not have.
INSTANTIATE_TEST_SUITE_P(Paths, StillSinkRefusedName,
                         ::testing::Values(u"\\..\\x.jpg", u"\\a\\..\\..\\x.jpg", u"relative.jpg",
                                           u"\\.\\x.jpg", u"\\a\\\\x.jpg", u""),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(StillSink, FolderLinkLeadingOutOfTheRootIsNotFollowed) {
    // A writable array, since mkdtemp replaces the X's in place.
    char outside[] = "/tmp/camglimpse-outside-XXXXXX";
    ASSERT_NE(mkdtemp(outside), nullptr);
    ASSERT_EQ(symlink(outside, Host("link").c_str()), 0);
    // The name itself is accepted, as its form is fine; the link is refused only when the still is
    // written, so the failure comes as an event.
    ASSERT_EQ(m_file->SetFileName(u"\\link\\x.jpg", nullptr), S_OK);
    Shoot(1);
    EXPECT_TRUE(std::filesystem::is_empty(outside));
    std::filesystem::remove_all(outside);
    const auto events = StillEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, EC_STILL_IMAGE_FAILED);
    EXPECT_EQ(events[0].path, u"\\link\\x.jpg");
}

TEST_F(StillSink, MissingFolderFailsWithAnEvent) {
    // Setting the name does not look for the folder either; that it is missing shows only at the
    // write.
    ASSERT_EQ(m_file->SetFileName(u"\\nowhere\\x.jpg", nullptr), S_OK);
    Shoot(1);
    EXPECT_TRUE(RootFiles().empty());
    const auto events = StillEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, EC_STILL_IMAGE_FAILED);
    EXPECT_EQ(events[0].hr, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
}

TEST_F(StillSink, WritesIntoASubfolder) {
    std::filesystem::create_directory(Host("DCIM"));
    ASSERT_EQ(m_file->SetFileName(u"\\DCIM\\p0.jpg", nullptr), S_OK);
    Shoot(1);
    EXPECT_TRUE(std::filesystem::is_regular_file(Host("DCIM/p0.jpg")));
    const auto events = StillEvents();
    ASSERT_EQ(events.size(), 1u);
    // The event gives the path in the device's form with backslashes, not the host path the file
    // was found under.
    EXPECT_EQ(events[0].path, u"\\DCIM\\p0.jpg");
}

// A file-size limit makes the write fail part way, as a full disk would.
TEST_F(StillSink, FailedWriteLeavesNeitherPartNorTemporaryFile) {
    ASSERT_EQ(m_file->SetFileName(u"\\Camglimpse0.jpg", nullptr), S_OK);
    struct sigaction ignore {};
    // Going past the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write returns an error the sink can handle.
    ignore.sa_handler = SIG_IGN;
    struct sigaction saved {};
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &saved), 0);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit tiny = old;
    // Only the soft limit is lowered; with the hard limit untouched, the old value can be put back
    // without privileges. A JPEG's tables alone need more than 100 bytes, so even this small still
    // cannot fit.
    tiny.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    ASSERT_TRUE(m_source->Push(1));
    // The limit holds for the whole process, so the still must be finished, here by Stop, before
    // it is lifted.
    ASSERT_EQ(m_control->Stop(), S_OK);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    sigaction(SIGXFSZ, &saved, nullptr);

    EXPECT_TRUE(RootFiles().empty());
    const auto events = StillEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, EC_STILL_IMAGE_FAILED);
    // The limit's own error is reported in the same way as a full disk.
    EXPECT_EQ(events[0].hr, HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    EXPECT_EQ(events[0].path, u"\\Camglimpse0.jpg");
}

TEST_F(StillSink, ReadOnlyFolderLeavesNothingBehind) {
    const std::string folder = Host("ro");
    std::filesystem::create_directory(folder);
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    const std::string probe = folder + "/probe";
    // Root is not bound by the folder's mode, so the test tries a write of its own and skips when
    // that succeeds.
    if (std::ofstream(probe).is_open()) {
        std::filesystem::remove(probe);
        GTEST_SKIP() << "this user writes into read-only folders";
    }
    ASSERT_EQ(m_file->SetFileName(u"\\ro\\x.jpg", nullptr), S_OK);
    Shoot(1);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    const auto events = StillEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].hr, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
}

// One call of SetStillParameters and what should come of it; expectedSamp is not looked at when
// the call is to be refused.
struct ParameterCase {
    DWORD quality;
    DWORD subsampling;
    bool accepted;
    int expectedSamp;  // what the written file shows, for accepted cases
};

// GoogleTest finds this by argument lookup, which needs it in the struct's namespace, and prints a
// failing case as 75/444 rather than as raw bytes.
void PrintTo(const ParameterCase& c, std::ostream* os) {
    *os << c.quality << "/" << c.subsampling;
}

class StillSinkParameters : public StillSink,
                            public ::testing::WithParamInterface<ParameterCase> {};

TEST_P(StillSinkParameters, QualityAndSubsamplingApplyToTheNextStill) {
    const ParameterCase& c = GetParam();
    // Known values unlike those of the refused cases. After 101/420 is refused, 90 and 422 must
    // both still be there, so the valid half of a bad pair is not taken over either.
    ASSERT_EQ(m_still->SetStillParameters(90, 422), S_OK);
    const HRESULT hr = m_still->SetStillParameters(c.quality, c.subsampling);
    DWORD q = 0, s = 0;
    ASSERT_EQ(m_still->GetStillParameters(&q, &s), S_OK);
    if (!c.accepted) {
        EXPECT_EQ(hr, E_INVALIDARG);
        EXPECT_EQ(q, 90u);
        EXPECT_EQ(s, 422u);
        return;
    }
    ASSERT_EQ(hr, S_OK);
    // Zeros are read back as zeros, although the file is then written with the default 4:2:0.
    EXPECT_EQ(q, c.quality);
    EXPECT_EQ(s, c.subsampling);
    ASSERT_EQ(m_file->SetFileName(u"\\p.jpg", nullptr), S_OK);
    Shoot(1);
    int samp = -1;
    ASSERT_NE(images::DecodeJpegFile(Host("p.jpg"), 3, &samp).width, 0) << "a complete JPEG";
    EXPECT_EQ(samp, c.expectedSamp);
    StillEvents();
}

// Covers both ends of the quality range and the first value past it, then two subsamplings that
// are refused with a valid quality.
INSTANTIATE_TEST_SUITE_P(Values, StillSinkParameters,
                         ::testing::Values(ParameterCase{0, 0, true, TJSAMP_420},
                                           ParameterCase{75, 444, true, TJSAMP_444},
                                           ParameterCase{1, 422, true, TJSAMP_422},
                                           ParameterCase{100, 420, true, TJSAMP_420},
                                           ParameterCase{101, 420, false, 0},
                                           ParameterCase{50, 411, false, 0},
                                           ParameterCase{50, 1, false, 0}),
                         [](const auto& info) {
                             return "q" + std::to_string(info.param.quality) + "_s" +
                                    std::to_string(info.param.subsampling);
                         });

// A complete JPEG: start-of-image first, end-of-image last, and it decodes.
bool IsCompleteJpeg(const std::string& jpeg) {
    // The length is checked first, so that size() - 2 cannot wrap and the two markers cannot
    // overlap.
    if (jpeg.size() < 4 || jpeg.compare(0, 2, "\xFF\xD8") != 0 ||
        jpeg.compare(jpeg.size() - 2, 2, "\xFF\xD9") != 0)
        return false;
    tjhandle d = tjInitDecompress();
    int w = 0, h = 0, samp = 0, colors = 0;
    // Parses the header only; a file cut off at the end is caught by the end marker above.
    const bool ok = tjDecompressHeader3(d, reinterpret_cast<const unsigned char*>(jpeg.data()),
                                        jpeg.size(), &w, &h, &samp, &colors) == 0;
    tjDestroy(d);
    return ok && w > 0 && h > 0;
}

std::vector<std::string> Numbered(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back("Camglimpse" + std::to_string(i) + ".jpg");
    // Text order puts Camglimpse10.jpg before Camglimpse2.jpg, which is how RootFiles is expected
    // to list them.
    std::sort(names.begin(), names.end());
    return names;
}

class StillSinkDiagnostics : public StillSink {
protected:
    void SetUp() override {
        StillSink::SetUp();
        // The suffix makes this a neighbour of the root folder, not a file in it, so RootFiles
        // does not list it.
        m_trace = m_root + "-trace.jsonl";
        platform::trace::SetTraceDestination(m_trace);
    }
    void TearDown() override {
        platform::trace::SetTraceDestination("");
        std::remove(m_trace.c_str());
        platform::media::SetStillQueueBudgetForTesting(0);
        StillSink::TearDown();
    }
    // The trace lines that hold `text`.
    std::vector<std::string> Traced(const std::string& text) {
        std::vector<std::string> lines;
        // Reads the whole file anew on every call; while it does not exist yet, the result is
        // simply empty.
        std::ifstream in(m_trace);
        for (std::string line; std::getline(in, line);)
            if (line.find(text) != std::string::npos) lines.push_back(line);
        return lines;
    }
    // Waits (a rescue bound only) until the trace holds `text`.
    bool WaitForTraced(const std::string& text) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Polls every 5 ms and returns as soon as a line appears, so the 30 seconds are spent only
        // when none comes.
        while (Traced(text).empty()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    std::string m_trace;
};

// A disk that holds every write up: stills pile up compressed until the budget is reached, then
// the stream waits (said once) instead of refusing any; once the disk answers, all are written.
TEST_F(StillSinkDiagnostics, SlowWritesKeepEveryStillWithTheStreamWaitingPastTheBudget) {
    constexpr int kStills = 40;
    platform::media::SetStillQueueBudgetForTesting(8 * 1024);  // a few 32x24 stills
    testing_support::FakeFileIo disk;
    // Held before the first push, so that no still can leave the queue until Release.
    disk.HoldWrites();
    ASSERT_EQ(m_file->SetFileName(u"\\Camglimpse0.jpg", nullptr), S_OK);
    ::testing::internal::CaptureStderr();
    // Push blocks once the budget is used up. On the test's own thread it would never get to
    // disk.Release() and would wait for ever.
    std::thread stream([this] {
        for (int i = 0; i < kStills; ++i) m_source->Push(std::uint64_t(i));
    });
    // Kept for later instead of asserted here: returning now would leave the disk held and destroy
    // a thread that was not joined, which ends the program.
    const bool waited = WaitForTraced("\"kind\":\"stills\"");
    disk.Release();
    // All stills must have been pushed before Stop, which waits only for those already on their
    // way.
    stream.join();
    ASSERT_EQ(m_control->Stop(), S_OK);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(waited) << "the stream waited for the budget";
    // One line break means one line, however often the stream had to wait.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("camera waits"), std::string::npos) << err;
    // Forty names without a gap: waiting neither lost a still nor skipped a number.
    ASSERT_EQ(RootFiles(), Numbered(kStills));
    for (const std::string& name : RootFiles())
        EXPECT_TRUE(IsCompleteJpeg(ReadFile(Host(name.c_str())))) << name;
    EXPECT_EQ(Traced("\"event\":\"still-written\"").size(), std::size_t(kStills));
    EXPECT_EQ(StillEvents().size(), std::size_t(kStills));
}

// A write that cannot succeed is said once, with the name and the reason, and leaves nothing;
// the stills before and after it are kept under the next free numbers.
TEST_F(StillSinkDiagnostics, EachStillNotWrittenIsSaidOnceWithItsNameAndReason) {
    testing_support::FakeFileIo disk;
    // The 2 picks the second write, which the checks below tie to the second still.
    disk.Fail(testing_support::FakeFileIo::Call::Write, ENOSPC, 2);
    ASSERT_EQ(m_file->SetFileName(u"\\Camglimpse0.jpg", nullptr), S_OK);
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(m_source->Push(std::uint64_t(i)));
    ASSERT_EQ(m_control->Stop(), S_OK);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The second still was to be Camglimpse1.jpg, the first name free when it was written.
    EXPECT_EQ(err, "camglimpse: still \\Camglimpse1.jpg was not written: the disk is full\n");
    EXPECT_EQ(Traced("\"kind\":\"still-not-written\"").size(), 1u);
    EXPECT_EQ(Traced("\"event\":\"still-written\"").size(), 2u);
    // The failed still left Camglimpse1.jpg free, so the third still took it; three pushes leave
    // the names 0 and 1.
    EXPECT_EQ(RootFiles(), Numbered(2)) << "no temporary file left";
    const auto events = StillEvents();
    // Events come in the order of the pushes, so the failure sits between two successes.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].code, EC_STILL_IMAGE_FAILED);
    EXPECT_EQ(events[1].hr, HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    EXPECT_EQ(events[1].path, u"\\Camglimpse1.jpg");
}

// A temporary file whose writer was killed is removed; one whose writer still runs (another
// process holding it locked) stays until that writer is gone.
TEST_F(StillSink, LeftoverOfAKilledWriterIsRemovedAndALiveOneKept) {
    // Through this pipe the child reports that its temporary file exists, so the parent need not
    // guess with a sleep.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The writer: stops for good once its temporary file exists.
        ::close(ready[0]);
        // Opens files for real but never gets past the first write, which keeps the temporary file
        // open and locked for as long as the child lives.
        struct Stuck final : platform::files::FileIo {
            int ready;
            int OpenAt(int d, const char* n, int f, mode_t m) override {
                return platform::files::HostFileIo().OpenAt(d, n, f, m);
            }
            ssize_t Write(int, const void*, std::size_t) override {
                char c = 1;
                // Sent from inside Write, when the file has already been opened.
                if (::write(ready, &c, 1) != 1) ::_exit(2);
                for (;;) ::pause();
            }
            // Write never returns, so this and the calls below are not reached; the interface
            // requires them.
            int Fsync(int) override { return 0; }
            int RenameAt2(int, const char*, const char*, unsigned) override { return 0; }
            int LinkAt(int, const char*, const char*) override { return 0; }
            int UnlinkAt(int, const char*) override { return 0; }
        } stuck;
        stuck.ready = ready[1];
        // Affects the child's copy of the process only; the parent keeps its normal file access.
        platform::files::SetFileIoForTesting(&stuck);
        platform::files::WriteNewFile(u"\\Camglimpse0.jpg", "x", 1);
        ::_exit(1);
    }
    ::close(ready[1]);
    char c = 0;
    // The parent has closed its own write end, so a child that died early makes this return 0 and
    // fail instead of hanging.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    // Not a writer's names: never touched, locked or not.
    WriteFile(Host(".notes.tmp"), "not ours");
    WriteFile(Host(".holiday.png.CCCCCC.tmp"), "another program's");
    const auto files = RootFiles();
    // The child's temporary file and the two foreign ones.
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(platform::files::RemoveLeftoverTemporaries(), 0);
    EXPECT_EQ(RootFiles(), files) << "the live writer's file stays";
    ::kill(child, SIGKILL);
    int status = 0;
    // Waits until the child is really gone, and its lock with it; right after kill the file could
    // still count as in use.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(platform::files::RemoveLeftoverTemporaries(), 1);
    EXPECT_EQ(RootFiles(), (std::vector<std::string>{".holiday.png.CCCCCC.tmp", ".notes.tmp"}));
}

// Only our own leftovers are ours to judge: a temporary file of another user sharing the folder
// is kept, whether its writer still runs or not.
TEST_F(StillSink, AnotherUsersLeftoverIsKept) {
    // Only root may give a file away with chown, so other users skip this test.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give a file to another user";
    const std::string theirs = platform::files::TemporaryName("Camglimpse5.jpg", "zZ9yY8");
    const std::string ours = platform::files::TemporaryName("Camglimpse6.jpg", "aA1bB2");
    WriteFile(Host(theirs.c_str()), "half of another user's still");
    WriteFile(Host(ours.c_str()), "half of ours");
    // Any id other than our own will do; no such account has to exist.
    const uid_t other = ::geteuid() + 4242;
    ASSERT_EQ(::chown(Host(theirs.c_str()).c_str(), other, other), 0);
    // Neither file is locked, so the owner alone decides: ours is removed and counted, the other
    // stays.
    EXPECT_EQ(platform::files::RemoveLeftoverTemporaries(), 1);
    EXPECT_EQ(RootFiles(), std::vector<std::string>{theirs});
}

// The leftovers go when a still sink first meets its root folder, as the program starts.
TEST_F(StillSink, ASinkStartingOnARootRemovesItsLeftovers) {
    // A second root is needed because the fixture's sink has already met m_root.
    const std::string fresh = m_root + "/next";
    std::filesystem::create_directory(fresh);
    WriteFile(fresh + "/" + platform::files::TemporaryName("Camglimpse4.jpg", "a1B2c3"),
              "half a still");
    WriteFile(fresh + "/Camglimpse3.jpg", "kept");
    ::setenv("CAMGLIMPSE_ROOT", fresh.c_str(), 1);
    // Makes the changed variable take effect for the sink created next.
    platform::files::ResetDeviceRoot();
    {
        // Creating the sink is enough to trigger the removal: it joins no graph and is given no
        // file name.
        CComPtr<IBaseFilter> sink;
        ASSERT_EQ(sink.CoCreateInstance(CLSID_IMGSinkFilter, nullptr, CLSCTX_ALL), S_OK);
    }
    ::setenv("CAMGLIMPSE_ROOT", m_root.c_str(), 1);
    // Puts the fixture's root back before the checks, so that TearDown finds it in force whatever
    // they show.
    platform::files::ResetDeviceRoot();
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(fresh))
        left.push_back(e.path().filename().string());
    // The finished still stays, though its name has the same form as the one the leftover was
    // meant for.
    EXPECT_EQ(left, (std::vector<std::string>{"Camglimpse3.jpg"}));
}

TEST(NextNumberedName, CountsUpTheNumberBeforeTheExtension) {
    // Only digits right before the last dot count, so a99.b.jpg gets a 1 after the b, and a name
    // that merely starts with a dot has no extension. Carrying may add a digit, as 9 to 10, while
    // 099 keeps its width as 100. Twenty nines exceed a 64-bit integer, so the number must not
    // pass through one.
    const std::pair<const char*, const char*> cases[] = {
        {"Camglimpse0.jpg", "Camglimpse1.jpg"},
        {"Camglimpse9.jpg", "Camglimpse10.jpg"},
        {"Camglimpse199.jpg", "Camglimpse200.jpg"},
        {"photo.jpg", "photo1.jpg"},
        {"a99.b.jpg", "a99.b1.jpg"},
        {"noext", "noext1"},
        {"x19", "x20"},
        {".jpg", ".jpg1"},
        {"099.jpg", "100.jpg"},
        {"p99999999999999999999.jpg", "p100000000000000000000.jpg"},
    };
    for (const auto& [from, to] : cases)
        EXPECT_EQ(platform::files::NextNumberedName(from), to) << from;
}

}  // namespace
}  // namespace mediatest
