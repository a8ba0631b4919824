// COM initialisation and the class registry: overrides first, then the built-in classes.
#include "platform/com/ComLibrary.h"

#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "platform/com/ClassTable.h"
#include "platform/com/Testing.h"

namespace {

// Creates objects by class id from one process-wide registry. CoCreateInstance looks through the
// registered class objects, newest first, and then the built-in table; in both, the entry must
// share a context bit with the request. One mutex guards the registry, but factories run after it
// is released, since they may call back into these functions. The initialisation count and the
// requested context belong to each thread, so a thread has to call CoInitializeEx before it can
// create anything.
struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const {
        // Byte order has no meaning for a GUID; the map needs just a consistent order in which
        // equal ids compare equal.
        return std::memcmp(&a, &b, sizeof(GUID)) < 0;
    }
};

struct Builtin {
    DWORD contexts;
    platform::com::ClassFactoryFn factory;
};

struct Override {
    DWORD cookie;
    CLSID clsid;
    DWORD contexts;
    IClassFactory* factory;  // holds one reference
};

struct Registry {
    std::mutex lock;
    std::map<CLSID, Builtin, GuidLess> builtins;
    std::vector<Override> overrides;  // newest last; the newest of a class wins
    // Starts at 1, as CoRegisterClassObject hands back 0 for a failed registration.
    DWORD nextCookie = 1;
};

Registry& TheRegistry() {
    static Registry* r = new Registry;  // lives until the process ends
    return *r;
}

thread_local int t_initCount = 0;
// Holds the caller's context while an override's factory runs; built-in factories do not set it.
thread_local DWORD t_requestedContext = 0;

}  // namespace

HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
    if (pvReserved != nullptr) return E_INVALIDARG;
    // Exactly one of the two models is accepted; a value with further flag bits combined in is
    // refused.
    if (dwCoInit != COINIT_MULTITHREADED && dwCoInit != COINIT_APARTMENTTHREADED)
        return E_INVALIDARG;
    // Repeated calls return S_FALSE, which is still a success and needs its own CoUninitialize.
    return t_initCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    // Surplus calls are ignored, so the count cannot go negative and spoil a later initialisation.
    if (t_initCount > 0) --t_initCount;
}

int platform::com::InitCount() {
    return t_initCount;
}

DWORD platform::com::RequestedContextForTesting() {
    return t_requestedContext;
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (t_initCount == 0) return CO_E_NOTINITIALIZED;

    IClassFactory* factory = nullptr;
    platform::com::ClassFactoryFn builtin;
    {
        Registry& r = TheRegistry();
        std::lock_guard<std::mutex> g(r.lock);
        for (auto it = r.overrides.rbegin(); it != r.overrides.rend(); ++it) {
            if (IsEqualCLSID(it->clsid, rclsid) && (it->contexts & dwClsContext)) {
                factory = it->factory;
                // Taken under the lock, so a revoke on another thread cannot destroy the factory
                // before it is used.
                factory->AddRef();
                break;
            }
        }
        // An override registered for other contexts does not hide the built-in class.
        if (!factory) {
            auto it = r.builtins.find(rclsid);
            if (it == r.builtins.end() || !(it->second.contexts & dwClsContext))
                return REGDB_E_CLASSNOTREG;
            // Copied, so the call below needs no lock and survives the entry being replaced or
            // removed.
            builtin = it->second.factory;
        }
    }
    if (factory) {
        DWORD outerContext = t_requestedContext;  // a factory may create objects of its own
        t_requestedContext = dwClsContext;
        HRESULT hr = factory->CreateInstance(pUnkOuter, riid, ppv);
        t_requestedContext = outerContext;
        factory->Release();
        return hr;
    }
    return builtin(pUnkOuter, riid, ppv);
}

HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD dwClsContext, DWORD /*flags*/,
                              DWORD* lpdwRegister) {
    if (!pUnk || !lpdwRegister) return E_INVALIDARG;
    *lpdwRegister = 0;
    void* pv = nullptr;
    // The reference gained here passes to the Override and is given back by CoRevokeClassObject.
    HRESULT hr = pUnk->QueryInterface(IID_IClassFactory, &pv);
    if (FAILED(hr)) return hr;
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    DWORD cookie = r.nextCookie++;
    r.overrides.push_back(Override{cookie, rclsid, dwClsContext, static_cast<IClassFactory*>(pv)});
    *lpdwRegister = cookie;
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD dwRegister) {
    IClassFactory* factory = nullptr;
    {
        Registry& r = TheRegistry();
        std::lock_guard<std::mutex> g(r.lock);
        for (auto it = r.overrides.begin(); it != r.overrides.end(); ++it) {
            if (it->cookie == dwRegister) {
                factory = it->factory;
                r.overrides.erase(it);
                break;
            }
        }
    }
    if (!factory) return E_INVALIDARG;
    factory->Release();  // outside the lock: the factory may go away here
    return S_OK;
}

void platform::com::RegisterBuiltinClass(REFCLSID clsid, DWORD contexts, ClassFactoryFn factory) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    r.builtins[clsid] = Builtin{contexts, std::move(factory)};
}

void platform::com::UnregisterBuiltinClass(REFCLSID clsid) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    r.builtins.erase(clsid);
}
