// The platform trace file and the diagnostics: a line on stderr and a trace event.
#include "platform/core/Trace.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/core/Core.h"
#include "platform/core/Settings.h"
#include "platform/core/Text.h"

namespace platform::trace {
namespace {

// A destination that cannot be opened is said by the caller, outside the lock: saying it goes
// through the trace too.
void ReportUnusable(const std::string& where) {
    settings::ReportBadValue("TRACE", where, "a writable file path, or - for stderr");
}

struct Trace {
    std::mutex lock;
    std::FILE* file = nullptr;
    std::string unusable;  // the setting's value when it could not be opened
    Trace() {
        const std::string where = settings::String("TRACE", "");
        if (!Open(where)) unusable = where;
    }
    bool Open(const std::string& where) {
        if (file && file != stderr) std::fclose(file);
        file = nullptr;
        if (where.empty()) return true;
        if (where == "-" || where == "stderr") {
            file = stderr;
            return true;
        }
        file = std::fopen(where.c_str(), "a");
        return file != nullptr;
    }
};

Trace& TheTrace() {
    static Trace* t = new Trace();  // writes may come from static destructors
    static std::atomic<bool> checked{false};
    if (!checked.exchange(true) && !t->unusable.empty()) ReportUnusable(t->unusable);
    return *t;
}

constexpr std::size_t kQuotedMax = 60;

}  // namespace

bool TraceEnabled() {
    Trace& t = TheTrace();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.file != nullptr;
}

// Any thread.
void TraceLine(const std::string& json) {
    Trace& t = TheTrace();
    std::lock_guard<std::mutex> guard(t.lock);
    if (!t.file) return;
    std::fputs(json.c_str(), t.file);
    std::fputc('\n', t.file);
    std::fflush(t.file);
}

void SetTraceDestination(const std::string& where) {
    Trace& t = TheTrace();
    bool opened;
    {
        std::lock_guard<std::mutex> guard(t.lock);
        opened = t.Open(where);
    }
    if (!opened) ReportUnusable(where);
}

std::string JsonString(std::string_view u) {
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

std::string JsonString(std::u16string_view s) {
    return JsonString(std::string_view(Utf16ToUtf8(s)));
}

std::string Shorten(std::string_view value) {
    if (value.size() <= kQuotedMax) return std::string(value);
    std::size_t cut = kQuotedMax;
    // Never in the middle of a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
    return std::string(value.substr(0, cut)) + "...";
}

// Any thread.
void Say(const char* kind, const std::string& text) {
    std::string line = "camglimpse: " + text;
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    line += '\n';
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    if (TraceEnabled())
        TraceLine(std::string("{\"event\":\"diagnostic\",\"kind\":\"") + kind +
                  "\",\"text\":" + JsonString(std::string_view(text)) + "}");
}

}  // namespace platform::trace
