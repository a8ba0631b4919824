// The owning interface pointer and the string VARIANT.
#pragma once

#include <memory>
#include <utility>

#include "platform/com/ComLibrary.h"
#include "platform/com/Debug.h"
#include "platform/com/Exception.h"
#include "platform/com/OleAuto.h"

// Holds one reference to an interface, or null. Receives an out value (operator&) only while it
// is null and is called through (operator->) only while it is not; debug builds assert both.
template <class T>
class CComPtr {
public:
    CComPtr() = default;
    CComPtr(std::nullptr_t) {}
    CComPtr(T* other) : p(other) {
        if (p) p->AddRef();
    }
    CComPtr(const CComPtr& other) : CComPtr(other.p) {}
    CComPtr(CComPtr&& other) noexcept : p(std::exchange(other.p, nullptr)) {}
    ~CComPtr() {
        if (p) p->Release();
    }

    // Adds a reference to the new pointer, then releases the old one; the same pointer is left
    // alone.
    T* operator=(T* other) {
        if (other != p) {
            if (other) other->AddRef();
            T* old = p;
            p = other;
            if (old) old->Release();
        }
        return p;
    }
    T* operator=(const CComPtr& other) { return *this = other.p; }
    T* operator=(CComPtr&& other) noexcept {
        if (this != std::addressof(other)) {
            T* old = p;
            p = std::exchange(other.p, nullptr);
            if (old) old->Release();
        }
        return p;
    }

    // Sets the pointer to null first, then releases the reference it held.
    void Release() {
        T* old = p;
        if (old) {
            p = nullptr;
            old->Release();
        }
    }

    T** operator&() {
        ASSERT(p == nullptr);
        return &p;
    }
    T* operator->() const {
        ASSERT(p != nullptr);
        return p;
    }
    operator T*() const { return p; }
    bool operator!() const { return p == nullptr; }

    void Attach(T* other) {
        T* old = p;
        p = other;
        if (old) old->Release();
    }
    T* Detach() { return std::exchange(p, nullptr); }

    // Fills another owning pointer (which must be null) with one added reference.
    template <class Q>
    HRESULT QueryInterface(Q** pp) const {
        ASSERT(pp != nullptr);
        ASSERT(p != nullptr);
        return p->QueryInterface(IidOf<Q>(), reinterpret_cast<void**>(pp));
    }

    HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter = nullptr,
                             DWORD dwClsContext = CLSCTX_ALL) {
        ASSERT(p == nullptr);
        return ::CoCreateInstance(rclsid, pUnkOuter, dwClsContext, IidOf<T>(),
                                  reinterpret_cast<void**>(&p));
    }

    T* p = nullptr;
};

// A VARIANT that owns its value. Made from a string it holds a BSTR copy; when that copy cannot
// be allocated it throws the framework's out-of-memory exception.
class CComVariant : public VARIANT {
public:
    CComVariant() { VariantInit(this); }
    CComVariant(LPCOLESTR psz) {
        VariantInit(this);
        vt = VT_BSTR;
        bstrVal = SysAllocString(psz);
        if (bstrVal == nullptr && psz != nullptr) {
            vt = VT_EMPTY;
            AfxThrowMemoryException();
        }
    }
    CComVariant(LONG value) {
        VariantInit(this);
        vt = VT_I4;
        lVal = value;
    }
    CComVariant(const CComVariant&) = delete;
    CComVariant& operator=(const CComVariant&) = delete;
    ~CComVariant() { VariantClear(this); }
    HRESULT Clear() { return VariantClear(this); }
};
