// Catches the platform's debug assertions for a scope, so that a test can check that one was
// reported in a debug build, and that a build which compiles them out reports none.
#pragma once

#include <string>
#include <vector>

#include "platform/com/Debug.h"
#include "platform/com/Testing.h"

namespace testing_support {

#ifdef NDEBUG
inline constexpr bool kAssertionsEnabled = false;
#else
inline constexpr bool kAssertionsEnabled = true;
#endif

class AssertCatcher {
public:
    struct Failure {
        std::string expr;
        std::string file;
    };

    AssertCatcher() {
        Failures().clear();
        platform::SetAssertHandlerForTesting(&AssertCatcher::Handle);
    }
    ~AssertCatcher() { platform::SetAssertHandlerForTesting(nullptr); }
    AssertCatcher(const AssertCatcher&) = delete;
    AssertCatcher& operator=(const AssertCatcher&) = delete;

    // The assertions that failed since the catcher was made, in order.
    const std::vector<Failure>& Caught() const { return Failures(); }
    int Count() const { return int(Failures().size()); }
    // How many of `n` violations this build reports: all of them in a debug build, none when
    // the assertions are compiled out.
    static int Reported(int n) { return kAssertionsEnabled ? n : 0; }

private:
    static void Handle(const char* expr, const char* file, int) {
        Failures().push_back(Failure{expr ? expr : "", file ? file : ""});
    }
    static std::vector<Failure>& Failures() {
        static std::vector<Failure> failures;
        return failures;
    }
};

}  // namespace testing_support
