/*
 * Pins the exact text that serializeLine produces for a Json value, and how sanitizeUtf8 and
 * isValidUtf8 treat broken byte sequences. The line tests build a value, serialize it and compare
 * the dereferenced result with literal bytes; a result that converts to false means the value has
 * no line form. The UTF-8 test feeds one table to both helpers, so their answers have to agree.
 * The cases share no state, so rows can be added or reordered freely.
 */
#include <gtest/gtest.h>

#include "common/json.h"

namespace ch {
namespace {

struct LineCase {
    const char* name;
    Json value;
    const char* expected;
};

TEST(JsonLine, WritesTheLineFormat) {
    const LineCase cases[] = {
        {"keys sorted at every depth", Json::parse(R"({"b":1,"a":{"z":true,"y":null}})"),
         R"({"a":{"y":null,"z":true},"b":1})"},
        {"slash escaped", Json{{"e", "화면 기록/손쉬운 사용"}},
         "{\"e\":\"화면 기록\\/손쉬운 사용\"}"},
        {"non-ASCII as UTF-8", Json{{"k", "é😀"}}, "{\"k\":\"é😀\"}"},
        {"control characters", Json{{"k", std::string("a\"\\\n\t\x01\x1f", 7)}},
         R"({"k":"a\"\\\n\t\u0001\u001f"})"},
        {"whole double without fraction", Json{{"s", 1.0}}, R"({"s":1})"},
        {"shortest round trip", Json{{"s", 2.0 / 3.0}}, R"({"s":0.6666666666666666})"},
        {"negative integer", Json{{"id", -3}}, R"({"id":-3})"},
        {"largest unsigned", Json{{"id", 18446744073709551615ull}},
         R"({"id":18446744073709551615})"},
        {"unsigned just above the signed range", Json{{"id", 9223372036854775808ull}},
         R"({"id":9223372036854775808})"},
        {"array of mixed", Json{{"a", Json::array({1, "x", false, nullptr})}},
         R"({"a":[1,"x",false,null]})"},
        {"empty containers", Json{{"a", Json::array()}, {"o", Json::object()}},
         R"({"a":[],"o":{}})"},
    };
    for (const auto& c : cases) {
        auto line = serializeLine(c.value);
        // The assertion ends the whole test at the first failure, because the next line
        // dereferences the result.
        ASSERT_TRUE(line) << c.name;
        EXPECT_EQ(*line, c.expected) << c.name;
    }
}

TEST(JsonLine, InvalidUtf8InStringsBecomesReplacementCharacter) {
    // The literal is split because a hex escape swallows every hex digit after it: "\xffb" would
    // be one escape, not the byte FF followed by b.
    auto line = serializeLine(Json{{"k", std::string("a\xff"
                                                     "b\xe2\x82")}});
    ASSERT_TRUE(line);
    EXPECT_EQ(*line,
              "{\"k\":\"a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD\"}");
}

TEST(JsonLine, NonFiniteNumberCannotBeWritten) {
    EXPECT_FALSE(serializeLine(Json{{"x", std::numeric_limits<double>::infinity()}}));
    // The NaN sits inside an array, so a failure at depth has to reach the caller.
    EXPECT_FALSE(serializeLine(Json{{"x", Json::array({std::nan("")})}}));
}

// Bytes that start a possible sequence are replaced together, while a byte that cannot continue
// one is replaced alone. So E2 82 gives one replacement, but ED A0 80 gives three, since A0 may
// not follow ED.
TEST(Utf8, SanitizeReplacesEachMaximalInvalidSubpart) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"plain ascii", "plain ascii"},
        {"\xc3\xa9", "\xc3\xa9"},
        {"\xff", r},
        {"a\x80\x80z", "a" + r + r + "z"},
        {"\xe2\x82", r},  // truncated three-byte sequence: one replacement
        {"\xe2\x82z", r + "z"},
        {"\xed\xa0\x80", r + r + r},  // encoded surrogate is not UTF-8
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"\xc0\xaf", r + r},  // overlong
        {"\xf5\x80", r + r},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitizeUtf8(c.in), c.out) << testing::PrintToString(c.in);
        // Text counts as valid exactly when sanitizing leaves it unchanged.
        EXPECT_EQ(isValidUtf8(c.in), c.in == c.out) << testing::PrintToString(c.in);
    }
}

}  // namespace
}  // namespace ch
