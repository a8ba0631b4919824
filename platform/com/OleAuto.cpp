// BSTR and VARIANT: each owner keeps and frees its own copy.
#include "platform/com/OleAuto.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/com/Alloc.h"
#include "platform/com/Testing.h"

namespace {

// Implements length-prefixed strings and the variants that own them. A string is one heap block
// whose pointer is handed out just past the byte count, so SysStringLen and SysFreeString step
// back to reach it. VariantClear frees or releases what a variant holds, and VariantCopy
// duplicates strings but shares interface pointers with an added reference. The counter rises with
// each string made and falls with each one freed, which lets tests find leaks.
std::atomic<long> g_liveStrings{0};

std::size_t Length(const OLECHAR* s) {
    std::size_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}

// Types whose value is held in the VARIANT itself: nothing to free or copy.
bool IsPlainType(VARTYPE vt) {
    switch (vt) {
        case VT_EMPTY:
        case VT_NULL:
        case VT_I2:
        case VT_I4:
        case VT_BOOL:
        case VT_UI4:
            return true;
        default:
            return false;
    }
}

}  // namespace

long platform::LiveStringCount() {
    return g_liveStrings.load();
}

BSTR SysAllocStringLen(const OLECHAR* pch, UINT cch) {
    if (platform::AllocationShouldFail()) return nullptr;
    const std::size_t bytes = std::size_t(cch) * sizeof(OLECHAR);
    // Keeps the byte count within the 32-bit prefix and leaves room for the prefix and terminator.
    if (bytes > 0x7FFFFFF0u) return nullptr;
    // For "abc" this is 4 + 6 + 2 = 12 bytes: the prefix holds 6, and the terminator is not
    // counted.
    auto* block =
        static_cast<std::uint32_t*>(std::malloc(sizeof(std::uint32_t) + bytes + sizeof(OLECHAR)));
    if (!block) return nullptr;
    block[0] = static_cast<std::uint32_t>(bytes);
    BSTR s = reinterpret_cast<BSTR>(block + 1);
    if (pch)
        std::memcpy(s, pch, bytes);
    else
        std::memset(s, 0, bytes);
    s[cch] = 0;
    ++g_liveStrings;
    return s;
}

BSTR SysAllocString(const OLECHAR* psz) {
    if (!psz) return nullptr;
    return SysAllocStringLen(psz, static_cast<UINT>(Length(psz)));
}

void SysFreeString(BSTR bstr) {
    if (!bstr) return;
    --g_liveStrings;
    // Steps back over the prefix to the address malloc returned.
    std::free(reinterpret_cast<std::uint32_t*>(bstr) - 1);
}

UINT SysStringLen(BSTR bstr) {
    if (!bstr) return 0;
    return reinterpret_cast<const std::uint32_t*>(bstr)[-1] / sizeof(OLECHAR);
}

void VariantInit(VARIANT* pvarg) {
    if (!pvarg) return;
    pvarg->vt = VT_EMPTY;
    pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
    pvarg->llVal = 0;
}

HRESULT VariantClear(VARIANT* pvarg) {
    if (!pvarg) return E_INVALIDARG;
    if (pvarg->vt == VT_BSTR) {
        SysFreeString(pvarg->bstrVal);
    } else if (pvarg->vt == VT_UNKNOWN) {
        if (pvarg->punkVal) pvarg->punkVal->Release();
    } else if (!IsPlainType(pvarg->vt)) {
        // An unsupported type is left untouched, not reset.
        return DISP_E_TYPEMISMATCH;
    }
    VariantInit(pvarg);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* pvargDest, const VARIANT* pvargSrc) {
    if (!pvargDest || !pvargSrc) return E_INVALIDARG;
    if (pvargDest == pvargSrc) return S_OK;
    // Make the copy first, so that a failed copy leaves the destination as it was.
    VARIANT copy = *pvargSrc;
    if (pvargSrc->vt == VT_BSTR) {
        if (pvargSrc->bstrVal) {
            // The stored length is used, so characters after an embedded null are copied too.
            copy.bstrVal = SysAllocStringLen(pvargSrc->bstrVal, SysStringLen(pvargSrc->bstrVal));
            if (!copy.bstrVal) return E_OUTOFMEMORY;
        }
    } else if (pvargSrc->vt == VT_UNKNOWN) {
        if (copy.punkVal) copy.punkVal->AddRef();
    } else if (!IsPlainType(pvargSrc->vt)) {
        return DISP_E_TYPEMISMATCH;
    }
    HRESULT hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        // The destination could not be cleared, so the new string or reference is given up here to
        // avoid a leak.
        VARIANT undo = copy;
        VariantClear(&undo);
        return hr;
    }
    *pvargDest = copy;
    return S_OK;
}
