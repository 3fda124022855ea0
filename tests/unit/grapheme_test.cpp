#include "common/grapheme.h"

#include <gtest/gtest.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <random>
#include <string>
#include <vector>

namespace ch::observe {
namespace {

std::string repeat(const std::string& unit, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += unit;
    return out;
}

struct ClusterCase {
    const char* name;
    std::string unit;  // exactly one user-perceived character
};

// Each of these is one character however many code points or bytes it takes.
TEST(Grapheme, ClustersOfSeveralCodePointsCountAsOne) {
    const ClusterCase cases[] = {
        {"ASCII letter", "a"},
        {"CR LF", "\r\n"},
        {"precomposed accent", "\xC3\xA9"},                            // é
        {"combining accent", "e\xCC\x81"},                             // e + U+0301
        {"Hangul syllable", "\xED\x95\x9C"},                           // 한
        {"conjoining jamo", "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8"},   // ᄀ ᅡ ᆨ
        {"emoji with skin tone", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"},  // 👍🏽
        {"flag", "\xF0\x9F\x87\xB0\xF0\x9F\x87\xB7"},                  // 🇰🇷
        {"ZWJ family",
         "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D"
         "\xF0\x9F\x91\xA6"},                     // 👨‍👩‍👧‍👦
        {"keycap", "1\xEF\xB8\x8F\xE2\x83\xA3"},  // 1️⃣
    };
    for (const auto& c : cases) {
        for (int limit : {1, 3, 2000}) {
            std::string text = repeat(c.unit, limit + 2);
            EXPECT_EQ(graphemePrefixBytes(text, limit), c.unit.size() * limit)
                << c.name << " limit " << limit;
            std::string exact = repeat(c.unit, limit);
            EXPECT_EQ(graphemePrefixBytes(exact, limit), exact.size()) << c.name;
        }
    }
}

TEST(Grapheme, CutsMixedTextAtClusterBoundaries) {
    const std::string thumbs = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
    const std::string acute = "\xCC\x81";
    struct Case {
        const char* name;
        std::string text;
        size_t limit;
        std::string expected;
    };
    const Case cases[] = {
        {"short text is kept", "abc", 5, "abc"},
        {"ASCII cut", "abcdef", 4, "abcd"},
        {"CR LF kept whole at the cut", "ab\r\ncd", 3, "ab\r\n"},
        {"CR LF pairs", "a\r\n\r\nb", 2, "a\r\n"},
        // The ASCII letter before a combining mark is not a whole character on its own.
        {"accent after the last ASCII letter", "abe" + acute + "xyz", 3, "abe" + acute},
        {"accent after the cut", "ab" + acute + "cd", 1, "a"},
        {"emoji after ASCII", "ab" + thumbs + thumbs + "c", 3, "ab" + thumbs},
        {"Korean", "\xEC\xBB\xB4\xED\x93\xA8\xED\x84\xB0", 2, "\xEC\xBB\xB4\xED\x93\xA8"},
        {"zero limit", "abc", 0, ""},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        cutToGraphemes(text, c.limit);
        EXPECT_EQ(text, c.expected) << c.name;
    }
}

TEST(Grapheme, InvalidUtf8IsCutWithoutSplittingValidSequences) {
    // Each invalid byte is one character as a reader shows it (U+FFFD).
    std::string text =
        "\xFF\xFE"
        "\xED\x95\x9C"
        "abc";
    std::string cut = text;
    cutToGraphemes(cut, 3);
    EXPECT_EQ(cut,
              "\xFF\xFE"
              "\xED\x95\x9C");
    std::string truncated = "a\xED\x95";  // a sequence cut short at the end
    cutToGraphemes(truncated, 1);
    EXPECT_EQ(truncated, "a");
}

// The reference: ICU's character boundaries from the start of the text, nothing else.
size_t icuReference(const std::string& text, size_t limit) {
    UErrorCode status = U_ZERO_ERROR;
    UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    UText ut = UTEXT_INITIALIZER;
    utext_openUTF8(&ut, text.data(), static_cast<int64_t>(text.size()), &status);
    ubrk_setUText(it, &ut, &status);
    int32_t boundary = ubrk_first(it);
    for (size_t count = 0; count < limit && boundary != UBRK_DONE; ++count)
        boundary = ubrk_next(it);
    utext_close(&ut);
    ubrk_close(it);
    EXPECT_TRUE(U_SUCCESS(status));
    return boundary == UBRK_DONE ? text.size() : static_cast<size_t>(boundary);
}

// Random mixes of the pieces that grapheme rules treat specially, cut at every small limit,
// must give exactly ICU's answer: the shortcuts may only skip work, never change a cut.
TEST(Grapheme, AgreesWithIcuOnRandomMixes) {
    const std::vector<std::string> pieces = {
        "a",
        "Z",
        " ",
        "\r",
        "\n",
        "\t",
        "\x7f",
        "\xC3\xA9",          // é
        "\xC2\xAD",          // soft hyphen (a control)
        "\xC2\xA9",          // ©, pictographic
        "\xCC\x81",          // combining acute
        "\xE2\x80\x8D",      // ZWJ
        "\xEF\xB8\x8F",      // VS16
        "\xED\x95\x9C",      // 한 (LVT)
        "\xEA\xB0\x80",      // 가 (LV)
        "\xE1\x84\x80",      // ᄀ (L)
        "\xE1\x85\xA1",      // ᅡ (V)
        "\xE1\x86\xA8",      // ᆨ (T)
        "\xE4\xB8\xAD",      // 中
        "\xE0\xA4\x95",      // क
        "\xE0\xA5\x8D",      // virama
        "\xE0\xA4\x83",      // visarga (spacing mark)
        "\xD8\x80",          // Arabic number sign (prepend)
        "\xF0\x9F\x87\xB0",  // regional indicator K
        "\xF0\x9F\x87\xB7",  // regional indicator R
        "\xF0\x9F\x91\x8D",  // 👍
        "\xF0\x9F\x8F\xBD",  // skin tone
        "\xF0\x9F\x91\xA8",  // 👨
        "\xFF",              // invalid byte
        "\xE2\x82",          // truncated sequence
    };
    std::mt19937 random(12345);
    std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(1, 40);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (int k = length(random); k > 0; --k) text += pieces[pick(random)];
        for (size_t limit = 0; limit <= 12; ++limit) {
            ASSERT_EQ(graphemePrefixBytes(text, limit), icuReference(text, limit))
                << "limit " << limit << " text " << ::testing::PrintToString(text);
        }
    }
}

// The shortcut takes every code point below U+0300 as a character of its own.
TEST(Grapheme, NothingBelowCombiningMarksJoinsItsNeighbours) {
    for (UChar32 c = 0; c < 0x300; ++c) {
        if (c == '\r') continue;  // handled with its LF
        auto kind = u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK);
        EXPECT_TRUE(kind == U_GCB_OTHER || kind == U_GCB_CONTROL || kind == U_GCB_LF) << c;
    }
}

}  // namespace
}  // namespace ch::observe
