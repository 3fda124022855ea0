/*
 * Checks how an allow list is read from a request, how one app is judged against it, and how a
 * running app is found by its identifier. The first two report a refusal by throwing HelperError,
 * so the tests catch it and compare the complete message, with an empty string standing for
 * acceptance. The search throws nothing and gives an empty result instead; it runs against the
 * workspace of a simulated desktop. Identifiers are matched exactly in all three.
 */
#include "policy/allow_list.h"

#include <gtest/gtest.h>

#include "common/helper_error.h"
#include "helper_fixture.h"

namespace ch {
namespace {

// Expected when `apps` is missing, empty or not purely a list of strings; the next message is for
// a list of strings that breaks a limit on count or length.
constexpr const char* kNone = "not_allowed: 허용된 앱이 없습니다.";
constexpr const char* kInvalid = "invalid_params: 앱 허용 목록이 올바르지 않습니다.";

// Any other exception type passes through and fails the test.
std::string allowListError(const Json& request) {
    try {
        allowList(request);
    } catch (const HelperError& e) {
        return e.message;
    }
    return "";
}

// Repeats one identifier, so the size limit is tested on the entries as sent, before duplicates
// collapse.
Json appsOf(size_t count, const std::string& id) {
    return Json{{"apps", Json(std::vector<std::string>(count, id))}};
}

TEST(AllowList, RejectsMissingMalformedAndOversizedLists) {
    struct Case {
        const char* name;
        Json request;
        std::string error;
    };
    std::string threeByte;
    // Each character takes three bytes in UTF-8, so the identifier has 100 characters but 300
    // bytes. Its refusal shows that the limit of 255 counts bytes.
    for (int i = 0; i < 100; ++i) threeByte += "가";
    const Case cases[] = {
        {"missing", Json::object(), kNone},
        {"empty array", Json{{"apps", Json::array()}}, kNone},
        {"single string", Json{{"apps", "com.example.a"}}, kNone},
        {"mixed with a number", Json{{"apps", {"com.example.a", 5}}}, kNone},
        {"null element", Json{{"apps", {"com.example.a", nullptr}}}, kNone},
        {"nested array", Json{{"apps", {Json::array({"a"})}}}, kNone},
        {"empty identifier", Json{{"apps", {""}}}, kInvalid},
        {"257 equal identifiers", appsOf(257, "com.example.a"), kInvalid},
        {"256 identifiers", appsOf(256, "com.example.a"), ""},
        {"255 ASCII bytes", Json{{"apps", {std::string(255, 'a')}}}, ""},
        {"256 ASCII bytes", Json{{"apps", {std::string(256, 'a')}}}, kInvalid},
        {"100 three-byte characters", Json{{"apps", {threeByte}}}, kInvalid},
        {"count checked before entries", Json{{"apps", Json(std::vector<std::string>(257, ""))}},
         kInvalid},
    };
    for (const auto& c : cases) EXPECT_EQ(allowListError(c.request), c.error) << c.name;
}

TEST(AllowList, DuplicatesCollapseAndNothingIsNormalised) {
    // The capitals and the leading space must survive, since trimming or folding case would change
    // which app an entry matches.
    AllowList list = allowList(Json{{"apps", {"com.Example.A", "com.Example.A", " com.b"}}});
    EXPECT_EQ(list, (AllowList{"com.Example.A", " com.b"}));
}

TEST(AllowList, RequireAllowedChecksPresenceIdentifierMembershipAndTermination) {
    const AllowList allowed{"com.example.notes"};
    using App = platform::RunningApp;
    struct Case {
        const char* name;
        std::optional<App> app;
        std::string error;
    };
    // An absent app and one without a name share the same placeholder in the message. The
    // terminated app carries the allowed identifier, so only its state can refuse it.
    const Case cases[] = {
        {"allowed", App{1, "com.example.notes", "Notes", 0, true, false}, ""},
        {"absent", std::nullopt, "not_allowed: 허용되지 않은 앱입니다: 알 수 없음"},
        {"no identifier", App{1, std::nullopt, "Thing", 0, true, false},
         "not_allowed: 허용되지 않은 앱입니다: Thing"},
        {"differs in case", App{1, "com.example.Notes", "Notes", 0, true, false},
         "not_allowed: 허용되지 않은 앱입니다: Notes"},
        {"no name", App{1, "com.example.other", std::nullopt, 0, true, false},
         "not_allowed: 허용되지 않은 앱입니다: 알 수 없음"},
        {"terminated", App{1, "com.example.notes", "Notes", 0, false, true},
         "not_allowed: 허용되지 않은 앱입니다: Notes"},
    };
    for (const auto& c : cases) {
        std::string error;
        try {
            App got = requireAllowed(c.app, allowed);
            // Reached only when requireAllowed returns. For the absent app it throws first, so the
            // empty optional is not dereferenced.
            EXPECT_EQ(got.pid, c.app->pid) << c.name;
        } catch (const HelperError& e) {
            error = e.message;
        }
        EXPECT_EQ(error, c.error) << c.name;
    }
}

TEST(AllowList, RunningAppSkipsTerminatedAndTakesTheFirstInWorkspaceOrder) {
    testing::HelperFixture f(Json{{"apps",
                                   {{{"pid", 1}, {"bundleId", "com.x"}, {"terminated", true}},
                                    {{"pid", 2}, {"bundleId", "com.y"}},
                                    {{"pid", 3}, {"bundleId", "com.x"}},
                                    {{"pid", 4}, {"bundleId", "com.x"}},
                                    {{"pid", 5}}}}});
    // Pid 1 matches but has terminated, so 3 is the first live match, ahead of 4.
    auto found = runningApp(*f.helper.desktop.workspace, "com.x");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->pid, 3);
    EXPECT_FALSE(runningApp(*f.helper.desktop.workspace, "com.X"));
    // Pid 5 has no identifier, and an empty search string must not match it.
    EXPECT_FALSE(runningApp(*f.helper.desktop.workspace, ""));
}

}  // namespace
}  // namespace ch
