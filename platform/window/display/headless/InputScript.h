// Script input for the headless display: lines read from a FIFO become taps and keys, so a
// script can drive a run that has no window.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window/display/Display.h"

namespace platform::window::headless {

// One line of input as display events. A line is one of
//   tap X Y     a tap (down and up) at screen pixel X,Y
//   key NAME    a key pressed and released: F1, F2, Escape, Return, Space, Tab, Backspace, Left,
//               Right, Up, Down, a letter or a digit (names in any case)
//   resize W H  the host's screen takes a new size, W by H pixels (as a window resized)
//   close       the host's close request
// with words separated by spaces or tabs. An empty line or one beginning with '#' gives no
// events. False with what was expected for any other line.
bool ParseInputLine(std::string_view line, std::vector<display::InputEvent>& events,
                    std::string& error);

// Reads input lines from a FIFO on a thread of its own and hands their events to `sink` (on that
// thread). The FIFO is held open for writing as well, so writers may come and go: each
// `echo key F2 > fifo` is read as it comes. A malformed line is said in one stderr line and
// skipped. Destruction stops the thread.
class InputFifo {
public:
    using Sink = std::function<void(const display::InputEvent&)>;
    // Null with the reason when the path is not a FIFO that can be opened.
    static std::unique_ptr<InputFifo> Open(const std::string& path, Sink sink, std::string& error);
    ~InputFifo();
    InputFifo(const InputFifo&) = delete;
    InputFifo& operator=(const InputFifo&) = delete;

private:
    InputFifo() = default;
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace platform::window::headless
