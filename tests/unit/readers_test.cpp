/*
 * Checks the functions that read integers, numbers and screen points out of a JSON request. Each
 * table row parses a request, calls the reader through errorOf, which turns a thrown HelperError
 * into its text, and compares that text first. The value is compared only where no error is
 * expected. Together the rows fix when a default applies, which limits are inclusive, and which of
 * the two error texts a bad value gets.
 */
#include "policy/readers.h"

#include <gtest/gtest.h>

#include "common/helper_error.h"
#include "helper_fixture.h"

namespace ch {
namespace {

// Catches HelperError alone; an exception of another type passes through and fails the test.
std::string errorOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const HelperError& e) {
        return e.message;
    }
    return "";
}

TEST(Readers, IntegerReadsDefaultsRangesAndTypes) {
    struct Case {
        const char* request;
        int64_t low, high, fallback;
        int64_t expected;  // when error is empty
        const char* error;
    };
    // The fallback applies only when the key is missing; a null is an error. Limits are inclusive.
    // 1e300 and 18446744073709551615 do not fit int64_t and must be reported as out of range, not
    // converted first and then compared.
    const Case cases[] = {
        {R"({})", 1, 2, 1, 1, ""},
        {R"({"count":2.0})", 1, 2, 1, 2, ""},
        {R"({"count":1.5})", 1, 2, 1, 0, "invalid_params: count 값이 허용 범위를 벗어났습니다."},
        {R"({"count":3})", 1, 2, 1, 0, "invalid_params: count 값이 허용 범위를 벗어났습니다."},
        {R"({"count":"2"})", 1, 2, 1, 0, "invalid_params: count 값이 올바르지 않습니다."},
        {R"({"count":true})", 1, 2, 1, 0, "invalid_params: count 값이 올바르지 않습니다."},
        {R"({"count":null})", 1, 2, 1, 0, "invalid_params: count 값이 올바르지 않습니다."},
        {R"({"count":[1]})", 1, 2, 1, 0, "invalid_params: count 값이 올바르지 않습니다."},
        {R"({"count":{}})", 1, 2, 1, 0, "invalid_params: count 값이 올바르지 않습니다."},
        {R"({"count":0})", 0, 20, 6, 0, ""},
        {R"({"count":100000})", -100000, 100000, 0, 100000, ""},
        {R"({"count":-100000})", -100000, 100000, 0, -100000, ""},
        {R"({"count":100001})", -100000, 100000, 0, 0,
         "invalid_params: count 값이 허용 범위를 벗어났습니다."},
        {R"({"count":1e300})", 1, 2, 1, 0, "invalid_params: count 값이 허용 범위를 벗어났습니다."},
        {R"({"count":18446744073709551615})", 1, 2, 1, 0,
         "invalid_params: count 값이 허용 범위를 벗어났습니다."},
    };
    for (const auto& c : cases) {
        Json request = Json::parse(c.request);
        int64_t got = 0;
        std::string error =
            errorOf([&] { got = integer(request, "count", c.fallback, c.low, c.high); });
        EXPECT_EQ(error, c.error) << c.request;
        if (!*c.error) {
            EXPECT_EQ(got, c.expected) << c.request;
        }
    }
}

TEST(Readers, NumberWithoutDefaultNamesTheKey) {
    // With no default a missing key is an error that names the key; the last check below shows 3.5
    // returned when a default is given.
    EXPECT_EQ(errorOf([] { number(Json::object(), "maxWidth", std::nullopt); }),
              "invalid_params: maxWidth 값이 올바르지 않습니다.");
    EXPECT_DOUBLE_EQ(number(Json{{"x", 12.25}}, "x", std::nullopt), 12.25);
    EXPECT_DOUBLE_EQ(number(Json::object(), "x", 3.5), 3.5);
}

TEST(Readers, PointChecksCoordinatesInOrder) {
    testing::HelperFixture f;
    struct Case {
        const char* request;
        double x, y;
        const char* error;
    };
    // x is read before y, so an empty request names x. Exactly 100000 and -100000 are accepted,
    // and 100000.5 is refused without being rounded down.
    const Case cases[] = {
        {R"({"x":100000,"y":-100000})", 100000, -100000, ""},
        {R"({"x":12.25,"y":0})", 12.25, 0, ""},
        {R"({"x":100000.5,"y":0})", 0, 0, "invalid_params: 화면 좌표가 올바르지 않습니다."},
        {R"({"x":0,"y":-100001})", 0, 0, "invalid_params: 화면 좌표가 올바르지 않습니다."},
        {R"({})", 0, 0, "invalid_params: x 값이 올바르지 않습니다."},
        {R"({"y":1})", 0, 0, "invalid_params: x 값이 올바르지 않습니다."},
        {R"({"x":1})", 0, 0, "invalid_params: y 값이 올바르지 않습니다."},
        {R"({"x":false,"y":1})", 0, 0, "invalid_params: x 값이 올바르지 않습니다."},
        {R"({"x":"1","y":1})", 0, 0, "invalid_params: x 값이 올바르지 않습니다."},
    };
    for (const auto& c : cases) {
        Json request = Json::parse(c.request);
        platform::Point p;
        // p is assigned only if the call returns, so it is not compared in rows that expect an
        // error.
        EXPECT_EQ(errorOf([&] { p = point(request); }), c.error) << c.request;
        if (!*c.error) {
            EXPECT_EQ(p, (platform::Point{c.x, c.y})) << c.request;
        }
    }
}

}  // namespace
}  // namespace ch
