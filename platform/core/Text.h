// UTF-8 <-> UTF-16 at the boundaries with the host.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);
// The same into `out`, whose storage is reused.
void Utf16ToUtf8(std::u16string_view s, std::string& out);

}  // namespace platform
