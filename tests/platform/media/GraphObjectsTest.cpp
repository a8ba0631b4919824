// The media objects on their own: interface tables, filter naming, the graph's event queue and
// its notifications.
#include <gtest/gtest.h>

#include <thread>

#include "MediaTestSupport.h"
#include "platform/com/Testing.h"

namespace mediatest {
namespace {

// Pairs an id with its name, so that the expectations can be written as names and a failure can
// say which interface it was.
struct NamedIid {
    const char* name;
    IID iid;
};

// The full set every class is asked for. The last entry is an id no class lists, so it must be
// refused by all of them.
const std::vector<NamedIid>& KnownInterfaces() {
    static const std::vector<NamedIid> all{
        {"IUnknown", IID_IUnknown},
        {"IClassFactory", IID_IClassFactory},
        {"IDispatch", IID_IDispatch},
        {"IPersist", IID_IPersist},
        {"IMediaFilter", IID_IMediaFilter},
        {"IBaseFilter", IID_IBaseFilter},
        {"IPin", IID_IPin},
        {"IEnumPins", IID_IEnumPins},
        {"IFilterGraph", IID_IFilterGraph},
        {"IGraphBuilder", IID_IGraphBuilder},
        {"IMediaControl", IID_IMediaControl},
        {"IMediaEvent", IID_IMediaEvent},
        {"IMediaEventEx", IID_IMediaEventEx},
        {"ICaptureGraphBuilder2", IID_ICaptureGraphBuilder2},
        {"IPropertyBag", IID_IPropertyBag},
        {"IPersistPropertyBag", IID_IPersistPropertyBag},
        {"IVideoWindow", IID_IVideoWindow},
        {"IFileSinkFilter", IID_IFileSinkFilter},
        {"IAMVideoControl", IID_IAMVideoControl},
        {"IStillImageSink", IID_IStillImageSink},
        {"unrelated", IID{0x12345678, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}}},
    };
    return all;
}

// The names in answers must be spelled as in KnownInterfaces. A misspelt one matches nothing, and
// the interface it meant is then expected to be refused.
struct ClassCase {
    const char* name;
    CLSID clsid;
    std::vector<const char*> answers;  // every other known interface gets E_NOINTERFACE
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ClassCase.
void PrintTo(const ClassCase& c, std::ostream* os) {
    *os << c.name;
}

class InterfaceTable : public MediaTest, public ::testing::WithParamInterface<ClassCase> {};

// Checks both sides of QueryInterface: listed interfaces are given, and lead back to the same
// IUnknown, while the others are refused. The last Release then shows that no reference was lost
// on the way.
TEST_P(InterfaceTable, AnswersExactlyItsInterfacesWithOneIdentity) {
    const ClassCase& c = GetParam();
    for (DWORD context : {CLSCTX_INPROC_SERVER, CLSCTX_ALL}) {
        IUnknown* object = nullptr;
        ASSERT_EQ(CoCreateInstance(c.clsid, nullptr, context, IID_IUnknown,
                                   reinterpret_cast<void**>(&object)),
                  S_OK)
            << c.name << " context " << context;
        for (const NamedIid& known : KnownInterfaces()) {
            const bool expected =
                std::find_if(c.answers.begin(), c.answers.end(), [&](const char* n) {
                    // Compared as strings, since equal literals need not share an address.
                    return std::string(n) == known.name;
                }) != c.answers.end();
            // Starts as a non-null value, so the null check below shows that a refusal clears the
            // pointer.
            void* pv = reinterpret_cast<void*>(0x1);
            HRESULT hr = object->QueryInterface(known.iid, &pv);
            if (expected) {
                ASSERT_EQ(hr, S_OK) << c.name << " should answer " << known.name;
                // Any COM interface begins with the methods of IUnknown, so the pointer can be
                // used as one whatever id was asked for.
                auto* itf = static_cast<IUnknown*>(pv);
                IUnknown* identity = nullptr;
                ASSERT_EQ(itf->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)),
                          S_OK);
                // COM identity: asking for IUnknown through any interface of an object must give
                // the same pointer.
                EXPECT_EQ(identity, object) << c.name << " via " << known.name;
                // Both successful queries added a reference. Keeping either would make the final
                // Release return more than 0.
                identity->Release();
                itf->Release();
            } else {
                EXPECT_EQ(hr, E_NOINTERFACE) << c.name << " should refuse " << known.name;
                EXPECT_EQ(pv, nullptr) << c.name << " " << known.name;
            }
        }
        EXPECT_EQ(object->Release(), 0u) << c.name;
    }
}

// The lists are exact, base interfaces included: the graph answers IGraphBuilder and IMediaEventEx
// but must refuse IFilterGraph and IMediaEvent. The lambda names each test after its class, so
// those names must be unique and valid in a test name.
INSTANTIATE_TEST_SUITE_P(
    MediaClasses, InterfaceTable,
    ::testing::Values(ClassCase{"FilterGraph",
                                CLSID_FilterGraph,
                                {"IUnknown", "IGraphBuilder", "IMediaControl", "IMediaEventEx"}},
                      ClassCase{"CaptureGraphBuilder",
                                CLSID_CaptureGraphBuilder,
                                {"IUnknown", "ICaptureGraphBuilder2"}},
                      ClassCase{"VideoCapture",
                                CLSID_VideoCapture,
                                {"IUnknown", "IPersist", "IMediaFilter", "IBaseFilter",
                                 "IPersistPropertyBag", "IAMVideoControl"}},
                      ClassCase{
                          "VideoRenderer",
                          CLSID_VideoRenderer,
                          {"IUnknown", "IPersist", "IMediaFilter", "IBaseFilter", "IVideoWindow"}},
                      ClassCase{"IMGSinkFilter",
                                CLSID_IMGSinkFilter,
                                {"IUnknown", "IPersist", "IMediaFilter", "IBaseFilter",
                                 "IFileSinkFilter", "IStillImageSink"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A pin is an object of its own for QueryInterface, yet its references count on the filter. The
// filter is therefore reached through QueryPinFilter, not by a query on the pin.
TEST_F(MediaTest, PinsAnswerOnlyIPinAndShareTheirFiltersCount) {
    CComPtr<IBaseFilter> capture;
    ASSERT_EQ(capture.CoCreateInstance(CLSID_VideoCapture, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    CComPtr<IEnumPins> pins;
    ASSERT_EQ(capture->EnumPins(&pins), S_OK);
    IPin* got[3] = {};
    ULONG fetched = 0;
    // Asks for one more than there are: S_FALSE with fetched at 2 means the list ran out, and
    // got[2] stays null.
    EXPECT_EQ(pins->Next(3, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    for (IPin* pin : {got[0], got[1]}) {
        void* pv = nullptr;
        EXPECT_EQ(pin->QueryInterface(IID_IBaseFilter, &pv), E_NOINTERFACE);
        EXPECT_EQ(pin->QueryInterface(IID_IEnumPins, &pv), E_NOINTERFACE);
        IBaseFilter* owner = nullptr;
        ASSERT_EQ(pin->QueryPinFilter(&owner), S_OK);
        EXPECT_EQ(owner, capture.p);
        // QueryPinFilter hands out a reference that the caller must give back.
        owner->Release();
        // Starts as the wrong answer, so a call that leaves it untouched fails the check.
        PIN_DIRECTION dir = PINDIR_INPUT;
        EXPECT_EQ(pin->QueryDirection(&dir), S_OK);
        EXPECT_EQ(dir, PINDIR_OUTPUT);
        pin->Release();
    }
    pins.Release();
    // Detach gives up the pointer without releasing it, so the explicit Release is the last one
    // and its count can be checked. The enumerator and pins have to be released before this.
    EXPECT_EQ(capture.Detach()->Release(), 0u);
}

// A graph and four filters that have not joined it; each test adds those it needs. Renderers serve
// here only as filters to be named.
class GraphNaming : public MediaTest {
protected:
    void SetUp() override {
        MediaTest::SetUp();
        ASSERT_EQ(m_graph.CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        for (auto& f : m_filters)
            ASSERT_EQ(f.CoCreateInstance(CLSID_VideoRenderer, nullptr, CLSCTX_ALL), S_OK);
    }
    void TearDown() override {
        // The graph goes first because it holds references to the filters added to it. In the
        // other order their counts could not reach 0.
        EXPECT_EQ(m_graph.Detach()->Release(), 0u);
        for (auto& f : m_filters) EXPECT_EQ(f.Detach()->Release(), 0u);
        MediaTest::TearDown();
    }
    // The name the filter itself reports, to be compared with what the graph finds.
    std::u16string NameOf(IBaseFilter* filter) {
        FILTER_INFO info{};
        EXPECT_EQ(filter->QueryFilterInfo(&info), S_OK);
        // pGraph comes with a reference when the filter is in a graph and is null otherwise.
        // Without this Release the count in TearDown would be off.
        if (info.pGraph) info.pGraph->Release();
        return info.achName;
    }
    // Gives a borrowed pointer: the reference in found is dropped on return. Use it for comparison
    // and do not release it. Any result but S_OK becomes null.
    IBaseFilter* Found(const char16_t* name) {
        CComPtr<IBaseFilter> found;
        if (m_graph->FindFilterByName(name, &found) != S_OK) return nullptr;
        return found;  // the graph still holds it
    }

    CComPtr<IGraphBuilder> m_graph;
    CComPtr<IBaseFilter> m_filters[4];
};

TEST_F(GraphNaming, FindsFiltersByTheNamesTheyWereGiven) {
    EXPECT_EQ(m_graph->AddFilter(m_filters[0], u"Video Renderer"), S_OK);
    EXPECT_EQ(m_graph->AddFilter(m_filters[1], u"Still image filter"), S_OK);
    EXPECT_EQ(Found(u"Video Renderer"), m_filters[0].p);
    EXPECT_EQ(Found(u"Still image filter"), m_filters[1].p);
    EXPECT_EQ(NameOf(m_filters[0]), u"Video Renderer");
    FILTER_INFO info{};
    ASSERT_EQ(m_filters[0]->QueryFilterInfo(&info), S_OK);
    // The filter reports the very graph it was added to, through the base interface.
    EXPECT_EQ(info.pGraph, static_cast<IFilterGraph*>(m_graph.p));
    info.pGraph->Release();

    IBaseFilter* out = reinterpret_cast<IBaseFilter*>(0x1);
    // Differs only in case, so names are matched case-sensitively. The non-null start value of out
    // shows that a failed search clears it.
    EXPECT_EQ(m_graph->FindFilterByName(u"video renderer", &out), VFW_E_NOT_FOUND);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(m_graph->FindFilterByName(u"Nothing", &out), VFW_E_NOT_FOUND);
    EXPECT_EQ(m_graph->FindFilterByName(u"Nothing", nullptr), E_POINTER);
    EXPECT_EQ(m_graph->AddFilter(nullptr, u"x"), E_POINTER);
    // The name is new, so it can only be the filter that is refused. Any failure code will do.
    EXPECT_TRUE(FAILED(m_graph->AddFilter(m_filters[0], u"Again")))
        << "a filter joins a graph once";
}

TEST_F(GraphNaming, MakesDuplicateAndMissingNamesUnique) {
    EXPECT_EQ(m_graph->AddFilter(m_filters[0], u"Video Renderer"), S_OK);
    // Not compared with S_OK, since DirectShow has success codes that say the name was changed.
    const HRESULT dup = m_graph->AddFilter(m_filters[1], u"Video Renderer");
    EXPECT_TRUE(SUCCEEDED(dup));
    // A null name and an empty one are both accepted, and the graph makes up a name for each.
    EXPECT_EQ(m_graph->AddFilter(m_filters[2], nullptr), S_OK);
    EXPECT_EQ(m_graph->AddFilter(m_filters[3], u""), S_OK);

    const std::u16string names[4] = {NameOf(m_filters[0]), NameOf(m_filters[1]),
                                     NameOf(m_filters[2]), NameOf(m_filters[3])};
    EXPECT_EQ(names[0], u"Video Renderer");
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(names[i].empty());
        // Starting at i + 1 compares each pair once, six in all.
        for (int j = i + 1; j < 4; ++j) EXPECT_NE(names[i], names[j]);
        // A name the graph made up must also be the one it searches by, not just the one the
        // filter reports.
        EXPECT_EQ(Found(names[i].c_str()), m_filters[i].p) << i;
    }
    EXPECT_EQ(Found(u"Video Renderer"), m_filters[0].p) << "the first holder keeps the name";
}

TEST_F(GraphNaming, RemovedFilterLeavesTheGraphAndItsName) {
    ASSERT_EQ(m_graph->AddFilter(m_filters[0], u"Video Renderer"), S_OK);
    ASSERT_EQ(m_graph->RemoveFilter(m_filters[0]), S_OK);
    EXPECT_EQ(Found(u"Video Renderer"), nullptr);
    FILTER_INFO info{};
    ASSERT_EQ(m_filters[0]->QueryFilterInfo(&info), S_OK);
    // Removal has to reach the filter too, which must no longer report a graph.
    EXPECT_EQ(info.pGraph, nullptr);
    EXPECT_EQ(m_graph->RemoveFilter(m_filters[0]), VFW_E_NOT_FOUND);
    EXPECT_EQ(m_graph->AddFilter(m_filters[1], u"Video Renderer"), S_OK)
        << "the name is free again";
}

// A filter name has room for 128 characters with its terminator, so 127 remain of 300. Two equal
// long names must differ within those 127: a suffix put after them would be cut off and both would
// read the same.
TEST_F(GraphNaming, LongNamesFitTheFilterInfo) {
    std::u16string longName(300, u'n');
    ASSERT_TRUE(SUCCEEDED(m_graph->AddFilter(m_filters[0], longName.c_str())));
    ASSERT_TRUE(SUCCEEDED(m_graph->AddFilter(m_filters[1], longName.c_str())));
    const std::u16string a = NameOf(m_filters[0]);
    const std::u16string b = NameOf(m_filters[1]);
    EXPECT_EQ(a.size(), 127u);
    EXPECT_EQ(b.size(), 127u);
    EXPECT_NE(a, b);
}

// A graph holding one recording filter, whose events the test raises directly.
class GraphEvents : public MediaTest {
protected:
    void SetUp() override {
        MediaTest::SetUp();
        ASSERT_EQ(m_graph.CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        // Another interface of the same graph, holding its own reference. TearDown must release it
        // before it expects the graph's count to be 0.
        ASSERT_EQ(m_graph.QueryInterface(&m_events), S_OK);
        // The test keeps the reference from new and the graph takes another, so the filter
        // outlives the graph and is released last.
        m_filter = new RecordingSink();
        ASSERT_EQ(m_graph->AddFilter(m_filter, u"Recorder"), S_OK);
    }
    void TearDown() override {
        m_events.Release();
        EXPECT_EQ(m_graph.Detach()->Release(), 0u);
        EXPECT_EQ(m_filter->Release(), 0u);
        MediaTest::TearDown();
    }
    // Empties the queue without waiting, as the timeout is 0, and gives the codes in the order
    // they come out.
    std::vector<LONG> DrainCodes() {
        std::vector<LONG> codes;
        LONG code;
        LONG_PTR p1, p2;
        while (m_events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
            codes.push_back(code);
            // Each event taken from the queue owns its parameters, such as strings, and whoever
            // took it must free them.
            m_events->FreeEventParams(code, p1, p2);
        }
        return codes;
    }

    CComPtr<IGraphBuilder> m_graph;
    CComPtr<IMediaEventEx> m_events;
    RecordingSink* m_filter = nullptr;
};

// Gives every event its own code to tell two things apart: only 2 and 3 are posted, as the window
// is set and notification is on just for them, while all five are queued in order.
TEST_F(GraphEvents, PostsEachEventToTheNotifyWindowUntilItIsCleared) {
    PostRecorder posts;
    m_filter->RaiseEvent(EC_USER + 1, 0, 0);  // no window yet: queued, not posted
    ASSERT_EQ(m_events->SetNotifyWindow(0x1234, 0x8001, 77), S_OK);
    m_filter->RaiseEvent(EC_USER + 2, 0, 0);
    m_filter->RaiseEvent(EC_USER + 3, 0, 0);
    ASSERT_EQ(m_events->SetNotifyFlags(AM_MEDIAEVENT_NONOTIFY), S_OK);
    m_filter->RaiseEvent(EC_USER + 4, 0, 0);
    ASSERT_EQ(m_events->SetNotifyFlags(0), S_OK);
    // A window of 0 clears the target, so event 5 is queued only.
    ASSERT_EQ(m_events->SetNotifyWindow(0, 0x8001, 77), S_OK);
    m_filter->RaiseEvent(EC_USER + 5, 0, 0);

    const auto got = posts.Posts();
    ASSERT_EQ(got.size(), 2u);
    for (const auto& p : got) {
        EXPECT_EQ(p.hwnd, 0x1234);
        EXPECT_EQ(p.msg, 0x8001);
        EXPECT_EQ(p.wParam, 0);
        // The value given to SetNotifyWindow comes back as lParam. The message does not carry the
        // event, which has to be fetched with GetEvent.
        EXPECT_EQ(p.lParam, 77);
    }
    EXPECT_EQ(DrainCodes(),
              (std::vector<LONG>{EC_USER + 1, EC_USER + 2, EC_USER + 3, EC_USER + 4, EC_USER + 5}));
}

TEST_F(GraphEvents, QueueKeepsTheNewestAndFreesWhatItDrops) {
    const long stringsBefore = platform::LiveStringCount();
    // Each string passes to the event that carries it, so the test does not free them; i marks the
    // order.
    for (int i = 0; i < 200; ++i)
        m_filter->RaiseEvent(EC_STILL_IMAGE_WRITTEN,
                             reinterpret_cast<LONG_PTR>(SysAllocString(u"\\x.jpg")), i);
    // The queue holds 64 events. The 136 dropped from the 200 must have had their strings freed,
    // leaving 64 alive.
    EXPECT_EQ(platform::LiveStringCount(), stringsBefore + 64);

    LONG code;
    LONG_PTR p1, p2;
    ASSERT_EQ(m_events->GetEvent(&code, &p1, &p2, 0), S_OK);
    EXPECT_EQ(code, EC_STILL_IMAGE_WRITTEN);
    // Events 0 to 135 are gone, so the first one left carries 136.
    EXPECT_EQ(p2, 200 - 64) << "the oldest were dropped";
    EXPECT_EQ(std::u16string(reinterpret_cast<BSTR>(p1)), u"\\x.jpg");
    EXPECT_EQ(m_events->FreeEventParams(code, p1, p2), S_OK);
    // The rest stay queued: releasing the graph frees them (checked after TearDown's releases).
    m_events.Release();
    // With m_events already released this is the last reference, and the graph frees the 63
    // strings still queued as it goes.
    EXPECT_EQ(m_graph.Detach()->Release(), 0u);
    EXPECT_EQ(platform::LiveStringCount(), stringsBefore);
    m_graph = nullptr;
    // TearDown releases a graph unconditionally, so it needs a new one. This local reference ends
    // with the test body, before TearDown checks the count.
    CComPtr<IGraphBuilder> fresh;
    ASSERT_EQ(fresh.CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    m_graph = fresh;
    ASSERT_EQ(m_graph.QueryInterface(&m_events), S_OK);
}

TEST_F(GraphEvents, GetEventTimesOutOnAnEmptyQueueAndChecksPointers) {
    LONG code = 5;
    LONG_PTR p1 = 5, p2 = 5;
    // With a timeout of 0 an empty queue gives E_ABORT at once.
    EXPECT_EQ(m_events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
    EXPECT_EQ(m_events->GetEvent(nullptr, &p1, &p2, 0), E_POINTER);
    // Starts at -1 so that the 0 must have been written by the call.
    LONG flags = -1;
    EXPECT_EQ(m_events->GetNotifyFlags(&flags), S_OK);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(m_events->SetNotifyFlags(0x10), E_INVALIDARG);
}

// Four threads raise ten events each. The 40 stay below the queue's limit of 64, so a lower count
// means lost events and not dropped ones. The order is not checked.
TEST_F(GraphEvents, EventsRaisedFromManyThreadsAllArrive) {
    PostRecorder posts;
    ASSERT_EQ(m_events->SetNotifyWindow(9, 0x8001, 0), S_OK);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this] {
            for (int i = 0; i < 10; ++i) m_filter->RaiseEvent(EC_USER + 7, 0, 0);
        });
    // All raising must be over before the posts and the queue are counted.
    for (auto& t : threads) t.join();
    EXPECT_EQ(posts.Posts().size(), 40u);
    EXPECT_EQ(DrainCodes().size(), 40u);
}

// Without a graph there is no queue to take the event, so the filter has to free its string
// itself. Here the string is the second parameter, where EC_STILL_IMAGE_WRITTEN carries it in the
// first.
TEST_F(MediaTest, FilterOutsideAGraphFreesTheParametersOfItsEvents) {
    const long stringsBefore = platform::LiveStringCount();
    RecordingSink* filter = new RecordingSink();
    filter->RaiseEvent(EC_STILL_IMAGE_FAILED, E_FAIL,
                       reinterpret_cast<LONG_PTR>(SysAllocString(u"\\a.jpg")));
    EXPECT_EQ(platform::LiveStringCount(), stringsBefore);
    EXPECT_EQ(filter->Release(), 0u);
}

}  // namespace
}  // namespace mediatest
