// Input lines for the headless display, parsed and read from a FIFO.
#include "platform/window/display/headless/InputScript.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/core/Core.h"
#include "platform/core/Settings.h"
#include "platform/core/Text.h"
#include "platform/core/Trace.h"
#include "platform/window/KeyCodes.h"

namespace platform::window::headless {
namespace {

using display::InputEvent;

// Turns lines of text from a named pipe into input events. Open checks the path and starts one
// reader thread; there Read cuts the bytes into lines, and Line has ParseInputLine turn each into
// events and passes them to the sink in order. A line that is refused is reported and skipped, and
// reading goes on. The destructor of Impl ends the thread through an eventfd polled beside the
// pipe, and joins it before closing the descriptors both use.
constexpr const char* kExpected = "\"tap X Y\", \"key NAME\", \"resize W H\" or \"close\"";
constexpr std::size_t kMaxLine = 1024;  // a longer line is refused, not buffered without end

// The views point into `line` and live no longer than its text. Runs of blanks give no empty
// words, and '\r' counts as a blank, so lines ending in CR LF parse as well.
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// A whole number of screen pixels within [min, max], read as every number the platform reads.
bool Coordinate(std::string_view s, int& out, int min = 0, int max = 99999) {
    const auto n = settings::ParseNumber(s, min, max);
    if (n) out = int(*n);
    return n.has_value();
}

// Folds ASCII letters only, whatever the locale.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

UINT KeyByName(std::string_view name) {
    const std::string n = Lower(name);
    // Virtual-key codes of letters and digits equal their upper-case ASCII codes, so "q" and "Q"
    // both give 0x51, with no shift implied.
    if (n.size() == 1 && n[0] >= 'a' && n[0] <= 'z') return UINT(n[0] - 'a' + 'A');
    if (n.size() == 1 && n[0] >= '0' && n[0] <= '9') return UINT(n[0]);
    static const struct {
        const char* name;
        UINT vk;
    } kKeys[] = {
        {"f1", VK_F1},          {"f2", VK_F2},        {"escape", VK_ESCAPE}, {"esc", VK_ESCAPE},
        {"return", VK_RETURN},  {"enter", VK_RETURN}, {"space", VK_SPACE},   {"tab", VK_TAB},
        {"backspace", VK_BACK}, {"left", VK_LEFT},    {"right", VK_RIGHT},   {"up", VK_UP},
        {"down", VK_DOWN},
    };
    for (const auto& k : kKeys)
        if (n == k.name) return k.vk;
    // 0 stands for an unknown name; ParseInputLine tests for it.
    return 0;
}

InputEvent Event(InputEvent::Kind kind, int x = 0, int y = 0, UINT key = 0) {
    InputEvent e;
    e.kind = kind;
    e.x = x;
    e.y = y;
    e.key = key;
    return e;
}

}  // namespace

// On true, `events` holds what the line asks for, which is nothing for a blank line or a comment;
// on false it is empty and `error` says what was expected. A known verb with the wrong number of
// words falls through to the general message at the end.
bool ParseInputLine(std::string_view line, std::vector<InputEvent>& events, std::string& error) {
    events.clear();
    const auto words = Words(line);
    // Reading the first character is valid because Words returns no empty word.
    if (words.empty() || words[0][0] == '#') return true;
    const std::string verb = Lower(words[0]);
    if (verb == "tap" && words.size() == 3) {
        int x, y;
        if (Coordinate(words[1], x) && Coordinate(words[2], y)) {
            events.push_back(Event(InputEvent::Kind::TapDown, x, y));
            events.push_back(Event(InputEvent::Kind::TapUp, x, y));
            return true;
        }
        error = "tap takes two whole numbers of screen pixels, as \"tap 360 610\"";
        return false;
    }
    if (verb == "resize" && words.size() == 3) {
        int w, h;
        // The lower bound of 1 refuses an empty screen before the display sizes its pixels from
        // these numbers.
        if (Coordinate(words[1], w, 1, display::kMaxScreenSide) &&
            Coordinate(words[2], h, 1, display::kMaxScreenSide)) {
            events.push_back(Event(InputEvent::Kind::Resize, w, h));
            return true;
        }
        error = "resize takes the screen's new width and height in pixels, each from 1 to " +
                std::to_string(display::kMaxScreenSide) + ", as \"resize 800 600\"";
        return false;
    }
    if (verb == "key" && words.size() == 2) {
        if (UINT vk = KeyByName(words[1])) {
            events.push_back(Event(InputEvent::Kind::KeyDown, 0, 0, vk));
            events.push_back(Event(InputEvent::Kind::KeyUp, 0, 0, vk));
            return true;
        }
        error =
            "key takes F1, F2, Escape, Return, Space, Tab, Backspace, Left, Right, Up, Down, "
            "a letter or a digit";
        return false;
    }
    if (verb == "close" && words.size() == 1) {
        events.push_back(Event(InputEvent::Kind::Close));
        return true;
    }
    error = std::string("expected ") + kExpected;
    return false;
}

// What the reader thread works on. It lives on the heap, so the thread's raw pointer stays good
// when ownership moves into the InputFifo.
struct InputFifo::Impl {
    std::string path;
    // Replaced by the reader thread while it runs; the destructor touches it only after the join.
    int fifo = -1;
    int stop = -1;
    Sink sink;
    std::thread reader;

    ~Impl() {
        // Not joinable when Open failed before starting the thread; then only the descriptors that
        // did open are closed.
        if (reader.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(stop, &one, sizeof one);
            reader.join();
        }
        if (fifo >= 0) ::close(fifo);
        if (stop >= 0) ::close(stop);
    }

    // Runs on the reader thread, and so does the sink, which must therefore be callable from
    // there.
    void Line(std::string_view line) {
        std::vector<InputEvent> events;
        std::string error;
        if (!ParseInputLine(line, events, error)) {
            trace::Say("input",
                       "CAMGLIMPSE_INPUT: ignoring \"" + trace::Shorten(line) + "\": " + error);
            return;
        }
        for (const InputEvent& e : events) sink(e);
    }

    // Input-reader thread.
    // Reads lines until stopped. Each writer's lines are its own: what a writer leaves without a
    // newline when it closes is its last line, not the start of the next writer's.
    void Read() {
        std::string pending;
        // Set by byte 1025 of a line. The rest is then dropped up to the newline, so the tail of a
        // long line is never taken for a command of its own.
        bool overlong = false;
        auto endLine = [&] {
            if (overlong)
                trace::Say("input", "CAMGLIMPSE_INPUT: ignoring a line of more than " +
                                        std::to_string(kMaxLine) + " bytes");
            else
                Line(pending);
            pending.clear();
            overlong = false;
        };
        char buf[512];
        for (;;) {
            pollfd fds[2] = {{fifo, POLLIN, 0}, {stop, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Looked at before the pipe, so that a stop wins over input still waiting, which is
            // left unread.
            if (fds[1].revents) return;
            // A hang-up may come without POLLIN; it has to reach the read below, whose 0 tells
            // that the writers are gone.
            if (!(fds[0].revents & (POLLIN | POLLHUP))) continue;
            const ssize_t n = ::read(fifo, buf, sizeof buf);
            // The descriptor is non-blocking, so finding nothing to read just means polling again.
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n < 0) return;
            if (n == 0) {
                // The last writer closed.
                if (!pending.empty() || overlong) endLine();
                // A new descriptor waits for the next writer (the old one would report the
                // hang-up for ever); it is opened before the old one closes, so that the FIFO
                // always has a reader and a writer that came meanwhile loses nothing.
                const int again = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                // The thread ends here, with the old descriptor left in `fifo` for the destructor
                // to close.
                if (again < 0) return;
                ::close(fifo);
                fifo = again;
                continue;
            }
            // A read may end in mid-line: "ta" stays in `pending` until a later read brings "p 5
            // 6" and its newline.
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] != '\n') {
                    if (pending.size() < kMaxLine)
                        pending += buf[i];
                    else
                        overlong = true;
                    continue;
                }
                endLine();
            }
        }
    }
};

std::unique_ptr<InputFifo> InputFifo::Open(const std::string& path, Sink sink, std::string& error) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
        // Worded as the thing expected, because the display passes it to SayBadSetting as such.
        error = "a FIFO (made with mkfifo)";
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->sink = std::move(sink);
    impl->path = path;
    // O_NONBLOCK lets the open return at once; otherwise it would wait for a first writer and hold
    // up the display's start.
    impl->fifo = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    impl->stop = ::eventfd(0, EFD_CLOEXEC);
    if (impl->fifo < 0 || impl->stop < 0) {
        error = std::string("a FIFO that can be opened (") + std::strerror(errno) + ")";
        return nullptr;
    }
    Impl* raw = impl.get();
    // Started last, since Read uses both descriptors and the sink straight away.
    impl->reader = std::thread([raw] { raw->Read(); });
    std::unique_ptr<InputFifo> fifo(new InputFifo);
    fifo->m_impl = std::move(impl);
    return fifo;
}

// Once this returns the reader has been joined and the sink is called no more, so whatever the
// sink captured must live until then. HeadlessDisplay resets its InputFifo first for that reason.
InputFifo::~InputFifo() = default;

}  // namespace platform::window::headless
