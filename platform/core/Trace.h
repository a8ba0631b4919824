// The platform trace (one JSON line per event) and the one-line diagnostics a user must see.
#pragma once

#include <string>
#include <string_view>

namespace platform::trace {

// One JSON line per event to CAMGLIMPSE_TRACE (a path, or "-"/"stderr"); off when unset.
bool TraceEnabled();
void TraceLine(const std::string& json);  // any thread; flushed at once
// Sends the trace elsewhere from now on, as the setting would: a path, "-"/"stderr", or "" (off).
void SetTraceDestination(const std::string& where);
std::string JsonString(std::u16string_view s);  // a quoted, escaped JSON string
std::string JsonString(std::string_view utf8);

// A value as it is quoted in a message: cut to a readable length, with "..." when cut.
std::string Shorten(std::string_view value);

// What a user must know: "camglimpse: <text>" as one line on stderr (control characters shown as
// '?'), and, when the trace is on, {"event":"diagnostic","kind":<kind>,"text":<text>} as well.
void Say(const char* kind, const std::string& text);

}  // namespace platform::trace
