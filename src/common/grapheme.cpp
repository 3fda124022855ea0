#include "common/grapheme.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <cstdint>
#include <memory>

namespace ch {
namespace {

struct BreakIteratorCloser {
    void operator()(UBreakIterator* it) const { ubrk_close(it); }
};
using BreakIterator = std::unique_ptr<UBreakIterator, BreakIteratorCloser>;

// Opening a character break iterator loads its rules; one per thread is kept and pointed at
// each text in turn.
UBreakIterator* characterIterator() {
    thread_local BreakIterator iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        BreakIterator it(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
        if (U_FAILURE(status)) it.reset();
        return it;
    }();
    return iterator.get();
}

bool isContinuation(uint8_t byte) {
    return (byte & 0xC0) == 0x80;
}

// Only when ICU cannot be used: whole code points at least never split a sequence.
std::size_t codePointPrefixBytes(std::string_view text, std::size_t limit) {
    std::size_t i = 0;
    for (std::size_t count = 0; count < limit && i < text.size(); ++count) {
        ++i;
        while (i < text.size() && isContinuation(static_cast<uint8_t>(text[i]))) ++i;
    }
    return i;
}

// The bytes of the first `limit` characters, counted by ICU from the start of `text`.
std::size_t icuPrefixBytes(std::string_view text, std::size_t limit) {
    UBreakIterator* it = characterIterator();
    if (!it) return codePointPrefixBytes(text, limit);
    UErrorCode status = U_ZERO_ERROR;
    UText ut = UTEXT_INITIALIZER;
    utext_openUTF8(&ut, text.data(), static_cast<int64_t>(text.size()), &status);
    ubrk_setUText(it, &ut, &status);
    std::size_t end = text.size();
    if (U_SUCCESS(status)) {
        // The boundaries of a UTF-8 text are byte offsets into it.
        int32_t boundary = ubrk_first(it);
        for (std::size_t count = 0; count < limit && boundary != UBRK_DONE; ++count) {
            boundary = ubrk_next(it);
        }
        if (boundary != UBRK_DONE) end = static_cast<std::size_t>(boundary);
    } else {
        end = codePointPrefixBytes(text, limit);
    }
    utext_close(&ut);
    return end;
}

// The code point at `i` (advancing `i`), or -1 for an ill-formed sequence.
int32_t decode(const uint8_t* p, std::size_t n, std::size_t& i) {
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

// True for code points that no extended grapheme cluster rule joins to a neighbour of the
// same kind: between two of them there is always a boundary. Whatever else there is (marks,
// joiners, jamo, regional indicators, prepended signs, CR) goes to ICU.
bool standsAlone(int32_t c) {
    if (c < 0x300) return true;  // Latin, controls and spacing modifiers; none combine
    switch (u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK)) {
        case U_GCB_OTHER:
        case U_GCB_CONTROL:
        case U_GCB_LF:
        case U_GCB_LV:  // precomposed Hangul syllables join only with jamo
        case U_GCB_LVT:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::size_t graphemePrefixBytes(std::string_view text, std::size_t limit) {
    const std::size_t n = text.size();
    // Every character takes at least one byte.
    if (n <= limit) return n;

    // Most text is made of code points that each stand alone; those are counted here, one
    // property lookup each, and ICU takes over from the last known boundary at the first
    // code point that may join its neighbours.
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
            const int32_t c = decode(p, n, i);
            alone = c >= 0 && standsAlone(c);
        }
        if (!alone) {
            // The character before may extend into this one (a letter and its mark), so
            // counting resumes at its start, which is a boundary.
            const std::size_t before = start == 0 ? 0 : count - 1;
            return last + icuPrefixBytes(text.substr(last), limit - before);
        }
        if (count == limit) return start;
        ++count;
        last = start;
    }
    return n;
}

void cutToGraphemes(std::string& text, std::size_t limit) {
    const std::size_t end = graphemePrefixBytes(text, limit);
    if (end < text.size()) text.resize(end);
}

}  // namespace ch
