// The scoped class registration of the tests.
#include "ComTestUtil.h"

#include <gtest/gtest.h>

#include "platform/com/Testing.h"
#include "platform/core/Core.h"

namespace testing_support {
namespace {

// Serves class creation from a test's fakes while a ScopedClassOverride is alive. The override's
// constructor registers a Factory that has either a maker or a fixed failure, and its destructor
// revokes the registration by cookie. Each creation is logged and its class context stored in a
// vector that factory and override share, so the vector lives as long as either of them. The
// CallLog is held by reference and must outlive the factory.
class Factory : public IClassFactory {
public:
    Factory(CallLog& log, std::string label, ScopedClassOverride::Maker make, HRESULT failure,
            std::shared_ptr<std::vector<DWORD>> contexts)
        : m_log(log),
          m_label(std::move(label)),
          m_make(std::move(make)),
          m_failure(failure),
          m_contexts(std::move(contexts)) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(InterlockedIncrement(&m_cRef)); }
    ULONG Release() override {
        LONG n = InterlockedDecrement(&m_cRef);
        if (n == 0) delete this;
        return ULONG(n);
    }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        m_log.Add("Create(" + m_label + ")");
        // Stored before the checks below, so refused creations are recorded too.
        m_contexts->push_back(platform::com::RequestedContextForTesting());
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        // An empty maker marks the override that was built with a failure code.
        if (!m_make) return m_failure;
        IUnknown* obj = m_make();
        if (!obj) return E_OUTOFMEMORY;
        HRESULT hr = obj->QueryInterface(riid, ppv);
        // Drops the maker's reference. When QueryInterface succeeds the count goes 1, 2, 1 and the
        // caller owns the object; when the interface is not supported it goes 1, 0 and the object
        // is freed here.
        obj->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    virtual ~Factory() = default;
    CallLog& m_log;
    std::string m_label;
    ScopedClassOverride::Maker m_make;
    HRESULT m_failure;
    std::shared_ptr<std::vector<DWORD>> m_contexts;
    LONG m_cRef = 1;
};

}  // namespace

ScopedClassOverride::ScopedClassOverride(REFCLSID clsid, DWORD contexts, CallLog& log,
                                         std::string label, Maker make) {
    auto* f = new Factory(log, std::move(label), std::move(make), S_OK, m_contexts);
    EXPECT_EQ(CoRegisterClassObject(clsid, f, contexts, REGCLS_MULTIPLEUSE, &m_cookie), S_OK);
    // The factory starts with a count of one, owned by this constructor. The registration holds
    // its own reference, so the factory lives on until that is given up.
    f->Release();
}

ScopedClassOverride::ScopedClassOverride(REFCLSID clsid, DWORD contexts, CallLog& log,
                                         std::string label, HRESULT failure) {
    auto* f = new Factory(log, std::move(label), nullptr, failure, m_contexts);
    EXPECT_EQ(CoRegisterClassObject(clsid, f, contexts, REGCLS_MULTIPLEUSE, &m_cookie), S_OK);
    f->Release();
}

ScopedClassOverride::~ScopedClassOverride() {
    CoRevokeClassObject(m_cookie);
}

}  // namespace testing_support
