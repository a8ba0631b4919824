// A shared, ordered record of the calls that fakes receive, and the failures they are told to give.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/Guid.h"
#include "platform/com/HResult.h"

namespace testing_support {

class CallLog {
public:
    // Records "Object.Method(args)" and returns the result the test chose for "Object.Method"
    // (S_OK unless told otherwise).
    HRESULT Record(const std::string& object, const std::string& method,
                   const std::string& args = "");
    void Add(const std::string& entry);

    // Makes every later call of "Object.Method" return hr; "Object.Method(args)" names only
    // the calls with exactly these arguments, as the log shows them.
    void Fail(const std::string& call, HRESULT hr);
    // Makes calls of "Object.Method" return hr (for successes other than S_OK too).
    void Return(const std::string& call, HRESULT hr) { Fail(call, hr); }

    std::vector<std::string> Entries() const;
    // Entries whose text contains any of the given parts.
    std::vector<std::string> Matching(std::initializer_list<const char*> parts) const;
    // Entries without the reference-count traffic (AddRef/Release).
    std::vector<std::string> WithoutRefCounts() const;
    bool Contains(const std::string& entry) const;
    int Count(const std::string& prefix) const;
    void Clear();

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_entries;
    std::map<std::string, HRESULT> m_results;
};

// The name of a known interface identifier, for the log ("IFileSinkFilter"), or its digits.
std::string IidName(const GUID& iid);

}  // namespace testing_support
