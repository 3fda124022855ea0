// The error catalogue: each text once, each code one that an error line may carry.

#include "common/errors.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "app/protocol_schemas.h"
#include "common/helper_error.h"

namespace ch {
namespace {

TEST(ErrorCatalogue, HoldsEachTextOnceUnderACodeTheLineProtocolAllows) {
    // The allowed codes come from the schema's own pattern, so the catalogue and the protocol
    // cannot drift apart unnoticed.
    const std::regex line(
        lineProtocolSchema()["$defs"]["errorLine"]["properties"]["error"]["pattern"]
            .get<std::string>());
    std::set<std::string> seen;
    for (const error::Text* e : error::kAll) {
        const std::string text = e->message("x");
        EXPECT_TRUE(seen.insert(text).second) << "twice: " << text;
        // cancelled is the one code that must not match: every other text has to be valid on an
        // error line.
        EXPECT_EQ(std::regex_search(text, line), e->code != "cancelled") << text;
        // At most one {} is allowed: message() is given a single value, so a second placeholder
        // would have none of its own.
        const auto part = e->sentence.find("{}");
        EXPECT_TRUE(part == std::string_view::npos ||
                    e->sentence.find("{}", part + 1) == std::string_view::npos)
            << text;
    }
    EXPECT_EQ(seen.size(), std::size(error::kAll));
}

TEST(ErrorCatalogue, FillsTheVariablePartInPlace) {
    EXPECT_EQ(HelperError(error::kOutOfRange, "count").message,
              "invalid_params: count 값이 허용 범위를 벗어났습니다.");
    EXPECT_EQ(HelperError(error::kAppNotAllowed, "Notes").message,
              "not_allowed: 허용되지 않은 앱입니다: Notes");
    EXPECT_EQ(HelperError(error::kStopped).message,
              "stopped: 사용자가 컴퓨터 제어를 중지했습니다.");
    // The catalogue entry and the spelled-out pair of code and sentence must give one and the same
    // message.
    EXPECT_EQ(HelperError(error::kStopped).message,
              HelperError("stopped", "사용자가 컴퓨터 제어를 중지했습니다.").message);
}

}  // namespace
}  // namespace ch
