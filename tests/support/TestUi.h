// Helpers for tests that drive the framework on the headless display: resource modules, the
// trace of message boxes, a hook that answers message boxes, and a probe window that runs code
// from inside a modal loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/window/Window.h"

namespace testing_ui {

// A module made from a compiled resource file; the bytes live for the process.
HMODULE LoadResourceFile(const std::string& path);

// One "messagebox" line of the platform trace.
struct MessageBoxEvent {
    std::string caption;
    std::string text;
    std::uint32_t flags = 0;
    std::uint32_t owner = 0;
};

// The trace file of this process (set up before the first window).
const std::string& TracePath();
// Message boxes traced since the mark was taken.
class TraceMark {
public:
    TraceMark();
    std::vector<MessageBoxEvent> MessageBoxes() const;
    // Every traced line since the mark.
    std::vector<std::string> Lines() const;

private:
    long m_offset;
};

// While alive, each message box this thread opens is answered: its creation is recorded and an
// Enter key is posted to it, so its nested loop ends as soon as it runs. `after` (if set) runs
// from the next loop that picks up messages once the box is gone.
class MessageBoxAnswerer {
public:
    explicit MessageBoxAnswerer(std::function<void()> after = nullptr);
    // With `whileUp`: it runs as each box is made, and the box is answered by the Return key
    // after the input it injected, so that input reaches the program while the box is up.
    static std::unique_ptr<MessageBoxAnswerer> AnsweringAfter(std::function<void()> whileUp);
    ~MessageBoxAnswerer();
    MessageBoxAnswerer(const MessageBoxAnswerer&) = delete;
    MessageBoxAnswerer& operator=(const MessageBoxAnswerer&) = delete;
    int Count() const { return m_count; }
    // The caption each box was created with.
    const std::vector<std::u16string>& Captions() const { return m_captions; }

private:
    static LRESULT Hook(int code, WPARAM wParam, LPARAM lParam);
    HHOOK m_hook;
    int m_count = 0;
    std::vector<std::u16string> m_captions;
    std::function<void()> m_after;
    std::function<void()> m_whileUp;
};

// Runs fn from whatever message loop of this thread runs next (a modal loop included): the call
// is posted to a hidden probe window.
void RunLater(std::function<void()> fn);

// Text of a window, as UTF-8.
std::string WindowText(HWND hWnd);
// The top-level window whose class name is `cls`, or null.
HWND FindTopLevel(const std::u16string& cls);

}  // namespace testing_ui
