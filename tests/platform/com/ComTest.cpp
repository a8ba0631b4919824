// The COM core: the owning pointer's rules, the class registry, BSTR and VARIANT ownership.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AssertCatcher.h"
#include "platform/com/Alloc.h"
#include "platform/com/ClassTable.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Testing.h"
#include "platform/core/Core.h"

namespace {

// A counted object that records its AddRef/Release traffic.
struct Counted : IUnknown {
    // Made up for these tests, and the one identifier besides IID_IUnknown that QueryInterface
    // answers.
    static constexpr IID kIid{0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
    // The log is borrowed, not owned: it must outlive the object, since AddRef and Release both
    // write to it.
    explicit Counted(std::vector<std::string>* log, std::string name)
        : log(log), name(std::move(name)) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, kIid)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override {
        log->push_back(name + "+");
        return ++refs;
    }
    // Logs before the count drops and never deletes, so a count of 0 would leave the object
    // readable.
    ULONG Release() override {
        log->push_back(name + "-");
        return --refs;  // lives on the stack; the count is what the tests read
    }
    std::vector<std::string>* log;
    std::string name;
    // Starts at one for the test's own hold, so a balanced test ends at 1, not 0.
    ULONG refs = 1;
};

using testing_support::AssertCatcher;

class ComPtrTest : public ::testing::Test {
protected:
    std::vector<std::string> log;
    AssertCatcher asserts;
};

TEST_F(ComPtrTest, AssignmentAddsTheNewReferenceBeforeReleasingTheOld) {
    Counted a(&log, "a"), b(&log, "b");
    {
        // The inner scope ends the pointer's life before the log is compared, so the destructor's
        // release is part of what is checked.
        CComPtr<Counted> p;
        EXPECT_EQ(p.p, nullptr);
        p = &a;
        p = &b;
        EXPECT_EQ(a.refs, 1u);
        EXPECT_EQ(b.refs, 2u);
        p = &b;  // the pointer it holds: nothing happens
    }
    // "b+" ahead of "a-" is the order under test: releasing first could destroy an object that the
    // new one depends on. The last "b-" is the destructor's, and assigning b a second time left no
    // entry.
    EXPECT_EQ(log, (std::vector<std::string>{"a+", "b+", "a-", "b-"}));
    EXPECT_EQ(b.refs, 1u);
}

TEST_F(ComPtrTest, ReleaseNullsThePointerBeforeReleasing) {
    struct Watch : Counted {
        using Counted::Counted;
        CComPtr<Counted>* holder = nullptr;
        // A non-null marker: if Release never ran, or ran with the pointer still set, the later
        // comparison with null fails.
        Counted* seenInRelease = reinterpret_cast<Counted*>(1);
        ULONG Release() override {
            seenInRelease = holder->p;
            return Counted::Release();
        }
    } w(&log, "w");
    CComPtr<Counted> p(&w);
    // The pointer class overloads & to hand out its inner pointer for out parameters, so
    // std::addressof is needed to reach the object itself.
    w.holder = std::addressof(p);
    p.Release();
    EXPECT_EQ(w.seenInRelease, nullptr);
    EXPECT_EQ(w.refs, 1u);
    p.Release();  // a second reset does nothing
    EXPECT_EQ(w.refs, 1u);
}

TEST_F(ComPtrTest, OutValueOnlyWhileNullAndCallsOnlyWhileSet) {
    Counted a(&log, "a");
    CComPtr<Counted> p;
    (void)&p;  // null: fine
    EXPECT_EQ(asserts.Count(), 0);
    p = &a;
    (void)&p;  // would leak the held reference
    // Reported(n) is n where the checks are compiled in and 0 where they are not, so one
    // expectation serves both builds.
    EXPECT_EQ(asserts.Count(), AssertCatcher::Reported(1));
    // Emptied first because operator-> is expected to complain only about a null pointer.
    p.Release();
    (void)p.operator->();
    // Debug builds report both; a release build compiles the checks out.
    EXPECT_EQ(asserts.Count(), AssertCatcher::Reported(2));
    for (const auto& f : asserts.Caught())
        EXPECT_NE(f.file.find("ComPtr.h"), std::string::npos) << f.file;
}

TEST_F(ComPtrTest, QueryFillsAnotherOwningPointerWithOneReference) {
    Counted a(&log, "a");
    CComPtr<Counted> p(&a);
    CComPtr<IUnknown> q;
    EXPECT_EQ(p.QueryInterface(&q), S_OK);
    EXPECT_EQ(static_cast<IUnknown*>(q), static_cast<IUnknown*>(&a));
    // One for the test, one for p and one for q. A fourth would mean that the query's reference
    // was counted again when q took it.
    EXPECT_EQ(a.refs, 3u);
    q.Release();
    p.Release();
    EXPECT_EQ(a.refs, 1u);
}

TEST(OleAutoTest, StringsAreLengthPrefixedCopies) {
    // Strings are counted against this starting value, not zero, so ones that live elsewhere in
    // the process do not matter.
    long live = platform::LiveStringCount();
    BSTR s = SysAllocString(u"VCapName");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 8u);
    // The prefix sits in the four bytes before the first character and counts bytes without the
    // terminator: 8 characters of 2 bytes give 16.
    EXPECT_EQ(reinterpret_cast<std::uint32_t*>(s)[-1], 16u);
    EXPECT_EQ(s[8], 0);
    BSTR empty = SysAllocString(u"");
    EXPECT_EQ(SysStringLen(empty), 0u);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    SysFreeString(s);
    SysFreeString(empty);
    SysFreeString(nullptr);
    EXPECT_EQ(platform::LiveStringCount(), live);
}

TEST(OleAutoTest, VariantCopyMakesAnIndependentCopyAndKeepsTheDestinationOnFailure) {
    long live = platform::LiveStringCount();
    VARIANT src, dst;
    VariantInit(&src);
    VariantInit(&dst);
    src.vt = VT_BSTR;
    src.bstrVal = SysAllocString(u"CAM1:");
    ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
    EXPECT_NE(dst.bstrVal, src.bstrVal);
    // Clearing the source before reading the copy shows that the destination does not lean on the
    // source's string.
    VariantClear(&src);
    EXPECT_EQ(std::u16string(dst.bstrVal), u"CAM1:");

    VARIANT other;
    VariantInit(&other);
    other.vt = VT_BSTR;
    other.bstrVal = SysAllocString(u"CAM2:");
    {
        // Opened only after "CAM2:" is allocated, and closed before the checks, so the copy is the
        // one call that meets the failure.
        platform::ScopedAllocFailure fail;
        EXPECT_EQ(VariantCopy(&dst, &other), E_OUTOFMEMORY);
    }
    EXPECT_EQ(std::u16string(dst.bstrVal), u"CAM1:");  // untouched
    VariantClear(&other);
    VariantClear(&dst);
    EXPECT_EQ(dst.vt, VT_EMPTY);
    EXPECT_EQ(platform::LiveStringCount(), live);
}

TEST(OleAutoTest, VariantHoldsAReferenceToAnInterface) {
    std::vector<std::string> log;
    Counted a(&log, "a");
    VARIANT v, w;
    VariantInit(&v);
    VariantInit(&w);
    v.vt = VT_UNKNOWN;
    v.punkVal = &a;
    // The variant was filled by hand, so the reference it will give back must be added by hand: 1
    // becomes 2, the copy makes 3, and the two clears return it to 1.
    a.AddRef();
    EXPECT_EQ(VariantCopy(&w, &v), S_OK);
    EXPECT_EQ(a.refs, 3u);
    VariantClear(&v);
    VariantClear(&w);
    EXPECT_EQ(a.refs, 1u);
    // Both variants were cleared above, so overwriting their fields loses no reference.
    v.vt = VT_I4;
    v.lVal = -7;
    EXPECT_EQ(VariantCopy(&w, &v), S_OK);
    EXPECT_EQ(w.lVal, -7);
}

TEST(OleAutoTest, StringVariantThrowsTheOutOfMemoryExceptionWhenItCannotCopy) {
    long live = platform::LiveStringCount();
    {
        CComVariant v(u"CAM1:");
        EXPECT_EQ(v.vt, VT_BSTR);
        EXPECT_EQ(std::u16string(v.bstrVal), u"CAM1:");
    }
    bool caught = false;
    try {
        // Declared before the variant, so it is active during the constructor. The throw unwinds
        // it before the handler runs, and allocation works again there.
        platform::ScopedAllocFailure fail;
        CComVariant v(u"CAM1:");
    } catch (CMemoryException* e) {
        caught = true;
        // MFC exceptions are thrown by pointer, and the handler that ends one must call Delete to
        // free it.
        e->Delete();
    }
    EXPECT_TRUE(caught);
    EXPECT_EQ(platform::LiveStringCount(), live);
}

// A class object that makes Counted-like heap objects and counts what is alive.
struct Thing : IUnknown {
    // Shared by all instances, raised in the constructor and lowered in the destructor, so a
    // leaked object shows as a count above 0.
    static inline int alive = 0;
    LONG refs = 1;
    int tag;
    explicit Thing(int t) : tag(t) { ++alive; }
    virtual ~Thing() { --alive; }
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!IsEqualIID(riid, IID_IUnknown)) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = this;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ULONG(InterlockedIncrement(&refs)); }
    ULONG Release() override {
        // The result is kept in a local because the member no longer exists once the object has
        // deleted itself.
        LONG n = InterlockedDecrement(&refs);
        if (n == 0) delete this;
        return ULONG(n);
    }
};

// Hands its tag to each Thing it makes, which lets a test tell which registration served a
// request.
struct ThingFactory : IClassFactory {
    LONG refs = 1;
    int tag;
    explicit ThingFactory(int t) : tag(t) {}
    virtual ~ThingFactory() = default;
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(InterlockedIncrement(&refs)); }
    ULONG Release() override {
        LONG n = InterlockedDecrement(&refs);
        if (n == 0) delete this;
        return ULONG(n);
    }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* t = new Thing(tag);
        HRESULT hr = t->QueryInterface(riid, ppv);
        // Drops the creation reference. After a successful query the count goes from 2 to 1, the
        // caller's; after a failed one it goes from 1 to 0 and the object is destroyed.
        t->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

constexpr CLSID kThingClass{0xABCDEF01, 0x1234, 0x5678, {9, 8, 7, 6, 5, 4, 3, 2}};

// Returns the tag of the object created, -1 when the class is not registered for the context, or
// -2 for another failure. The cast holds only because each registration of this class here makes a
// Thing.
int CreatedTag(DWORD ctx) {
    IUnknown* p = nullptr;
    HRESULT hr =
        CoCreateInstance(kThingClass, nullptr, ctx, IID_IUnknown, reinterpret_cast<void**>(&p));
    if (FAILED(hr)) return hr == REGDB_E_CLASSNOTREG ? -1 : -2;
    // Read before the release below, which destroys the object. That release returning 0 shows
    // that creation left exactly one reference.
    int tag = static_cast<Thing*>(p)->tag;
    EXPECT_EQ(p->Release(), 0u);
    return tag;
}

TEST(ClassRegistryTest, OverridesWinUntilRevokedAndUnknownClassesAreNotRegistered) {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CreatedTag(CLSCTX_ALL), -1);

    platform::com::RegisterBuiltinClass(kThingClass, CLSCTX_INPROC_SERVER,
                                        [](IUnknown* outer, REFIID riid, void** ppv) {
                                            // A factory on the stack works here because
                                            // CreateInstance never touches the factory's own
                                            // count, so it cannot reach the branch that deletes
                                            // it.
                                            ThingFactory f(1);
                                            return f.CreateInstance(outer, riid, ppv);
                                        });
    EXPECT_EQ(CreatedTag(CLSCTX_INPROC_SERVER), 1);
    EXPECT_EQ(CreatedTag(CLSCTX_ALL), 1);
    EXPECT_EQ(CreatedTag(CLSCTX_LOCAL_SERVER), -1);  // a context the class does not serve

    // Starts with the test's reference. Registration adds its own and revocation drops it, which
    // is why the final Release returns 0.
    auto* factory = new ThingFactory(2);
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(kThingClass, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &cookie),
              S_OK);
    EXPECT_EQ(CreatedTag(CLSCTX_INPROC_SERVER), 2);
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
    EXPECT_EQ(CreatedTag(CLSCTX_INPROC_SERVER), 1);
    EXPECT_EQ(factory->Release(), 0u);  // the registry gave its reference back

    // The registration would otherwise outlast this test and change what later ones find.
    platform::com::UnregisterBuiltinClass(kThingClass);
    EXPECT_EQ(CreatedTag(CLSCTX_ALL), -1);
    EXPECT_EQ(Thing::alive, 0);
    CoUninitialize();
}

TEST(ClassRegistryTest, CreationNeedsComInitialisedOnTheThread) {
    EXPECT_EQ(platform::com::InitCount(), 0);
    // A non-null marker, so the check below proves that a failed creation clears the caller's
    // pointer.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(kThingClass, nullptr, CLSCTX_ALL, IID_IUnknown, &p),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    // S_FALSE still counts as an initialisation, so two calls to CoUninitialize are needed to get
    // back to 0.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(platform::com::InitCount(), 0);
}

TEST(HResultTest, PlatformErrorsConvertIntoTheirFacility) {
    // ERROR_NO_MORE_ITEMS is 259, or 0x103; the failure bit and facility 7 are put above it.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS), MakeHResult(0x80070103u));
    EXPECT_EQ(HRESULT_FROM_WIN32(0), 0);
    // Just the low 16 bits of the code survive: 0x12345 keeps 0x2345.
    EXPECT_EQ(HRESULT_FROM_WIN32(0x12345), MakeHResult(0x80072345u));
    EXPECT_TRUE(FAILED(E_FAIL));
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
}

}  // namespace
