// What a test may put in place of one part of the platform (a clock, the camera list, the file
// calls): a value set and read from any thread. While a test has set none, the platform uses its
// own. Every such hook is one of these, so each is as safe as the others.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

namespace platform {

template <class T>
class TestHook {
public:
    // Constant-initialised at namespace scope: usable from any static constructor.
    constexpr TestHook() = default;
    TestHook(const TestHook&) = delete;
    TestHook& operator=(const TestHook&) = delete;

    void Set(T value) {
        std::lock_guard<std::mutex> g(m_lock);
        m_value = std::move(value);
    }
    void Reset() {
        std::lock_guard<std::mutex> g(m_lock);
        m_value.reset();
    }

    // A copy of the test's value, for a call that may take long or come back here.
    std::optional<T> Get() const {
        std::lock_guard<std::mutex> g(m_lock);
        return m_value;
    }

    // Calls use(value) under the hook's lock when a test has set one, and says whether it did:
    // once Set or Reset returns, nothing uses the old value any more (a test may then free what
    // it refers to).
    template <class Use>
    bool With(Use&& use) const {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_value) return false;
        use(*m_value);
        return true;
    }

private:
    mutable std::mutex m_lock;
    std::optional<T> m_value;
};

}  // namespace platform
