// The in-memory property bag: newest-first lookup, copies on both sides, counts, failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "AssertCatcher.h"
#include "PropertyBag.h"
#include "platform/com/Alloc.h"
#include "platform/com/Debug.h"
#include "platform/com/Testing.h"
#include "platform/core/Core.h"
#include "platform/core/Testing.h"

namespace {

using testing_support::AssertCatcher;

VARIANT StringVariant(const char16_t* s) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(s);
    return v;
}

std::u16string ReadString(IPropertyBag& bag, const char16_t* name, HRESULT* hr = nullptr) {
    VARIANT v;
    VariantInit(&v);
    HRESULT r = bag.Read(name, &v, nullptr);
    if (hr) *hr = r;
    std::u16string out = v.vt == VT_BSTR ? std::u16string(v.bstrVal) : u"<none>";
    VariantClear(&v);
    return out;
}

class PropertyBagTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_strings = platform::LiveStringCount();
        m_blocks = platform::LiveHeapBlocks();
    }
    void TearDown() override {
        // Every name, value and node the bags made has been given back.
        EXPECT_EQ(platform::LiveStringCount(), m_strings);
        EXPECT_EQ(platform::LiveHeapBlocks(), m_blocks);
    }
    long m_strings = 0;
    long m_blocks = 0;
};

TEST_F(PropertyBagTest, MissingNameIsInvalidArgumentAndLeavesTheValueAlone) {
    CPropertyBag bag;
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(bag.Read(u"VCapName", &v, nullptr), E_INVALIDARG);
    EXPECT_EQ(v.vt, VT_EMPTY);

    v.vt = VT_I4;
    v.lVal = 42;
    VARIANT s = StringVariant(u"CAM1:");
    EXPECT_EQ(bag.Write(u"VCapName", &s), S_OK);
    EXPECT_EQ(bag.Read(u"vcapname", &v, nullptr), E_INVALIDARG);  // names are case-sensitive
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 42);
    VariantClear(&s);
}

TEST_F(PropertyBagTest, NewestWriteOfANameIsRead) {
    CPropertyBag bag;
    VARIANT a = StringVariant(u"CAM1:");
    VARIANT b = StringVariant(u"CAM2:");
    VARIANT other = StringVariant(u"x");
    EXPECT_EQ(bag.Write(u"VCapName", &a), S_OK);
    EXPECT_EQ(bag.Write(u"Other", &other), S_OK);
    EXPECT_EQ(bag.Write(u"VCapName", &b), S_OK);
    HRESULT hr;
    EXPECT_EQ(ReadString(bag, u"VCapName", &hr), u"CAM2:");
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(ReadString(bag, u"Other"), u"x");
    // Both writes of the name are kept until the bag goes.
    EXPECT_EQ(platform::LiveHeapBlocks(), m_blocks + 3);
    VariantClear(&a);
    VariantClear(&b);
    VariantClear(&other);
}

TEST_F(PropertyBagTest, ValuesAreCopiedInAndOut) {
    CPropertyBag bag;
    VARIANT v = StringVariant(u"CAM1:");
    ASSERT_EQ(bag.Write(u"VCapName", &v), S_OK);
    VariantClear(&v);  // the caller's copy goes; the bag keeps its own

    VARIANT out1, out2;
    VariantInit(&out1);
    VariantInit(&out2);
    ASSERT_EQ(bag.Read(u"VCapName", &out1, nullptr), S_OK);
    ASSERT_EQ(bag.Read(u"VCapName", &out2, nullptr), S_OK);
    EXPECT_EQ(std::u16string(out1.bstrVal), u"CAM1:");
    EXPECT_NE(out1.bstrVal, out2.bstrVal);
    VariantClear(&out1);
    VariantClear(&out2);

    VARIANT n;
    VariantInit(&n);
    n.vt = VT_I4;
    n.lVal = -3;
    ASSERT_EQ(bag.Write(u"Number", &n), S_OK);
    VARIANT nOut;
    VariantInit(&nOut);
    nOut.vt = VT_BSTR;  // a requested type is not honoured: the stored type comes back
    nOut.bstrVal = nullptr;
    ASSERT_EQ(bag.Read(u"Number", &nOut, nullptr), S_OK);
    EXPECT_EQ(nOut.vt, VT_I4);
    EXPECT_EQ(nOut.lVal, -3);
}

TEST_F(PropertyBagTest, FailedWritesLeaveTheBagAsItWas) {
    CPropertyBag bag;
    VARIANT first = StringVariant(u"CAM1:");
    VARIANT second = StringVariant(u"CAM2:");
    ASSERT_EQ(bag.Write(u"VCapName", &first), S_OK);
    long blocks = platform::LiveHeapBlocks();

    struct Case {
        int skip;  // allocations that succeed before the one that fails
        HRESULT expected;
    } cases[] = {
        {0, E_OUTOFMEMORY},  // the node
        {1, E_OUTOFMEMORY},  // the copy of the name
        {2, E_OUTOFMEMORY},  // the copy of the value (VariantCopy's own failure)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.skip);
        AssertCatcher asserts;
        {
            platform::ScopedAllocFailure fail(c.skip, 1);
            EXPECT_EQ(bag.Write(u"VCapName", &second), c.expected);
            EXPECT_EQ(fail.Refused(), 1);
        }
        // Only a node that could not be allocated is a violation, reported naming the bag's source.
        ASSERT_EQ(asserts.Count(), AssertCatcher::Reported(c.skip == 0 ? 1 : 0));
        for (const auto& f : asserts.Caught())
            EXPECT_NE(f.file.find("PropertyBag"), std::string::npos) << f.file;
        EXPECT_EQ(ReadString(bag, u"VCapName"), u"CAM1:");
        EXPECT_EQ(platform::LiveHeapBlocks(), blocks);
    }
    VariantClear(&first);
    VariantClear(&second);
}

TEST_F(PropertyBagTest, AFailedCopyOnReadIsReturnedAndLeavesTheValueAlone) {
    CPropertyBag bag;
    VARIANT v = StringVariant(u"CAM1:");
    ASSERT_EQ(bag.Write(u"VCapName", &v), S_OK);
    VariantClear(&v);
    VARIANT out;
    VariantInit(&out);
    out.vt = VT_I4;
    out.lVal = 7;
    {
        platform::ScopedAllocFailure fail;  // the copy of the string
        EXPECT_EQ(bag.Read(u"VCapName", &out, nullptr), E_OUTOFMEMORY);
        EXPECT_EQ(fail.Refused(), 1);
    }
    EXPECT_EQ(out.vt, VT_I4);
    EXPECT_EQ(out.lVal, 7);
    EXPECT_EQ(ReadString(bag, u"VCapName"), u"CAM1:") << "the stored value survives";
}

// The count's place in the object, found as the 32-bit value that AddRef moves from 1 to 2.
LONG* CountOf(CPropertyBag& bag) {
    auto* bytes = reinterpret_cast<unsigned char*>(&bag);
    auto valueAt = [&](std::size_t offset) {
        LONG v;
        std::memcpy(&v, bytes + offset, sizeof v);
        return v;
    };
    std::vector<std::size_t> ones;
    for (std::size_t o = 0; o + sizeof(LONG) <= sizeof(CPropertyBag); o += alignof(LONG))
        if (valueAt(o) == 1) ones.push_back(o);
    bag.AddRef();
    LONG* found = nullptr;
    for (std::size_t o : ones)
        if (valueAt(o) == 2) found = reinterpret_cast<LONG*>(bytes + o);
    bag.Release();
    return found;
}

TEST_F(PropertyBagTest, ReleaseOfACountWithAllBitsSetIsReportedNamingTheSource) {
    CPropertyBag bag;
    LONG* count = CountOf(bag);
    ASSERT_NE(count, nullptr);
    AssertCatcher asserts;
    EXPECT_EQ(bag.AddRef(), 2u);
    EXPECT_EQ(bag.Release(), 1u);
    ASSERT_EQ(asserts.Count(), 0) << "an ordinary count is no violation";
    *count = -1;  // 0xFFFFFFFF: a count released more often than it was taken
    EXPECT_EQ(bag.Release(), 0xFFFFFFFEu);
    ASSERT_EQ(asserts.Count(), AssertCatcher::Reported(1));
    for (const auto& f : asserts.Caught())
        EXPECT_NE(f.file.find("PropertyBag"), std::string::npos) << f.file;
    *count = 1;  // the stack bag is destroyed at the end of its scope, whatever its count
}

TEST_F(PropertyBagTest, NullPointersAreRefused) {
    CPropertyBag bag;
    VARIANT v = StringVariant(u"x");
    EXPECT_EQ(bag.Write(nullptr, &v), E_POINTER);
    EXPECT_EQ(bag.Write(u"a", nullptr), E_POINTER);
    EXPECT_EQ(bag.Read(nullptr, &v, nullptr), E_POINTER);
    EXPECT_EQ(bag.Read(u"a", nullptr, nullptr), E_POINTER);
    EXPECT_EQ(bag.QueryInterface(IID_IPropertyBag, nullptr), E_POINTER);
    VariantClear(&v);
}

TEST_F(PropertyBagTest, QueryInterfaceAndReferenceCounting) {
    auto* bag = new CPropertyBag;
    void* unk = nullptr;
    void* pb = nullptr;
    ASSERT_EQ(bag->QueryInterface(IID_IUnknown, &unk), S_OK);
    ASSERT_EQ(bag->QueryInterface(IID_IPropertyBag, &pb), S_OK);
    EXPECT_EQ(unk, pb);
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(bag->QueryInterface(IID_IPersistPropertyBag, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(bag->Release(), 2u);
    EXPECT_EQ(bag->Release(), 1u);
    EXPECT_EQ(bag->AddRef(), 2u);
    EXPECT_EQ(bag->Release(), 1u);

    // A bag with several nodes, released from 1: everything it held is freed (checked in TearDown).
    VARIANT a = StringVariant(u"one"), b = StringVariant(u"two");
    bag->Write(u"A", &a);
    bag->Write(u"B", &b);
    bag->Write(u"A", &b);
    VariantClear(&a);
    VariantClear(&b);
    EXPECT_EQ(bag->Release(), 0u);
}

}  // namespace
