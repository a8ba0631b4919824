// Platform settings: environment variables with the prefix CAMGLIMPSE_. Each setting is declared
// once, beside the code that reads it, with what it accepts; its value is parsed there and
// nowhere else. A value a setting does not accept is never used (its reader gets the default)
// and is said once, at start-up, whether or not its part of the platform is ever used
// (SayBadSettings).
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::settings {

inline constexpr const char* kPrefix = "CAMGLIMPSE_";

// The one reading of numbers: plain decimal digits (no sign, no spaces, no other base) of a
// value within [min, max].
std::optional<long long> ParseNumber(std::string_view text, long long min, long long max);

struct Size {
    int width;
    int height;
    friend bool operator==(const Size&, const Size&) = default;
};
// "WIDTHxHEIGHT", each a number within [min, max].
std::optional<Size> ParseSize(std::string_view text, int min, int max);

// A declared setting. Declarations live for the whole run (objects at namespace scope in the file
// that reads them), and each adds itself to the list the start-up check goes through.
class Setting {
public:
    Setting(const char* name, std::string expected);
    virtual ~Setting();
    Setting(const Setting&) = delete;
    Setting& operator=(const Setting&) = delete;

    const char* Name() const { return m_name; }
    // What it accepts, in words, as said of a bad value.
    const std::string& Expected() const { return m_expected; }
    // CAMGLIMPSE_<name> as it is set; empty when unset or set empty.
    std::string Raw() const;
    // Whether the setting is set to a value it accepts, or not set at all.
    bool Good() const;

protected:
    virtual bool Accepts(std::string_view value) const = 0;

private:
    const char* m_name;
    std::string m_expected;
};

// Text accepted by a test of its own; the fallback when unset or not accepted.
class Text final : public Setting {
public:
    Text(const char* name, std::string fallback, std::string expected,
         std::function<bool(std::string_view)> accepts);
    std::string Get() const;

private:
    bool Accepts(std::string_view value) const override { return m_accepts(value); }
    std::string m_fallback;
    std::function<bool(std::string_view)> m_accepts;
};

// One of a few words.
class Choice final : public Setting {
public:
    Choice(const char* name, std::string fallback, std::initializer_list<const char*> choices);
    std::string Get() const;

private:
    bool Accepts(std::string_view value) const override;
    std::string m_fallback;
    std::vector<std::string> m_choices;
};

// A whole number within [min, max].
class Number final : public Setting {
public:
    Number(const char* name, int fallback, int min, int max);
    int Get() const;

private:
    bool Accepts(std::string_view value) const override;
    int m_fallback, m_min, m_max;
};

// "WIDTHxHEIGHT", each side within [min, max].
class Dimensions final : public Setting {
public:
    Dimensions(const char* name, Size fallback, int min, int max);
    Size Get() const;

private:
    bool Accepts(std::string_view value) const override;
    Size m_fallback;
    int m_min, m_max;
};

// A setting set to a value it does not accept.
struct Problem {
    std::string name;  // without the prefix
    std::string value;
    std::string expected;
};
// Every declared setting that is set to a value it does not accept, in the order declared.
std::vector<Problem> Problems();

}  // namespace platform::settings
