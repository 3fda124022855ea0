#include "observe/grapheme.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <memory>

namespace ch::observe {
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

bool isContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Only when ICU cannot be used: whole code points at least never split a sequence.
std::size_t codePointPrefixBytes(std::string_view text, std::size_t limit) {
    std::size_t i = 0;
    for (std::size_t count = 0; count < limit && i < text.size(); ++count) {
        ++i;
        while (i < text.size() && isContinuation(static_cast<unsigned char>(text[i]))) ++i;
    }
    return i;
}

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

}  // namespace

std::size_t graphemePrefixBytes(std::string_view text, std::size_t limit) {
    // Every character takes at least one byte.
    if (text.size() <= limit) return text.size();

    // ASCII fast path. Among ASCII characters only CR LF forms one cluster, and an ASCII
    // character never extends the cluster before it; a following non-ASCII byte may (a
    // combining mark), so the cut is left to ICU from the first non-ASCII byte on.
    const std::size_t n = text.size();
    std::size_t i = 0;
    std::size_t count = 0;
    while (count < limit && i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) break;
        i += (c == '\r' && i + 1 < n && text[i + 1] == '\n') ? 2 : 1;
        ++count;
    }
    if (i == n) return n;
    if (count == limit && static_cast<unsigned char>(text[i]) < 0x80) return i;
    return icuPrefixBytes(text, limit);
}

void cutToGraphemes(std::string& text, std::size_t limit) {
    const std::size_t end = graphemePrefixBytes(text, limit);
    if (end < text.size()) text.resize(end);
}

}  // namespace ch::observe
