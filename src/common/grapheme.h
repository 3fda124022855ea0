#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ch {

// The number of bytes of `text` (UTF-8) that hold its first `limit` user-perceived
// characters (extended grapheme clusters); the whole size when it has no more than that.
// Invalid UTF-8 counts one character per replaced sequence, as a reader would show it.
std::size_t graphemePrefixBytes(std::string_view text, std::size_t limit);

// Cuts `text` in place to its first `limit` user-perceived characters.
void cutToGraphemes(std::string& text, std::size_t limit);

}  // namespace ch
