// The shared IUnknown: identity from the table, one count across interfaces, self-deletion at
// zero, and creation that refuses aggregation and hands back the asked-for interface.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/com/ComObject.h"

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// These interfaces derive from IUnknown non-virtually, so a class implementing several of them
// holds several IUnknown subobjects at different addresses. That is why identity needs one agreed
// choice.
struct IFirst : IUnknown {
    static constexpr IID kIid{0xA1A1A1A1, 0x1, 0x1, {1, 1, 1, 1, 1, 1, 1, 1}};
    virtual int First() = 0;
};
struct ISecond : IUnknown {
    static constexpr IID kIid{0xB2B2B2B2, 0x2, 0x2, {2, 2, 2, 2, 2, 2, 2, 2}};
    virtual int Second() = 0;
};
struct IThird : IUnknown {
    static constexpr IID kIid{0xC3C3C3C3, 0x3, 0x3, {3, 3, 3, 3, 3, 3, 3, 3}};
    virtual int Third() = 0;
};
// Appears in no interface table here, so asking for it exercises the E_NOINTERFACE path.
struct IAbsent : IUnknown {
    static constexpr IID kIid{0xD4D4D4D4, 0x4, 0x4, {4, 4, 4, 4, 4, 4, 4, 4}};
};
#pragma GCC diagnostic pop

using platform::com::ComExtends;
using platform::com::ComObject;
using platform::com::CreateInstance;
using platform::com::Implements;
using platform::com::InterfaceEntry;
using platform::com::ObjectCore;

// Raised by Pair's constructor and lowered by its destructor. A Triple is counted too, once,
// through its Pair base.
int g_alive = 0;

class Pair : public ComObject<IFirst, ISecond> {
public:
    explicit Pair(int value = 0) : m_value(value) { ++g_alive; }
    int First() override { return 1 + m_value; }
    int Second() override { return 2 + m_value; }

protected:
    // Protected, so a test cannot delete a Pair or put one on the stack; it has to end the
    // object's life through Release.
    ~Pair() override { --g_alive; }
    std::span<const InterfaceEntry<ObjectCore>> Interfaces() override {
        // Static storage is required because the returned span only views the array. The IUnknown
        // row names ISecond to settle which of the two IUnknown bases is the identity.
        static constexpr std::array kRows{Implements<Pair, IUnknown, ISecond>(),
                                          Implements<Pair, IFirst>(), Implements<Pair, ISecond>()};
        return kRows;
    }

private:
    int m_value;
};

class Triple final : public ComExtends<Pair, IThird> {
public:
    // Passes 10 down to Pair, so First() gives 11 and Second() gives 12.
    Triple() : ComExtends(10) {}
    int Third() override { return 3; }

private:
    std::span<const InterfaceEntry<ObjectCore>> Interfaces() override {
        // This override replaces Pair's table rather than adding to it, so the inherited rows are
        // repeated before IThird.
        static constexpr std::array kRows{
            Implements<Triple, IUnknown, ISecond>(), Implements<Triple, IFirst>(),
            Implements<Triple, ISecond>(), Implements<Triple, IThird>()};
        return kRows;
    }
};

template <class I, class T>
I* Query(T* object) {
    // Starts non-null so that a failed query passes the check below only if it cleared the pointer
    // itself.
    void* out = reinterpret_cast<void*>(1);
    const HRESULT hr = object->QueryInterface(IidOf<I>(), &out);
    EXPECT_EQ(SUCCEEDED(hr), out != nullptr);
    return static_cast<I*>(out);
}

class ComObjectTest : public ::testing::Test {
protected:
    // Resetting here keeps a leak in one test from failing the tests after it.
    void SetUp() override { g_alive = 0; }
    void TearDown() override { EXPECT_EQ(g_alive, 0) << "an object leaked"; }
};

TEST_F(ComObjectTest, CreationRefusesAnOuterObjectAndMakesNothing) {
    IUnknown* outer = nullptr;
    ASSERT_EQ(CreateInstance<Pair>(nullptr, IUnknown::kIid, reinterpret_cast<void**>(&outer)),
              S_OK);
    void* out = reinterpret_cast<void*>(1);
    // The outer argument is a real object, and the count of 1 below is that object alone.
    EXPECT_EQ(CreateInstance<Pair>(outer, IFirst::kIid, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(g_alive, 1);
    EXPECT_EQ(outer->Release(), 0u);
}

TEST_F(ComObjectTest, CreationWithoutAnOutPointerFails) {
    EXPECT_EQ(CreateInstance<Pair>(nullptr, IFirst::kIid, nullptr), E_POINTER);
    EXPECT_EQ(g_alive, 0);
}

TEST_F(ComObjectTest, CreationReturnsTheAskedInterfaceWithOneReference) {
    ISecond* second = nullptr;
    // The trailing 5 reaches Pair's constructor, so Second() returns 2 + 5 = 7.
    ASSERT_EQ(CreateInstance<Pair>(nullptr, ISecond::kIid, reinterpret_cast<void**>(&second), 5),
              S_OK);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Second(), 7);
    EXPECT_EQ(g_alive, 1);
    EXPECT_EQ(second->Release(), 0u);
    EXPECT_EQ(g_alive, 0);
}

TEST_F(ComObjectTest, CreationForAnUnknownInterfaceDestroysTheObject) {
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateInstance<Pair>(nullptr, IAbsent::kIid, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // Zero here shows that the failed request left no object behind for the caller to release.
    EXPECT_EQ(g_alive, 0);
}

TEST_F(ComObjectTest, EveryInterfaceSharesOneCountAndOneIdentity) {
    IFirst* first = nullptr;
    ASSERT_EQ(CreateInstance<Triple>(nullptr, IFirst::kIid, reinterpret_cast<void**>(&first)),
              S_OK);
    EXPECT_EQ(first->First(), 11);
    ISecond* second = Query<ISecond>(first);
    IThird* third = Query<IThird>(second);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(second->Second(), 12);
    EXPECT_EQ(third->Third(), 3);
    // The identity is the table's IUnknown row, whichever interface asks.
    IUnknown* fromFirst = Query<IUnknown>(first);
    IUnknown* fromThird = Query<IUnknown>(third);
    EXPECT_EQ(fromFirst, fromThird);
    // The table routes IUnknown through ISecond, so converting second gives the same address.
    // Converting first would give a different subobject.
    EXPECT_EQ(fromFirst, static_cast<IUnknown*>(second));
    // A failed query must add no reference, or the AddRef below would return 7.
    EXPECT_EQ(Query<IAbsent>(third), nullptr);
    // Five references now, from three different interfaces; the last release deletes.
    EXPECT_EQ(third->AddRef(), 6u);
    EXPECT_EQ(first->Release(), 5u);
    // After first's release five references remain. These four releases bring the count to 1, the
    // one from the explicit AddRef, so the object must still be alive on every pass and after the
    // loop.
    for (IUnknown* u :
         {static_cast<IUnknown*>(second), static_cast<IUnknown*>(third), fromFirst, fromThird}) {
        EXPECT_EQ(g_alive, 1);
        u->Release();
    }
    EXPECT_EQ(g_alive, 1);
    EXPECT_EQ(third->Release(), 0u);
    EXPECT_EQ(g_alive, 0);
}

TEST_F(ComObjectTest, QueryWithoutAnOutPointerFails) {
    IFirst* first = nullptr;
    ASSERT_EQ(CreateInstance<Pair>(nullptr, IFirst::kIid, reinterpret_cast<void**>(&first)), S_OK);
    EXPECT_EQ(first->QueryInterface(ISecond::kIid, nullptr), E_POINTER);
    // A result of 0 also proves that the rejected query took no reference.
    EXPECT_EQ(first->Release(), 0u);
}

}  // namespace
