// The one implementation of IUnknown behind the platform's objects: a reference count that
// starts with the creator's reference, interfaces answered from a table, and creation that
// refuses aggregation.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <new>
#include <span>
#include <utility>

#include "platform/com/Unknown.h"

namespace platform::com {

// One row of an interface table: an identifier and the cast from the object to the interface.
// Self is the type the lookup starts from.
template <class Self>
struct InterfaceEntry {
    const IID* iid;
    IUnknown* (*cast)(Self* object);
};

// The row for interface I of class T, in a table looked up from T's base Self. B names the path
// to I when I is inherited more than once (as IUnknown always is in an object with several
// interfaces).
template <class Self, class T, class I, class B = I>
constexpr InterfaceEntry<Self> Entry() {
    return {&IidOf<I>(), [](Self* object) -> IUnknown* {
                return static_cast<I*>(static_cast<B*>(static_cast<T*>(object)));
            }};
}

// One table made of several, searched in order.
template <class Self, std::size_t N, std::size_t M>
constexpr std::array<InterfaceEntry<Self>, N + M> Join(
    const std::array<InterfaceEntry<Self>, N>& a, const std::array<InterfaceEntry<Self>, M>& b) {
    std::array<InterfaceEntry<Self>, N + M> joined{};
    for (std::size_t i = 0; i < N; ++i) joined[i] = a[i];
    for (std::size_t i = 0; i < M; ++i) joined[N + i] = b[i];
    return joined;
}

// QueryInterface over a table: the interface with one more reference, or E_NOINTERFACE and null.
template <class Self>
HRESULT QueryFromTable(Self* object, std::span<const InterfaceEntry<Self>> table, REFIID riid,
                       void** ppv) {
    if (!ppv) return E_POINTER;
    for (const InterfaceEntry<Self>& entry : table) {
        if (IsEqualIID(riid, *entry.iid)) {
            IUnknown* found = entry.cast(object);
            found->AddRef();
            *ppv = found;
            return S_OK;
        }
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// The identity and lifetime of an object: one reference count, starting at 1 for the creator,
// and the interface table of the most derived class. The object deletes itself when the count
// reaches 0.
class ObjectCore {
public:
    ObjectCore(const ObjectCore&) = delete;
    ObjectCore& operator=(const ObjectCore&) = delete;

    // Any thread.
    HRESULT QueryCore(REFIID riid, void** ppv) {
        return QueryFromTable(this, Interfaces(), riid, ppv);
    }
    // Any thread.
    ULONG AddRefCore() { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    // Any thread.
    ULONG ReleaseCore() {
        const ULONG refs = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (refs == 0) delete this;
        return refs;
    }

protected:
    ObjectCore() = default;
    virtual ~ObjectCore() = default;

    // The most derived class's table. It lists IUnknown explicitly: that row is the identity.
    virtual std::span<const InterfaceEntry<ObjectCore>> Interfaces() = 0;

private:
    std::atomic<ULONG> m_refs{1};
};

// The row for interface I of class T in an object's table.
template <class T, class I, class B = I>
constexpr InterfaceEntry<ObjectCore> Implements() {
    return Entry<ObjectCore, T, I, B>();
}

// An object implementing the given interfaces; the class derived from it lists them in
// Interfaces().
template <class... Ifaces>
class ComObject : public ObjectCore, public Ifaces... {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return QueryCore(riid, ppv); }
    ULONG AddRef() override { return AddRefCore(); }
    ULONG Release() override { return ReleaseCore(); }

protected:
    ComObject() = default;
};

// An object of class Base (itself a ComObject) that implements the further interfaces Extra:
// one identity and one count, the table of the class derived from this one.
template <class Base, class... Extra>
class ComExtends : public Base, public Extra... {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return Base::QueryCore(riid, ppv); }
    ULONG AddRef() override { return Base::AddRefCore(); }
    ULONG Release() override { return Base::ReleaseCore(); }

protected:
    using Base::Base;
};

// Makes a T with the creator's reference and returns the asked-for interface; the creator's
// reference then goes, so a failed query destroys the object. An outer object is refused:
// nothing here aggregates.
template <class T, class... Args>
HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv, Args&&... args) {
    if (ppv) *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (!ppv) return E_POINTER;
    T* object = new (std::nothrow) T(std::forward<Args>(args)...);
    if (!object) return E_OUTOFMEMORY;
    const HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

}  // namespace platform::com
