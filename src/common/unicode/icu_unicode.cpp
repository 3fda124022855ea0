// The Unicode services from ICU (Linux and the other non-Apple systems).
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

#include <memory>

#include "common/unicode.h"
#include "common/utf16.h"

namespace ch::unicode {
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

// Only when ICU cannot be used: whole code points at least never split a sequence.
std::size_t codePointPrefixBytes(std::string_view text, std::size_t limit) {
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    std::size_t i = 0;
    for (std::size_t count = 0; count < limit && i < text.size(); ++count) {
        decodeUtf8(p, text.size(), i);
    }
    return i;
}

}  // namespace

std::size_t clusterPrefixBytes(std::string_view text, std::size_t limit) {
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

bool standsAlone(char32_t c) {
    switch (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK)) {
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

std::string lowerCase(std::string_view utf8) {
    std::u16string in = utf8ToUtf16(utf8);
    std::u16string out(in.size() + 8, u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t length =
            u_strToLower(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                         reinterpret_cast<const UChar*>(in.data()), static_cast<int32_t>(in.size()),
                         "", &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(length), u'\0');
            continue;
        }
        if (U_FAILURE(status)) break;
        out.resize(static_cast<std::size_t>(length));
        return utf16ToUtf8(out);
    }
    return std::string(utf8);
}

}  // namespace ch::unicode
