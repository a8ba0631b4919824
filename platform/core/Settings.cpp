// The declared CAMGLIMPSE_ settings: reading and parsing them, and listing the bad ones.
#include "platform/core/Settings.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <mutex>

namespace platform::settings {
namespace {

// Keeps one process-wide list of declared settings and reads their values from the environment. A
// Setting adds itself to the list when constructed and leaves it when destroyed, both under the
// list's lock. Each Get reads and parses the variable afresh, giving the fallback when it is empty
// or refused. Problems puts the listed settings through the same tests, so it reports the values
// that Get passes over.
struct Declared {
    std::mutex lock;
    std::vector<const Setting*> all;
};

Declared& Registry() {
    static Declared* d = new Declared();  // used by declarations' destructors at exit
    return *d;
}

}  // namespace

std::optional<long long> ParseNumber(std::string_view text, long long min, long long max) {
    // from_chars would take a leading minus sign, so the first character must be a digit. An empty
    // text stops here too, before front() could read it.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    long long value = 0;
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large for long long sets err, and trailing text leaves end short: "12x" stops
    // at the x and is refused.
    if (err != std::errc() || end != text.data() + text.size() || value < min || value > max)
        return std::nullopt;
    return value;
}

std::optional<Size> ParseSize(std::string_view text, int min, int max) {
    // Splits at the first x, so "640x480x2" leaves "480x2" as the height, which ParseNumber
    // refuses.
    const std::size_t x = text.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    const auto w = ParseNumber(text.substr(0, x), min, max);
    const auto h = ParseNumber(text.substr(x + 1), min, max);
    if (!w || !h) return std::nullopt;
    return Size{int(*w), int(*h)};
}

Setting::Setting(const char* name, std::string expected)
    : m_name(name), m_expected(std::move(expected)) {
    Declared& d = Registry();
    std::lock_guard<std::mutex> g(d.lock);
    // The derived part is not built yet, so Accepts must not be called through the list until the
    // whole constructor has finished.
    d.all.push_back(this);
}

Setting::~Setting() {
    Declared& d = Registry();
    std::lock_guard<std::mutex> g(d.lock);
    d.all.erase(std::remove(d.all.begin(), d.all.end(), this), d.all.end());
}

std::string Setting::Raw() const {
    const std::string var = std::string(kPrefix) + m_name;
    const char* v = std::getenv(var.c_str());
    return v ? std::string(v) : std::string();
}

bool Setting::Good() const {
    const std::string v = Raw();
    return v.empty() || Accepts(v);
}

Text::Text(const char* name, std::string fallback, std::string expected,
           std::function<bool(std::string_view)> accepts)
    : Setting(name, std::move(expected)),
      m_fallback(std::move(fallback)),
      m_accepts(std::move(accepts)) {}

std::string Text::Get() const {
    std::string v = Raw();
    // An empty value goes straight to the fallback without running the test.
    return !v.empty() && Accepts(v) ? v : m_fallback;
}

namespace {
// "a, b or c".
std::string Listed(std::initializer_list<const char*> choices) {
    std::string text;
    std::size_t i = 0;
    for (const char* c : choices) {
        // The last of several words gets " or ": three choices give "a, b or c", two give "a or
        // b".
        if (i > 0) text += i + 1 == choices.size() ? " or " : ", ";
        text += c;
        ++i;
    }
    return text;
}
}  // namespace

Choice::Choice(const char* name, std::string fallback, std::initializer_list<const char*> choices)
    : Setting(name, Listed(choices)), m_fallback(std::move(fallback)) {
    for (const char* c : choices) m_choices.emplace_back(c);
}

bool Choice::Accepts(std::string_view value) const {
    return std::find(m_choices.begin(), m_choices.end(), value) != m_choices.end();
}

std::string Choice::Get() const {
    std::string v = Raw();
    return !v.empty() && Accepts(v) ? v : m_fallback;
}

Number::Number(const char* name, int fallback, int min, int max)
    : Setting(name, "a whole number from " + std::to_string(min) + " to " + std::to_string(max)),
      m_fallback(fallback),
      m_min(min),
      m_max(max) {}

bool Number::Accepts(std::string_view value) const {
    return ParseNumber(value, m_min, m_max).has_value();
}

int Number::Get() const {
    // An unset variable reads as empty text, which ParseNumber refuses, so it ends in the fallback
    // as well.
    const auto n = ParseNumber(Raw(), m_min, m_max);
    return n ? int(*n) : m_fallback;
}

Dimensions::Dimensions(const char* name, Size fallback, int min, int max)
    : Setting(name,
              "WIDTHxHEIGHT, each from " + std::to_string(min) + " to " + std::to_string(max)),
      m_fallback(fallback),
      m_min(min),
      m_max(max) {}

bool Dimensions::Accepts(std::string_view value) const {
    return ParseSize(value, m_min, m_max).has_value();
}

Size Dimensions::Get() const {
    return ParseSize(Raw(), m_min, m_max).value_or(m_fallback);
}

std::vector<Problem> Problems() {
    std::vector<const Setting*> all;
    {
        Declared& d = Registry();
        std::lock_guard<std::mutex> g(d.lock);
        // Copied so that the tests, which may run a caller's function, run without the lock. The
        // settings must outlive this call.
        all = d.all;
    }
    std::vector<Problem> out;
    for (const Setting* s : all)
        if (!s->Good()) out.push_back(Problem{s->Name(), s->Raw(), s->Expected()});
    return out;
}

}  // namespace platform::settings
