#pragma once

// The few Unicode services the core needs from a full Unicode library. The build picks one
// implementation (src/common/unicode/): ICU, or Core Foundation on macOS, where ICU is not a
// public system library and a shipped copy would make the helper depend on files outside the
// system.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ch::unicode {

// The bytes of UTF-8 `text` that hold its first `limit` extended grapheme clusters; the whole
// size when it has no more. Each ill-formed sequence counts as one U+FFFD.
std::size_t clusterPrefixBytes(std::string_view text, std::size_t limit);

// True when the code point never joins a neighbour into one cluster (letters without
// combining behaviour, controls, precomposed Hangul syllables); false when it may, or when the
// library cannot tell cheaply.
bool standsAlone(char32_t c);

// Full lower-casing in the root locale, so the result does not depend on the user's language
// (no Turkish dotless i). Text that cannot be lower-cased comes back unchanged.
std::string lowerCase(std::string_view utf8);

// The code point of the UTF-8 sequence at `i`, advancing `i` past it; -1 for an ill-formed
// sequence, with `i` past its maximal subpart.
int32_t decodeUtf8(const uint8_t* p, std::size_t n, std::size_t& i);

}  // namespace ch::unicode
