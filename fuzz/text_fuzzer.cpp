// The grapheme cut and the line writer on arbitrary bytes, read as UTF-8 and as UTF-16.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/grapheme.h"
#include "common/json.h"
#include "platform/text.h"

namespace {

using namespace ch;

[[noreturn]] void failure(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// A high surrogate counts as paired only when a low one follows directly, and the extra step then
// skips both. D83D DE00 passes, while DE00 D83D fails at its first unit.
bool hasLoneSurrogate(std::u16string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        char16_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
                ++i;
                continue;
            }
            return true;
        }
        if (c >= 0xDC00 && c <= 0xDFFF) return true;
    }
    return false;
}

// The line writer: one JSON line that reads back as the text with invalid UTF-8 replaced.
void checkLine(const std::string& text) {
    auto line = serializeLine(Json{{"k", text}});
    if (!line) failure("a string could not be written");
    if (line->find('\n') != std::string::npos) failure("a line feed inside the line");
    if (!isValidUtf8(*line)) failure("the line is not UTF-8");
    Json back = Json::parse(*line, nullptr, /*allow_exceptions=*/false);
    if (back.is_discarded()) failure("the line is not JSON");
    const std::string clean = sanitizeUtf8(text);
    // The text may hold invalid UTF-8, so the value read back is compared with the sanitized text,
    // not with the input.
    if (back["k"] != clean) failure("the line does not read back as the text");
    if (!isValidUtf8(clean) || sanitizeUtf8(clean) != clean) failure("sanitizing is not stable");
    // Sanitizing must leave text unchanged exactly when it is valid; the comparison catches a
    // mismatch in either direction.
    if (isValidUtf8(text) != (clean == text)) failure("validity and sanitizing disagree");
}

void checkCut(const std::string& text, std::size_t limit) {
    const std::size_t n = graphemePrefixBytes(text, limit);
    if (n > text.size()) failure("the prefix is longer than the text");
    if (limit == 0 && n != 0) failure("zero characters take bytes");
    if (graphemePrefixBytes(text, limit + 1) < n) failure("the cut is not monotone");
    // A grapheme takes at least one byte, so a limit above the byte count can never cut, even for
    // invalid text.
    if (graphemePrefixBytes(text, text.size() + 1) != text.size()) {
        failure("a generous limit cuts");
    }
    std::string cut = text;
    cutToGraphemes(cut, limit);
    if (cut != text.substr(0, n)) failure("the cut disagrees with the prefix length");
    // A cut of valid text is valid text: no sequence is split.
    if (isValidUtf8(text) && !isValidUtf8(cut)) failure("the cut split a sequence");
    // When the text is invalid the cut may be too, so it goes through the writer's checks as well.
    checkLine(cut);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks a limit from 0 to 47 and the rest is the text, so a byte of 50 gives
    // limit 2. The empty input has to return before this read.
    const std::size_t limit = data[0] % 48;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    checkLine(text);
    checkCut(text, limit);

    // An odd byte at the end is dropped: size 6 leaves five bytes and gives two units.
    std::u16string units((size - 1) / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        // Low byte first, whatever the host's byte order: 41 00 becomes U+0041. The division above
        // keeps the higher index, 2 + 2 * i, below size.
        units[i] = static_cast<char16_t>(data[1 + 2 * i] | (data[2 + 2 * i] << 8));
    }
    const std::string utf8 = platform::utf16ToUtf8(units);
    if (!isValidUtf8(utf8)) failure("UTF-16 became invalid UTF-8");
    // UTF-8 has no valid form for a lone surrogate, so the round trip is demanded only of
    // well-formed UTF-16.
    if (!hasLoneSurrogate(units) && platform::utf8ToUtf16(utf8) != units) {
        failure("UTF-16 does not round-trip");
    }
    checkLine(utf8);
    checkCut(utf8, limit);
    return 0;
}
