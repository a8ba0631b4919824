// The in-memory property bag. The newest write of a name is the one that is read.
#include "PropertyBag.h"

#include <cstring>

#include "platform/com/Debug.h"
#include "platform/core/Core.h"

CPropertyBag::CPropertyBag() : m_cRef(1), m_pHead(nullptr) {}

CPropertyBag::~CPropertyBag() {
    PropertyNode* node = m_pHead;
    while (node) {
        VariantClear(&node->varValue);
        SysFreeString(node->bstrName);
        PropertyNode* next = node->pNext;
        HeapFree(GetProcessHeap(), 0, node);
        node = next;
    }
}

HRESULT CPropertyBag::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (std::memcmp(&riid, &IID_IPropertyBag, sizeof(IID)) == 0 ||
        std::memcmp(&riid, &IID_IUnknown, sizeof(IID)) == 0) {
        IPropertyBag* self = this;
        *ppv = self;
        self->AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CPropertyBag::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
}

ULONG CPropertyBag::Release() {
    ASSERT(static_cast<ULONG>(m_cRef) != 0xFFFFFFFFu);
    LONG count = InterlockedDecrement(&m_cRef);
    if (count != 0) return static_cast<ULONG>(count);
    delete this;
    return 0;
}

HRESULT CPropertyBag::Read(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* /*pErrorLog*/) {
    if (pszPropName == nullptr || pVar == nullptr) return E_POINTER;
    for (PropertyNode* node = m_pHead; node; node = node->pNext) {
        if (wcscmp(pszPropName, node->bstrName) == 0) return VariantCopy(pVar, &node->varValue);
    }
    // A missing property leaves the caller's value alone.
    return E_INVALIDARG;
}

HRESULT CPropertyBag::Write(LPCOLESTR pszPropName, VARIANT* pVar) {
    if (pszPropName == nullptr || pVar == nullptr) return E_POINTER;
    auto* node = static_cast<PropertyNode*>(
        HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(PropertyNode)));
    ASSERT(node != nullptr);
    if (node == nullptr) return E_OUTOFMEMORY;
    VariantInit(&node->varValue);

    // The node joins the list only once its name and value are complete, so a failed write
    // leaves the bag as it was and an earlier value of the name stays readable.
    node->bstrName = SysAllocString(pszPropName);
    if (node->bstrName == nullptr) {
        HeapFree(GetProcessHeap(), 0, node);
        return E_OUTOFMEMORY;
    }
    HRESULT hr = VariantCopy(&node->varValue, pVar);
    if (FAILED(hr)) {
        SysFreeString(node->bstrName);
        HeapFree(GetProcessHeap(), 0, node);
        return hr;
    }
    node->pNext = m_pHead;
    m_pHead = node;
    return hr;
}
