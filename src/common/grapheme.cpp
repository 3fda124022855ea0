#include "common/grapheme.h"

#include <cstdint>

#include "common/unicode.h"

namespace ch {
namespace {

// True for code points that no extended grapheme cluster rule joins to a neighbour of the
// same kind: between two of them there is always a boundary. Whatever else there is (marks,
// joiners, jamo, regional indicators, prepended signs, CR) goes to the Unicode library.
bool standsAlone(int32_t c) {
    // Latin, controls and spacing modifiers; none combine.
    return c < 0x300 || unicode::standsAlone(static_cast<char32_t>(c));
}

}  // namespace

std::size_t graphemePrefixBytes(std::string_view text, std::size_t limit) {
    const std::size_t n = text.size();
    // Every character takes at least one byte.
    if (n <= limit) return n;

    // Most text is made of code points that each stand alone; those are counted here, one
    // property lookup each, and the Unicode library takes over from the last known boundary at the
    // first code point that may join its neighbours.
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    std::size_t i = 0;
    std::size_t count = 0;  // characters before i
    std::size_t last = 0;   // start of the character that ends at i
    while (i < n) {
        const std::size_t start = i;
        const uint8_t byte = p[i];
        bool alone = true;
        if (byte < 0x80) {
            // CR LF is the one ASCII pair that makes one character; there are boundaries
            // before and after every control, that pair included.
            i += (byte == '\r' && i + 1 < n && p[i + 1] == '\n') ? 2 : 1;
        } else {
            const int32_t c = unicode::decodeUtf8(p, n, i);
            alone = c >= 0 && standsAlone(c);
        }
        if (!alone) {
            // The character before may extend into this one (a letter and its mark), so
            // counting resumes at its start, which is a boundary.
            const std::size_t before = start == 0 ? 0 : count - 1;
            return last + unicode::clusterPrefixBytes(text.substr(last), limit - before);
        }
        if (count == limit) return start;
        ++count;
        last = start;
    }
    return n;
}

int32_t unicode::decodeUtf8(const uint8_t* p, std::size_t n, std::size_t& i) {
    const uint8_t lead = p[i++];
    int need;
    int32_t c;
    uint8_t lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        c = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        c = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return -1;
    }
    for (int k = 0; k < need; ++k, lo = 0x80, hi = 0xBF) {
        if (i >= n || p[i] < lo || p[i] > hi) return -1;
        c = (c << 6) | (p[i++] & 0x3F);
    }
    return c;
}

void cutToGraphemes(std::string& text, std::size_t limit) {
    const std::size_t end = graphemePrefixBytes(text, limit);
    if (end < text.size()) text.resize(end);
}

}  // namespace ch
