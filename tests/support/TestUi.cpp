// Helpers for tests that drive the framework on the headless display.
#include "TestUi.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>

#include "ScopedEnv.h"
#include "platform/core/Core.h"
#include "platform/core/Text.h"
#include "platform/window/ResourceModules.h"
#include "platform/window/Resources.h"
#include "platform/window/display/headless/Headless.h"

namespace testing_ui {
namespace {

std::string MakeTracePath() {
    std::string path = "/tmp/camglimpse-uitrace-" + std::to_string(::getpid()) + ".jsonl";
    std::remove(path.c_str());
    // Tests run on the headless display unless told otherwise.
    const char* display = std::getenv("CAMGLIMPSE_DISPLAY");
    static testing_support::ScopedEnv displaySetting("CAMGLIMPSE_DISPLAY",
                                                     display ? display : "headless");
    // The trace reads its setting once, at its first line; this runs before any window exists.
    static testing_support::ScopedEnv traceSetting("CAMGLIMPSE_TRACE", path.c_str());
    return path;
}
const std::string g_tracePath = MakeTracePath();
// Each test process leaves no trace file behind.
const int g_traceCleanup = std::atexit([] { std::remove(g_tracePath.c_str()); });

// A test that waits for a modal loop which never ends would hang the run: end the process
// instead. Generous, so that slow runs under valgrind finish.
const unsigned g_watchdog = ::alarm(600);

long FileSize(const std::string& path) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    return f ? static_cast<long>(f.tellg()) : 0;
}

std::string Field(const std::string& line, const std::string& name) {
    std::string key = "\"" + name + "\":";
    auto p = line.find(key);
    if (p == std::string::npos) return "";
    p += key.size();
    if (line[p] != '"') {
        auto e = line.find_first_of(",}", p);
        return line.substr(p, e - p);
    }
    std::string out;
    for (++p; p < line.size() && line[p] != '"'; ++p) {
        if (line[p] == '\\' && p + 1 < line.size()) ++p;
        out += line[p];
    }
    return out;
}

MessageBoxAnswerer* g_answerer = nullptr;

// The probe window runs queued calls, one per posted message.
constexpr UINT kRunMessage = WM_APP + 0x3F0;
std::deque<std::function<void()>>& Pending() {
    static std::deque<std::function<void()>> q;
    return q;
}
LRESULT ProbeProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kRunMessage) {
        if (Pending().empty()) return 0;
        auto fn = std::move(Pending().front());
        Pending().pop_front();
        fn();
        return 0;
    }
    return DefWindowProc(h, msg, wp, lp);
}
HWND Probe() {
    static HWND probe;
    if (!probe || !IsWindow(probe)) {
        static bool registered = false;
        if (!registered) {
            WNDCLASS wc{};
            wc.lpfnWndProc = ProbeProc;
            wc.lpszClassName = u"TestProbe";
            registered = RegisterClass(&wc) != 0;
        }
        probe = CreateWindowEx(0, u"TestProbe", u"", WS_POPUP, 0, 0, 1, 1, HWND(), HMENU(),
                               HINSTANCE(), nullptr);
    }
    return probe;
}

}  // namespace

HMODULE LoadResourceFile(const std::string& path) {
    // The module refers to the bytes for the rest of the process.
    static std::deque<std::vector<std::uint8_t>> kept;
    std::ifstream f(path, std::ios::binary);
    kept.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return platform::window::AddResourceModule(kept.back());
}

const std::string& TracePath() {
    return g_tracePath;
}

TraceMark::TraceMark() : m_offset(FileSize(g_tracePath)) {}

std::vector<std::string> TraceMark::Lines() const {
    std::vector<std::string> out;
    std::ifstream f(g_tracePath);
    if (!f) return out;
    f.seekg(m_offset);
    std::string line;
    while (std::getline(f, line)) out.push_back(line);
    return out;
}

std::vector<MessageBoxEvent> TraceMark::MessageBoxes() const {
    std::vector<MessageBoxEvent> out;
    for (const auto& line : Lines()) {
        if (Field(line, "event") != "messagebox") continue;
        MessageBoxEvent e;
        e.caption = Field(line, "caption");
        e.text = Field(line, "text");
        e.flags =
            static_cast<std::uint32_t>(std::strtoul(Field(line, "flags").c_str(), nullptr, 16));
        e.owner =
            static_cast<std::uint32_t>(std::strtoul(Field(line, "owner").c_str(), nullptr, 10));
        out.push_back(e);
    }
    return out;
}

MessageBoxAnswerer::MessageBoxAnswerer(std::function<void()> after) : m_after(std::move(after)) {
    g_answerer = this;
    Probe();  // made now: no window is created from inside the hook
    m_hook = SetWindowsHookEx(WH_CBT, &MessageBoxAnswerer::Hook, HINSTANCE(), GetCurrentThreadId());
}

std::unique_ptr<MessageBoxAnswerer> MessageBoxAnswerer::AnsweringAfter(
    std::function<void()> whileUp) {
    auto answerer = std::make_unique<MessageBoxAnswerer>();
    answerer->m_whileUp = std::move(whileUp);
    return answerer;
}

MessageBoxAnswerer::~MessageBoxAnswerer() {
    UnhookWindowsHookEx(m_hook);
    g_answerer = nullptr;
}

LRESULT MessageBoxAnswerer::Hook(int code, WPARAM wParam, LPARAM lParam) {
    MessageBoxAnswerer* self = g_answerer;
    if (self && code == HCBT_CREATEWND) {
        auto* cbt = reinterpret_cast<CBT_CREATEWND*>(lParam);
        LPCTSTR cls = cbt->lpcs->lpszClass;
        if (cls && !IS_INTRESOURCE(cls) && std::u16string_view(cls) == u"#MessageBox") {
            HWND box{static_cast<std::uint32_t>(wParam)};
            ++self->m_count;
            self->m_captions.push_back(cbt->lpcs->lpszName ? cbt->lpcs->lpszName : u"");
            if (self->m_whileUp) {
                self->m_whileUp();
                // Answered as a user would, by a key after the input given while it is up.
                platform::window::headless::InjectKey(VK_RETURN);
            } else {
                PostMessage(box, WM_KEYDOWN, VK_RETURN, 0);
            }
            if (self->m_after) RunLater(self->m_after);
        }
    }
    return CallNextHookEx(self ? self->m_hook : HHOOK(), code, wParam, lParam);
}

void RunLater(std::function<void()> fn) {
    HWND probe = Probe();
    Pending().push_back(std::move(fn));
    PostMessage(probe, kRunMessage, 0, 0);
}

std::string WindowText(HWND hWnd) {
    char16_t buf[256] = {};
    GetWindowText(hWnd, buf, 256);
    return platform::Utf16ToUtf8(buf);
}

HWND FindTopLevel(const std::u16string& cls) {
    // Top-level windows are siblings on the screen; walk them from any one of them.
    HWND probe = Probe();
    for (HWND h = GetWindow(probe, GW_HWNDFIRST); h; h = GetWindow(h, GW_HWNDNEXT)) {
        char16_t name[64] = {};
        GetClassName(h, name, 64);
        if (cls == name) return h;
    }
    return HWND();
}

}  // namespace testing_ui

// Fontconfig keeps its configuration for the life of the process (the window system initialises it
// once and never tears it down); the leak checker is told so instead of reporting it.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
