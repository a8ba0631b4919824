// The still-image sink: what it writes, where, under which name, and what it leaves behind when
// writing fails.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "Images.h"
#include "MediaTestSupport.h"
#include "platform/media/StillWriter.h"

namespace mediatest {
namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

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
        m_source = new PushSource(PIN_CATEGORY_STILL, 32, 24);
        ASSERT_EQ(m_graph->AddFilter(m_source, u"Source"), S_OK);
        ASSERT_EQ(m_graph->AddFilter(m_sink, u"Still image filter"), S_OK);
        CComPtr<ICaptureGraphBuilder2> builder;
        ASSERT_EQ(
            builder.CoCreateInstance(CLSID_CaptureGraphBuilder, nullptr, CLSCTX_INPROC_SERVER),
            S_OK);
        ASSERT_EQ(builder->SetFiltergraph(m_graph), S_OK);
        ASSERT_EQ(builder->RenderStream(&PIN_CATEGORY_STILL, &MEDIATYPE_Video, m_source->Identity(),
                                        nullptr, m_sink),
                  S_OK);
        ASSERT_EQ(m_control->Run(), S_OK);
        m_strings = platform::LiveStringCount();
    }
    void TearDown() override {
        m_control->Stop();
        m_control.Release();
        m_events.Release();
        m_file.Release();
        m_still.Release();
        EXPECT_EQ(m_graph.Detach()->Release(), 0u);
        EXPECT_EQ(m_sink.Detach()->Release(), 0u);
        EXPECT_EQ(m_source->Release(), 0u);
        EXPECT_EQ(platform::LiveStringCount(), m_strings) << "every event's string was freed";
        MediaTest::TearDown();
    }

    // The still events queued so far, their strings freed.
    std::vector<StillEvent> StillEvents() {
        std::vector<StillEvent> got;
        LONG code;
        LONG_PTR p1, p2;
        while (m_events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
            if (code == EC_STILL_IMAGE_WRITTEN)
                got.push_back(StillEvent{code, S_OK, reinterpret_cast<BSTR>(p1)});
            if (code == EC_STILL_IMAGE_FAILED)
                got.push_back(StillEvent{code, static_cast<HRESULT>(p1),
                                         p2 ? reinterpret_cast<BSTR>(p2) : u""});
            m_events->FreeEventParams(code, p1, p2);
        }
        return got;
    }
    // Sends a still to the sink and waits until it is on disk (or failed): Stop drains.
    void Shoot(std::uint64_t seq) {
        ASSERT_TRUE(m_source->Push(seq));
        ASSERT_EQ(m_control->Stop(), S_OK);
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

TEST_F(StillSink, NeverReplacesAFileAndTakesTheNextFreeNumber) {
    WriteFile(Host("Camglimpse0.jpg"), "first");
    WriteFile(Host("Camglimpse1.jpg"), "second");
    ASSERT_EQ(m_file->SetFileName(u"\\Camglimpse0.jpg", nullptr), S_OK);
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
    LPOLESTR name = reinterpret_cast<LPOLESTR>(0x1);
    EXPECT_EQ(m_file->GetCurFile(&name, nullptr), E_FAIL);
    EXPECT_EQ(name, nullptr);
}

TEST_F(StillSink, StopWaitsForEveryStillOnItsWayEachUnderItsOwnName) {
    ASSERT_EQ(m_file->SetFileName(u"\\a.jpg", nullptr), S_OK);
    ASSERT_TRUE(m_source->Push(1));
    ASSERT_EQ(m_file->SetFileName(u"\\b.jpg", nullptr), S_OK);
    ASSERT_TRUE(m_source->Push(2));
    ASSERT_TRUE(m_source->Push(3));
    ASSERT_EQ(m_control->Stop(), S_OK);
    EXPECT_EQ(RootFiles(), (std::vector<std::string>{"a.jpg", "b.jpg", "b1.jpg"}));
    EXPECT_EQ(StillEvents().size(), 3u);
}

TEST_F(StillSink, KeepsItsOwnCopyOfTheName) {
    std::u16string name = u"\\Mine.jpg";
    ASSERT_EQ(m_file->SetFileName(name.data(), nullptr), S_OK);
    name[1] = u'X';
    LPOLESTR got = nullptr;
    ASSERT_EQ(m_file->GetCurFile(&got, nullptr), S_OK);
    EXPECT_EQ(std::u16string(got), u"\\Mine.jpg");
    SysFreeString(got);
    EXPECT_EQ(m_file->SetFileName(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(m_file->GetCurFile(nullptr, nullptr), E_POINTER);
}

class StillSinkRefusedName : public StillSink,
                             public ::testing::WithParamInterface<const char16_t*> {};

TEST_P(StillSinkRefusedName, NamesOutsideTheRootAreRefused) {
    ASSERT_EQ(m_file->SetFileName(u"\\ok.jpg", nullptr), S_OK);
    EXPECT_TRUE(FAILED(m_file->SetFileName(GetParam(), nullptr)));
    LPOLESTR got = nullptr;
    ASSERT_EQ(m_file->GetCurFile(&got, nullptr), S_OK);
    EXPECT_EQ(std::u16string(got), u"\\ok.jpg") << "the refused name does not replace the last one";
    SysFreeString(got);
}

INSTANTIATE_TEST_SUITE_P(Paths, StillSinkRefusedName,
                         ::testing::Values(u"\\..\\x.jpg", u"\\a\\..\\..\\x.jpg", u"relative.jpg",
                                           u"\\.\\x.jpg", u"\\a\\\\x.jpg", u""),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(StillSink, FolderLinkLeadingOutOfTheRootIsNotFollowed) {
    char outside[] = "/tmp/camglimpse-outside-XXXXXX";
    ASSERT_NE(mkdtemp(outside), nullptr);
    ASSERT_EQ(symlink(outside, Host("link").c_str()), 0);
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
    EXPECT_EQ(events[0].path, u"\\DCIM\\p0.jpg");
}

// A file-size limit makes the write fail part way, as a full disk would.
TEST_F(StillSink, FailedWriteLeavesNeitherPartNorTemporaryFile) {
    ASSERT_EQ(m_file->SetFileName(u"\\Camglimpse0.jpg", nullptr), S_OK);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction saved {};
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &saved), 0);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit tiny = old;
    tiny.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    ASSERT_TRUE(m_source->Push(1));
    ASSERT_EQ(m_control->Stop(), S_OK);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    sigaction(SIGXFSZ, &saved, nullptr);

    EXPECT_TRUE(RootFiles().empty());
    const auto events = StillEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, EC_STILL_IMAGE_FAILED);
    EXPECT_EQ(events[0].hr, HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    EXPECT_EQ(events[0].path, u"\\Camglimpse0.jpg");
}

TEST_F(StillSink, ReadOnlyFolderLeavesNothingBehind) {
    const std::string folder = Host("ro");
    std::filesystem::create_directory(folder);
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    const std::string probe = folder + "/probe";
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

struct ParameterCase {
    DWORD quality;
    DWORD subsampling;
    bool accepted;
    int expectedSamp;  // what the written file shows, for accepted cases
};

void PrintTo(const ParameterCase& c, std::ostream* os) {
    *os << c.quality << "/" << c.subsampling;
}

class StillSinkParameters : public StillSink,
                            public ::testing::WithParamInterface<ParameterCase> {};

TEST_P(StillSinkParameters, QualityAndSubsamplingApplyToTheNextStill) {
    const ParameterCase& c = GetParam();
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
    EXPECT_EQ(q, c.quality);
    EXPECT_EQ(s, c.subsampling);
    ASSERT_EQ(m_file->SetFileName(u"\\p.jpg", nullptr), S_OK);
    Shoot(1);
    int samp = -1;
    ASSERT_NE(images::DecodeJpegFile(Host("p.jpg"), 3, &samp).width, 0) << "a complete JPEG";
    EXPECT_EQ(samp, c.expectedSamp);
    StillEvents();
}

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

TEST(NextNumberedName, CountsUpTheNumberBeforeTheExtension) {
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
        EXPECT_EQ(platform::media::NextNumberedName(from), to) << from;
}

}  // namespace
}  // namespace mediatest
