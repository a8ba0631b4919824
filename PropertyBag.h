// An in-memory property bag: a list of named VARIANT values behind IPropertyBag.
#pragma once

#include "platform/media/MediaGraph.h"

// One stored property. Allocated zero-filled from the process heap; owns its value and name.
struct PropertyNode {
    VARIANT varValue;
    PropertyNode* pNext;  // the next older node
    BSTR bstrName;
};

class CPropertyBag final : public IPropertyBag {
public:
    CPropertyBag();
    ~CPropertyBag();
    CPropertyBag(const CPropertyBag&) = delete;
    CPropertyBag& operator=(const CPropertyBag&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT Read(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* pErrorLog) override;
    HRESULT Write(LPCOLESTR pszPropName, VARIANT* pVar) override;

private:
    LONG m_cRef;
    PropertyNode* m_pHead;  // newest first
};
