#pragma once

// Conversions between UTF-8 and UTF-16, which the Unicode libraries and the platforms' text
// APIs speak.

#include <string>
#include <string_view>

namespace ch::unicode {

// UTF-8 to UTF-16; the input is expected to be well-formed.
std::u16string utf8ToUtf16(std::string_view text);
// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);

}  // namespace ch::unicode
