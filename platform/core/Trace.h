// The platform trace (one JSON line per event) and the one-line diagnostics a user must see.
#pragma once

#include <string>
#include <string_view>

namespace platform::trace {

// One JSON line per event to CAMGLIMPSE_TRACE (a path, or "-"/"stderr"); off when unset.
bool TraceEnabled();
void TraceLine(const std::string& json);  // any thread; flushed at once
// Sends the trace elsewhere from now on, as the setting would: a path, "-"/"stderr", or "" (off).
// False when the path cannot be opened; the trace is off then.
bool SetTraceDestination(const std::string& where);
// A quoted JSON string; control characters and those Printable escapes are \uNNNN escapes.
std::string JsonString(std::u16string_view s);
std::string JsonString(std::string_view utf8);

// A value as it is quoted in a message: cut to a readable length, with "..." when cut.
std::string Shorten(std::string_view value);

// Text as it may reach a terminal: well-formed UTF-8 but for control characters (C0, DEL, C1)
// and bytes that are not UTF-8, which are shown as \xNN, each byte, and the characters that move
// or hide text without being seen (line and paragraph separators, bidirectional controls,
// zero-width and other format characters), shown as \u{NNNN}.
std::string Printable(std::string_view text);

// What a user must know: "camglimpse: <text>" as one line on stderr (made Printable), and, when
// the trace is on, {"event":"diagnostic","kind":<kind>,"text":<text>} as well. A stderr that is
// closed or gone loses the line, nothing more.
void Say(const char* kind, const std::string& text);

// Says `text` as Say does, unless something of this kind and key was said already in this
// process: a state that goes on, or a bad value read again and again, is one line. True when
// it was said now.
bool SayOnce(const char* kind, const std::string& key, const std::string& text);
// Tests that look for a line said once start from nothing said.
void ForgetSaidForTesting();

// Each declared setting set to a value it does not accept, said once: "ignoring
// CAMGLIMPSE_X=\"...\": expected ...". The entry point does this first thing.
void SayBadSettings();
// The same line for one setting whose value proves bad only when used (a path that is not what
// it must be).
void SayBadSetting(const std::string& name, const std::string& value, const std::string& expected);

}  // namespace platform::trace
