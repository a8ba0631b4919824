// The platform trace: one JSON line per window created or destroyed, message box shown and
// command sent, to the file or stream named by CAMGLIMPSE_TRACE.
#include <cstdio>
#include <mutex>

#include "platform/core/Core.h"
#include "platform/core/Settings.h"
#include "platform/window/Internal.h"

namespace platform::window {
namespace {

struct Trace {
    std::mutex lock;
    std::FILE* file = nullptr;
    Trace() { Open(settings::String("TRACE", "")); }
    void Open(const std::string& where) {
        if (file && file != stderr) std::fclose(file);
        file = nullptr;
        if (where.empty()) return;
        if (where == "-" || where == "stderr") {
            file = stderr;
            return;
        }
        file = std::fopen(where.c_str(), "a");
        if (!file)
            settings::ReportBadValue("TRACE", where, "a writable file path, or - for stderr");
    }
};

Trace& T() {
    static Trace* t = new Trace();  // writes may come from static destructors
    return *t;
}

std::string Hex(DWORD v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

}  // namespace

bool TraceEnabled() {
    Trace& t = T();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.file != nullptr;
}

// Any thread.
void TraceLine(const std::string& json) {
    Trace& t = T();
    if (!t.file) return;
    std::lock_guard<std::mutex> guard(t.lock);
    std::fputs(json.c_str(), t.file);
    std::fputc('\n', t.file);
    std::fflush(t.file);
}

void SetTraceDestination(const std::string& where) {
    Trace& t = T();
    std::lock_guard<std::mutex> guard(t.lock);
    t.Open(where);
}

std::string JsonString(std::u16string_view s) {
    std::string u = Utf16ToUtf8(s);
    std::string out = "\"";
    for (unsigned char c : u) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

void TraceWindow(const char* event, const Window* w) {
    if (!TraceEnabled()) return;
    RECT r = WindowRectScreen(w);
    TraceLine(
        std::string("{\"event\":\"") + event + "\",\"hwnd\":" + std::to_string(w->hwnd.value) +
        ",\"class\":" + JsonString(w->className) + ",\"id\":" + std::to_string(w->id) +
        ",\"text\":" + JsonString(w->text) + ",\"rect\":[" + std::to_string(r.left) + "," +
        std::to_string(r.top) + "," + std::to_string(r.right) + "," + std::to_string(r.bottom) +
        "],\"style\":\"" + Hex(w->style) + "\",\"exstyle\":\"" + Hex(w->exStyle) + "\"}");
}

void TraceCommand(const char* source, int id, HWND target) {
    if (!TraceEnabled()) return;
    TraceLine(std::string("{\"event\":\"command\",\"source\":\"") + source + "\",\"id\":" +
              std::to_string(id) + ",\"target\":" + std::to_string(target.value) + "}");
}

}  // namespace platform::window
