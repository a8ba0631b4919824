// The platform trace file and the diagnostics: a line on stderr and a trace event.
#include "platform/core/Trace.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <utility>

#include "platform/core/Core.h"
#include "platform/core/Settings.h"
#include "platform/core/Text.h"

namespace platform::trace {
namespace {

bool IsStderr(std::string_view where) {
    return where == "-" || where == "stderr";
}

// Opening for appending makes the file: a trace that could be written.
const settings::Text kTraceSetting{"TRACE", "", "a writable file path, or - for stderr",
                                   [](std::string_view where) {
                                       if (IsStderr(where)) return true;
                                       std::FILE* f = std::fopen(std::string(where).c_str(), "a");
                                       if (f) std::fclose(f);
                                       return f != nullptr;
                                   }};

struct Trace {
    std::mutex lock;
    std::FILE* file = nullptr;
    Trace() { Open(kTraceSetting.Get()); }
    bool Open(const std::string& where) {
        if (file && file != stderr) std::fclose(file);
        file = nullptr;
        if (where.empty()) return true;
        if (IsStderr(where)) {
            file = stderr;
            return true;
        }
        file = std::fopen(where.c_str(), "a");
        return file != nullptr;
    }
};

Trace& TheTrace() {
    static Trace* t = new Trace();  // writes may come from static destructors
    return *t;
}

// What was said once, by kind and key.
struct Said {
    std::mutex lock;
    std::set<std::pair<std::string, std::string>> keys;
};
Said& TheSaid() {
    static Said* s = new Said();
    return *s;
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

bool SetTraceDestination(const std::string& where) {
    Trace& t = TheTrace();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.Open(where);
}

namespace {

// The length of the well-formed UTF-8 sequence at `s[i]` (1 to 4), or 0 when it is not one.
std::size_t Utf8Length(std::string_view s, std::size_t i, char32_t& cp) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = b(0);
    std::size_t n;
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        n = 2, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(k) & 0x3F);
    }
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000))) ||
        (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    return n;
}

bool IsControl(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

// Characters that are not shown but move or hide the text around them: the line and paragraph
// separators and Unicode's format characters (bidirectional controls such as U+202E, which
// reverses what follows, zero-width spaces and joiners, invisible operators, tags).
bool IsInvisible(char32_t cp) {
    static constexpr struct {
        char32_t first, last;
    } kRanges[] = {
        {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
        {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
        {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
        {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
        {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
        {0xE0020, 0xE007F},
    };
    if (cp < 0xAD) return false;
    for (const auto& r : kRanges)
        if (cp >= r.first && cp <= r.last) return true;
    return false;
}

}  // namespace

std::string JsonString(std::string_view u) {
    std::string out = "\"";
    for (std::size_t i = 0; i < u.size();) {
        char32_t cp;
        const std::size_t n = Utf8Length(u, i, cp);
        if (n == 0) {
            out += "\\ufffd";  // not UTF-8: JSON text must be
            ++i;
            continue;
        }
        if (cp == '"' || cp == '\\') {
            out += '\\';
            out += char(cp);
        } else if (IsControl(cp) || IsInvisible(cp)) {
            // Escaped, so that the trace read on a terminal shows them too.
            char buf[16];
            if (cp < 0x10000)
                std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(cp));
            else
                std::snprintf(buf, sizeof buf, "\\u%04x\\u%04x",
                              unsigned(0xD800 + ((cp - 0x10000) >> 10)),
                              unsigned(0xDC00 + ((cp - 0x10000) & 0x3FF)));
            out += buf;
        } else {
            out.append(u.substr(i, n));
        }
        i += n;
    }
    return out + "\"";
}

std::string Printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp;
        const std::size_t n = Utf8Length(text, i, cp);
        if (n == 0 || IsControl(cp)) {
            // Each byte of it as \xNN: a terminal sees plain text, a reader sees what came.
            for (std::size_t k = 0; k < (n ? n : 1); ++k) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(text[i + k]));
                out += buf;
            }
            i += n ? n : 1;
            continue;
        }
        if (IsInvisible(cp)) {
            // By its code point, which a reader can look up.
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u{%04X}", unsigned(cp));
            out += buf;
            i += n;
            continue;
        }
        out.append(text.substr(i, n));
        i += n;
    }
    return out;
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
    const std::string line = "camglimpse: " + Printable(text) + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    if (TraceEnabled())
        TraceLine(std::string("{\"event\":\"diagnostic\",\"kind\":\"") + kind +
                  "\",\"text\":" + JsonString(std::string_view(text)) + "}");
}

// Any thread.
bool SayOnce(const char* kind, const std::string& key, const std::string& text) {
    {
        Said& said = TheSaid();
        std::lock_guard<std::mutex> g(said.lock);
        if (!said.keys.emplace(kind, key).second) return false;
    }
    Say(kind, text);
    return true;
}

void ForgetSaidForTesting() {
    Said& said = TheSaid();
    std::lock_guard<std::mutex> g(said.lock);
    said.keys.clear();
}

void SayBadSetting(const std::string& name, const std::string& value, const std::string& expected) {
    SayOnce("setting", name + "=" + value,
            std::string("ignoring ") + settings::kPrefix + name + "=\"" + Shorten(value) +
                "\": expected " + expected);
}

void SayBadSettings() {
    for (const settings::Problem& p : settings::Problems())
        SayBadSetting(p.name, p.value, p.expected);
}

}  // namespace platform::trace
