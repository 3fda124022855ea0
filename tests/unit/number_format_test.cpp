#include "common/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#if defined(__GLIBCXX__)
#include <charconv>
#endif

namespace ch {
namespace {

std::string shortest(double value) {
    std::string out;
    appendShortestDouble(out, value);
    return out;
}

TEST(ShortestDouble, WritesTheFormsOfTheLineFormat) {
    const struct {
        double value;
        const char* expected;
    } cases[] = {
        {0.0, "0"},
        {-0.0, "-0"},
        {1.0, "1"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {2.0 / 3.0, "0.6666666666666666"},
        {1.5, "1.5"},
        {1280.0, "1280"},
        {0.001, "0.001"},
        {1e-7, "1e-07"},
        {1.25e-5, "1.25e-05"},
        {123456.789, "123456.789"},
        {1e21, "1e+21"},
        {1e22, "1e+22"},
        {100.0, "100"},
        {1e15, "1e+15"},
        {123e15, "1.23e+17"},
        {9007199254740993.0, "9007199254740992"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
        {0.30000000000000004, "0.30000000000000004"},
        {12345678901234567890.0, "12345678901234567168"},
        {1e16, "1e+16"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shortest(c.value), c.expected) << c.expected;
    }
}

// Doubles from random bit patterns, finite ones only, at every magnitude.
std::vector<double> randomDoubles(int count) {
    std::mt19937_64 random(20240518);
    std::vector<double> values;
    while (static_cast<int>(values.size()) < count) {
        const uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        if (std::isfinite(value)) values.push_back(value);
    }
    return values;
}

TEST(ShortestDouble, ReadsBackAsTheSameDoubleWithNoDigitToSpare) {
    for (const double value : randomDoubles(20000)) {
        const std::string text = shortest(value);
        ASSERT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
        // One significant digit fewer never reads back as the value.
        std::string digits;
        for (char c : text.substr(0, text.find('e'))) {
            if (c >= '1' && c <= '9')
                digits += c;
            else if (c == '0' && !digits.empty())
                digits += c;
        }
        while (!digits.empty() && digits.back() == '0') digits.pop_back();
        // Whole numbers are written with all their exact digits, as to_chars writes them,
        // which hides how many decide the value (the comparison with to_chars covers them).
        const bool whole = text.find_first_of(".e") == std::string::npos;
        if (digits.size() < 2 || whole) continue;
        char fewer[40];
        std::snprintf(fewer, sizeof fewer, "%.*e", static_cast<int>(digits.size()) - 2, value);
        EXPECT_NE(std::strtod(fewer, nullptr), value) << text << " vs " << fewer;
    }
}

#if defined(__GLIBCXX__)
// Where the standard library has it, the output is exactly that of std::to_chars.
TEST(ShortestDouble, MatchesToCharsWhereTheLibraryHasIt) {
    auto values = randomDoubles(20000);
    for (int i = -30; i <= 30; ++i) values.push_back(std::pow(10.0, i) * 1.5);
    // Whole numbers and short fractions of every size, as points and scales are.
    std::mt19937_64 random(7);
    for (int i = 0; i < 20000; ++i) {
        values.push_back(std::ldexp(static_cast<double>(random() >> 11), i % 120 - 60));
    }
    for (const double value : values) {
        char buf[64];
        const auto r = std::to_chars(buf, buf + sizeof buf, value);
        ASSERT_EQ(shortest(value), std::string(buf, r.ptr));
    }
}
#endif

}  // namespace
}  // namespace ch
