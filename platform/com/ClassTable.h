// The platform's own classes behind CoCreateInstance, and the per-thread COM state the rest of
// the platform may ask about.
#pragma once

#include <functional>

#include "platform/com/ComLibrary.h"

namespace platform::com {

// Creates a new object of a built-in class and returns the requested interface.
using ClassFactoryFn = std::function<HRESULT(IUnknown* outer, REFIID riid, void** ppv)>;

// The platform fills the table of its own classes once at start-up; a later registration of
// the same class replaces the earlier one. `contexts` are the class contexts it serves.
void RegisterBuiltinClass(REFCLSID clsid, DWORD contexts, ClassFactoryFn factory);
void UnregisterBuiltinClass(REFCLSID clsid);

// How many times CoInitializeEx succeeded on this thread without a matching CoUninitialize.
int InitCount();

}  // namespace platform::com
