// Script input of the headless display: the line grammar, and lines read from a FIFO as writers
// come and go.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/window/Window.h"
#include "platform/window/display/headless/InputScript.h"

namespace {

using platform::window::display::InputEvent;
using platform::window::headless::InputFifo;
using platform::window::headless::ParseInputLine;
using K = InputEvent::Kind;

// An event as text, so that a list of them compares and prints plainly.
std::string Text(const InputEvent& e) {
    switch (e.kind) {
        case K::TapDown:
            return "down " + std::to_string(e.x) + "," + std::to_string(e.y);
        case K::TapUp:
            return "up " + std::to_string(e.x) + "," + std::to_string(e.y);
        case K::KeyDown:
            return "keydown " + std::to_string(e.key);
        case K::KeyUp:
            return "keyup " + std::to_string(e.key);
        case K::Close:
            return "close";
        case K::Resize:
            return "resize " + std::to_string(e.x) + "x" + std::to_string(e.y);
        default:
            return "other";
    }
}

using Texts = std::vector<std::string>;

TEST(InputScriptTest, LinesBecomeTapsKeysAndClose) {
    const std::string f2 = std::to_string(VK_F2);
    struct Case {
        const char* line;
        bool ok;
        Texts events;
    } cases[] = {
        {"tap 360 610", true, {"down 360,610", "up 360,610"}},
        {"  tap\t0   7 \r", true, {"down 0,7", "up 0,7"}},
        {"key F2", true, {"keydown " + f2, "keyup " + f2}},
        {"KEY f2", true, {"keydown " + f2, "keyup " + f2}},
        {"key F1", true, {"keydown " + std::to_string(VK_F1), "keyup " + std::to_string(VK_F1)}},
        {"key Escape", true, {"keydown 27", "keyup 27"}},
        {"key esc", true, {"keydown 27", "keyup 27"}},
        {"key Return", true, {"keydown 13", "keyup 13"}},
        {"key a", true, {"keydown 65", "keyup 65"}},
        {"key 7", true, {"keydown 55", "keyup 55"}},
        {"close", true, {"close"}},
        {"resize 800 600", true, {"resize 800x600"}},
        {"Resize 1 8192", true, {"resize 1x8192"}},
        {"resize 0 600", false, {}},
        {"resize 800 8193", false, {}},
        {"resize 800", false, {}},
        {"", true, {}},
        {"   ", true, {}},
        {"# every minute: key F2", true, {}},
        {"tap 1", false, {}},
        {"tap 1 2 3", false, {}},
        {"tap -1 5", false, {}},
        {"tap x 5", false, {}},
        {"tap 123456 5", false, {}},
        {"key", false, {}},
        {"key F13", false, {}},
        {"key F2 F2", false, {}},
        {"key ab", false, {}},
        {"press F2", false, {}},
        {"close now", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<InputEvent> events{InputEvent{K::Close}};  // left over from before
        std::string error;
        EXPECT_EQ(ParseInputLine(c.line, events, error), c.ok);
        Texts texts;
        for (const InputEvent& e : events) texts.push_back(Text(e));
        EXPECT_EQ(texts, c.events);
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
        }
    }
}

class InputFifoTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/camglimpse-fifo-XXXXXX";
        dir = mkdtemp(tmpl);
        path = dir + "/input";
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    InputFifo::Sink Collect() {
        return [this](const InputEvent& e) {
            std::lock_guard<std::mutex> g(lock);
            got.push_back(Text(e));
            changed.notify_all();
        };
    }
    // Waits (generously) until `n` events came; the events so far.
    Texts WaitFor(std::size_t n) {
        std::unique_lock<std::mutex> g(lock);
        changed.wait_for(g, std::chrono::seconds(30), [&] { return got.size() >= n; });
        return got;
    }
    // One writer: opens, writes, closes, as `echo ... > fifo` does.
    void Write(const std::string& text) {
        int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
        ::close(fd);
    }

    std::string dir, path;
    std::mutex lock;
    std::condition_variable changed;
    Texts got;
};

TEST_F(InputFifoTest, ReadsEachWritersLinesAndSkipsMalformedOnesWithOneLine) {
    std::string error;
    testing::internal::CaptureStderr();
    auto fifo = InputFifo::Open(path, Collect(), error);
    ASSERT_TRUE(fifo) << error;
    Write("key F2\n");
    EXPECT_EQ(WaitFor(2).size(), 2u) << "read while the FIFO stays open";
    // A second writer after the first closed; one writer's line split over two writes; a bad
    // line between, with a C1 control character and a byte that is not UTF-8 in it.
    {
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const std::string first =
                              "bogus \xC2\x9B"
                              "2J line \xFF\ntap 5 ",
                          second = "6\nclose\n";
        ASSERT_EQ(::write(fd, first.data(), first.size()), ssize_t(first.size()));
        EXPECT_EQ(WaitFor(2).size(), 2u);
        ASSERT_EQ(::write(fd, second.data(), second.size()), ssize_t(second.size()));
        ::close(fd);
    }
    Texts all = WaitFor(5);
    fifo.reset();  // stops the reader
    std::string err = testing::internal::GetCapturedStderr();
    const std::string f2 = std::to_string(VK_F2);
    EXPECT_EQ(all, (Texts{"keydown " + f2, "keyup " + f2, "down 5,6", "up 5,6", "close"}));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("CAMGLIMPSE_INPUT"), std::string::npos) << err;
    EXPECT_NE(err.find("bogus \\xC2\\x9B2J line \\xFF"), std::string::npos)
        << "control and stray bytes shown escaped: " << err;
}

// What a writer leaves without a newline is its last line: it is neither lost nor glued to the
// next writer's first line.
TEST_F(InputFifoTest, AWritersLastLineWithoutNewlineIsALine) {
    std::string error;
    auto fifo = InputFifo::Open(path, Collect(), error);
    ASSERT_TRUE(fifo) << error;
    Write("key F2");
    EXPECT_EQ(WaitFor(2).size(), 2u);
    Write("key F1\n");
    const Texts all = WaitFor(4);
    fifo.reset();
    const std::string f1 = std::to_string(VK_F1), f2 = std::to_string(VK_F2);
    EXPECT_EQ(all, (Texts{"keydown " + f2, "keyup " + f2, "keydown " + f1, "keyup " + f1}));
}

TEST_F(InputFifoTest, RefusesWhatIsNotAFifo) {
    std::string error;
    EXPECT_FALSE(InputFifo::Open(dir + "/missing", Collect(), error));
    EXPECT_NE(error.find("FIFO"), std::string::npos);
    error.clear();
    EXPECT_FALSE(InputFifo::Open(dir, Collect(), error));  // a folder
    EXPECT_NE(error.find("FIFO"), std::string::npos);
}

TEST_F(InputFifoTest, StopsWithNoWriterAndWithAWriterHoldingAPartialLine) {
    std::string error;
    auto fifo = InputFifo::Open(path, Collect(), error);
    ASSERT_TRUE(fifo) << error;
    fifo.reset();  // joins the reader, which must not wait for a writer
    fifo = InputFifo::Open(path, Collect(), error);
    ASSERT_TRUE(fifo) << error;
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "key F1", 6), 6);  // the writer is still there: not a line yet
    fifo.reset();                            // must not wait for more
    ::close(fd);
    EXPECT_TRUE(got.empty());
}

}  // namespace
