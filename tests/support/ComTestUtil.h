// Putting fakes into the class registry for the length of a test, and checking references.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "CallLog.h"
#include "platform/com/ComLibrary.h"

namespace testing_support {

// Registers a class for the life of the object. Each creation logs "Create(<label>)" and gets
// the object that `make` returns (its one reference passes to the caller), or `failure`.
class ScopedClassOverride {
public:
    using Maker = std::function<IUnknown*()>;
    ScopedClassOverride(REFCLSID clsid, DWORD contexts, CallLog& log, std::string label,
                        Maker make);
    ScopedClassOverride(REFCLSID clsid, DWORD contexts, CallLog& log, std::string label,
                        HRESULT failure);
    ~ScopedClassOverride();
    ScopedClassOverride(const ScopedClassOverride&) = delete;
    ScopedClassOverride& operator=(const ScopedClassOverride&) = delete;

    // The class context of each creation through this registration, in order.
    std::vector<DWORD> Contexts() const { return *m_contexts; }

private:
    DWORD m_cookie = 0;
    std::shared_ptr<std::vector<DWORD>> m_contexts = std::make_shared<std::vector<DWORD>>();
};

// Initialises COM on this thread for a test's length.
class ScopedComInit {
public:
    ScopedComInit() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    ~ScopedComInit() { CoUninitialize(); }
};

}  // namespace testing_support
