// Waiting for another thread to reach a state the test can see, with a rescue limit, so that a
// wake-up that never comes fails the test instead of hanging it.
#pragma once

#include <chrono>
#include <thread>

namespace testing_support {

// Polls `done` until it holds or `rescue` has passed; returns whether it held.
template <class Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds rescue = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + rescue;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace testing_support
