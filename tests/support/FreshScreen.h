// A fresh headless screen for each test: whatever display an earlier test of the same process
// left open is closed first (its windows destroyed, its last picture gone), the headless display
// is opened for this test alone and closed again at its end. So a test binary may run all its
// tests in one process, in any order, any number of times.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "ScopedEnv.h"
#include "platform/window/Platform.h"
#include "platform/window/Testing.h"
#include "platform/window/display/headless/Headless.h"

namespace testing_support {

class FreshScreen {
public:
    FreshScreen() = default;
    ~FreshScreen() { Close(); }
    FreshScreen(const FreshScreen&) = delete;
    FreshScreen& operator=(const FreshScreen&) = delete;

    // From a fixture's SetUp: ASSERT_TRUE(screen.Open());
    ::testing::AssertionResult Open() {
        platform::window::CloseDisplay();
        m_display = std::make_unique<testing_support::ScopedEnv>("CAMGLIMPSE_DISPLAY", "headless");
        HRESULT hr = platform::window::OpenDisplay();
        if (hr != S_OK) return ::testing::AssertionFailure() << "no fresh headless display: " << hr;
        if (!platform::window::headless::IsActive())
            return ::testing::AssertionFailure() << "not headless";
        // Tests change the environment next; the font's own thread reads it while it loads.
        platform::window::WaitForFontForTesting();
        return ::testing::AssertionSuccess();
    }
    void Close() {
        if (!m_display) return;
        platform::window::CloseDisplay();
        m_display.reset();
    }

private:
    std::unique_ptr<ScopedEnv> m_display;
};

// The fixture of tests that need nothing else.
class FreshScreenTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_screen.Open()); }
    void TearDown() override { m_screen.Close(); }
    FreshScreen m_screen;
};

}  // namespace testing_support
