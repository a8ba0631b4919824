// The call log of the recording fakes.
#include "CallLog.h"

#include <cstdio>

#include "platform/media/MediaGraph.h"

namespace testing_support {

// Keeps an ordered list of call texts and a table of chosen results, both guarded by one mutex.
// Record appends a call and looks up what the fake should return, while Add only appends. The
// searching readers work on a copy taken through Entries, so they hold no lock while comparing and
// don't see calls logged after the copy. They must not take the mutex themselves before calling
// Entries, since it is not recursive.
HRESULT CallLog::Record(const std::string& object, const std::string& method,
                        const std::string& args) {
    std::string key = object + "." + method;
    std::string entry = key + "(" + args + ")";
    std::lock_guard<std::mutex> g(m_lock);
    m_entries.push_back(entry);
    // A result chosen for the call with these very arguments comes before one for every call.
    auto it = m_results.find(entry);
    // After Fail("Pin.Connect", E_FAIL) and Fail("Pin.Connect(a)", S_FALSE), the arguments "a"
    // give S_FALSE and "b" falls through to E_FAIL.
    if (it == m_results.end()) it = m_results.find(key);
    return it == m_results.end() ? S_OK : it->second;
}

void CallLog::Add(const std::string& entry) {
    std::lock_guard<std::mutex> g(m_lock);
    m_entries.push_back(entry);
}

void CallLog::Fail(const std::string& call, HRESULT hr) {
    std::lock_guard<std::mutex> g(m_lock);
    // A later choice for the same key replaces the earlier one.
    m_results[call] = hr;
}

std::vector<std::string> CallLog::Entries() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_entries;
}

std::vector<std::string> CallLog::Matching(std::initializer_list<const char*> parts) const {
    std::vector<std::string> out;
    for (const auto& e : Entries()) {
        for (const char* p : parts) {
            if (e.find(p) != std::string::npos) {
                out.push_back(e);
                // Without this, an entry that contains two of the parts would be listed twice.
                break;
            }
        }
    }
    return out;
}

std::vector<std::string> CallLog::WithoutRefCounts() const {
    std::vector<std::string> out;
    for (const auto& e : Entries())
        if (e.find(".AddRef(") == std::string::npos && e.find(".Release(") == std::string::npos)
            out.push_back(e);
    return out;
}

bool CallLog::Contains(const std::string& entry) const {
    for (const auto& e : Entries())
        if (e == entry) return true;
    return false;
}

// Matches the start of the text, so "Pin.Connect" also counts "Pin.ConnectTo()"; end the prefix
// with "(" to count a single method.
int CallLog::Count(const std::string& prefix) const {
    int n = 0;
    for (const auto& e : Entries())
        if (e.rfind(prefix, 0) == 0) ++n;
    return n;
}

void CallLog::Clear() {
    std::lock_guard<std::mutex> g(m_lock);
    m_entries.clear();
    // The chosen results go too, so failures have to be set again after a Clear.
    m_results.clear();
}

std::string IidName(const GUID& iid) {
    struct Known {
        const IID* iid;
        const char* name;
    };
    static const Known known[] = {
        {&IID_IUnknown, "IUnknown"},
        {&IID_IClassFactory, "IClassFactory"},
        {&IID_IBaseFilter, "IBaseFilter"},
        {&IID_IPin, "IPin"},
        {&IID_IGraphBuilder, "IGraphBuilder"},
        {&IID_IFilterGraph, "IFilterGraph"},
        {&IID_IMediaControl, "IMediaControl"},
        {&IID_IMediaEventEx, "IMediaEventEx"},
        {&IID_ICaptureGraphBuilder2, "ICaptureGraphBuilder2"},
        {&IID_IPropertyBag, "IPropertyBag"},
        {&IID_IPersistPropertyBag, "IPersistPropertyBag"},
        {&IID_IVideoWindow, "IVideoWindow"},
        {&IID_IFileSinkFilter, "IFileSinkFilter"},
        {&IID_IAMVideoControl, "IAMVideoControl"},
        {&IID_IStillImageSink, "IStillImageSink"},
    };
    for (const auto& k : known)
        if (IsEqualGUID(*k.iid, iid)) return k.name;
    char buf[40];
    // Writes 18 characters and a terminator. Data4 is left out, so identifiers that differ only
    // there read the same.
    std::snprintf(buf, sizeof buf, "%08X-%04X-%04X", iid.Data1, iid.Data2, iid.Data3);
    return buf;
}

}  // namespace testing_support
