// The envelope and the dispatcher's gates, line in, line out.

#include <gtest/gtest.h>

#include "helper_fixture.h"
#include "operation_list.h"

namespace ch {
namespace {

using testing::HelperFixture;

constexpr const char* kInvalidRequest =
    R"({"error":"invalid_request: 올바른 JSON 요청과 숫자 id가 필요합니다.","id":null,"ok":false})";

// Serves one raw line and returns its answer without the newline. Checking that the line count
// grew by exactly one catches a silent request as well as a double answer, and an earlier line
// cannot pass unnoticed for this one.
std::string answer(HelperFixture& f, const std::string& line) {
    size_t before = f.lines.size();
    f.serve(line);
    EXPECT_EQ(f.lines.size(), before + 1) << line;
    std::string out = f.lines.back();
    EXPECT_EQ(out.back(), '\n');
    out.pop_back();
    return out;
}

TEST(Envelope, RejectsLinesWithoutAValidId) {
    HelperFixture f;
    // Text that does not parse, two objects on one line, values that are not an object, and ids
    // that are missing or not whole numbers; 1e400 is beyond the range of a double. All are
    // answered with id null, even where the text held an id.
    const char* rejected[] = {
        "",
        "   ",
        "not json",
        R"({"id":1}{"id":2})",
        R"([{"id":1,"op":"quit"}])",
        "5",
        R"("text")",
        "null",
        R"({"op":"quit"})",
        R"({"id":"1","op":"quit"})",
        R"({"id":true,"op":"quit"})",
        R"({"id":false,"op":"quit"})",
        R"({"id":null,"op":"quit"})",
        R"({"id":{},"op":"quit"})",
        R"({"id":[1],"op":"quit"})",
        R"({"id":2.5,"op":"quit"})",
        R"({"id":1e400,"op":"quit"})",
    };
    for (const char* line : rejected) EXPECT_EQ(answer(f, line), kInvalidRequest) << line;
}

TEST(Envelope, NulByteAnywhereMakesTheLineInvalid) {
    HelperFixture f;
    using namespace std::string_literals;
    // The s suffix builds each string with its full length; from a plain literal the string would
    // end at the first NUL and the bytes after it would not be tested.
    const std::string lines[] = {
        "{\"id\":9,\"op\":\"quit\"}\0{\"id\":10,\"op\":\"apps\"}"s,
        "{\"id\":9,\"op\":\"quit\"}\0"s,
        "\0{\"id\":9,\"op\":\"quit\"}"s,
        "{\"id\":9,\"op\":\"qu\0it\"}"s,
        "{\"id\":9,\0\"op\":\"quit\"}"s,
    };
    for (const auto& line : lines) {
        EXPECT_EQ(answer(f, line), kInvalidRequest) << ::testing::PrintToString(line);
    }
}

TEST(Envelope, EchoesWholeIdsAndDispatches) {
    HelperFixture f;
    struct Case {
        const char* line;
        const char* out;
    };
    // Ids are echoed as whole numbers whatever their spelling: 2.0 gives 2, 1e3 gives 1000 and
    // -0.0 gives 0. Large ones must keep every digit: 18446744073709551615 is the largest unsigned
    // 64-bit value, which a double would round. The last case shows an unknown op reported ahead
    // of a malformed allow list.
    const Case cases[] = {
        {R"({"id":1,"op":"permissions"})",
         R"({"id":1,"ok":true,"result":{"accessibility":false,"screen":false}})"},
        {R"({"id":2.0,"op":"quit"})", R"({"id":2,"ok":true,"result":{"ok":true}})"},
        {R"({"id":-3,"op":"bogus"})",
         R"({"error":"unknown_op: 지원하지 않는 명령입니다.","id":-3,"ok":false})"},
        {R"({"id":9})", R"({"error":"invalid_request: op 값이 필요합니다.","id":9,"ok":false})"},
        {R"({"id":1,"op":5})",
         R"({"error":"invalid_request: op 값이 필요합니다.","id":1,"ok":false})"},
        {R"({"id":1,"op":"QUIT"})",
         R"({"error":"unknown_op: 지원하지 않는 명령입니다.","id":1,"ok":false})"},
        {R"({"id":1,"op":"Quit"})",
         R"({"error":"unknown_op: 지원하지 않는 명령입니다.","id":1,"ok":false})"},
        {R"({"id":9007199254740991,"op":"quit"})",
         R"({"id":9007199254740991,"ok":true,"result":{"ok":true}})"},
        {R"({"id":1e3,"op":"quit"})", R"({"id":1000,"ok":true,"result":{"ok":true}})"},
        {R"({"id":18446744073709551615,"op":"bogus"})",
         R"({"error":"unknown_op: 지원하지 않는 명령입니다.","id":18446744073709551615,"ok":false})"},
        {R"({"id":9223372036854775808,"op":"quit"})",
         R"({"id":9223372036854775808,"ok":true,"result":{"ok":true}})"},
        {R"({"id":-9223372036854775808,"op":"quit"})",
         R"({"id":-9223372036854775808,"ok":true,"result":{"ok":true}})"},
        {R"({"id":-0.0,"op":"quit"})", R"({"id":0,"ok":true,"result":{"ok":true}})"},
        {R"({"id":7,"op":"nope","apps":5})",
         R"({"error":"unknown_op: 지원하지 않는 명령입니다.","id":7,"ok":false})"},
    };
    for (const auto& c : cases) EXPECT_EQ(answer(f, c.line), c.out) << c.line;
}

TEST(Dispatcher, OldSystemRefusesEverythingButQuit) {
    HelperFixture f(Json{{"osVersion", "13.6.1"}});
    const std::string unsupported =
        "unsupported_os: 컴퓨터 제어는 macOS 14 이상에서 사용할 수 있습니다.";
    for (const auto& listed : testing::kListedOperations) {
        if (listed.gate == descriptor::Gate::none) continue;
        EXPECT_EQ(f.error(Json{{"id", 1}, {"op", listed.name}}), unsupported) << listed.name;
    }
    // An unknown name also gets the system text, not unknown_op, so the version check takes
    // precedence over the lookup's answer.
    EXPECT_EQ(f.error(Json{{"id", 1}, {"op", "no_such_command"}}), unsupported);
    EXPECT_EQ(f.serve(Json{{"id", 1}, {"op", "quit"}})["result"], Json({{"ok", true}}));
    // The boundary itself: 14.0.0 is accepted, and an empty string from error() is what a request
    // without an error gives.
    HelperFixture exact(Json{{"osVersion", "14.0.0"}});
    EXPECT_EQ(exact.error(Json{{"id", 1}, {"op", "permissions"}}), "");
}

TEST(Dispatcher, ActionCommandsReadTheAllowListBeforeTheStopGate) {
    HelperFixture f;
    // The stop is pressed before any request, so the answers below show which check comes first:
    // no list gives not_allowed, a list holding an empty name gives invalid_params, and only a
    // valid list gets as far as the stop.
    f.desktop.pressStop();
    ASSERT_EQ(f.lines.back(), "{\"event\":\"stop\"}\n");
    const std::string stopped = "stopped: 사용자가 컴퓨터 제어를 중지했습니다.";
    for (const auto& listed : testing::kListedOperations) {
        if (listed.gate != descriptor::Gate::action) continue;
        const char* op = listed.name;
        EXPECT_EQ(f.error(Json{{"id", 1}, {"op", op}}), "not_allowed: 허용된 앱이 없습니다.") << op;
        EXPECT_EQ(f.error(Json{{"id", 1}, {"op", op}, {"apps", {""}}}),
                  "invalid_params: 앱 허용 목록이 올바르지 않습니다.")
            << op;
        // Parameters are read after the gate: a bad one does not hide the stop.
        EXPECT_EQ(f.error(Json{{"id", 1}, {"op", op}, {"apps", {"com.a"}}, {"maxWidth", 0}}),
                  stopped)
            << op;
    }
    for (const auto& listed : testing::kListedOperations) {
        // Sent without parameters, these commands may fail for other reasons, so only the stop
        // text is ruled out: the latch must not close the system gate.
        if (listed.gate != descriptor::Gate::system) continue;
        Json r = f.serve(Json{{"id", 1}, {"op", listed.name}});
        EXPECT_NE(r.value("error", ""), stopped) << listed.name;
    }
}

TEST(Dispatcher, ScreenshotReadsMaxWidthAfterTheGates) {
    HelperFixture f;
    // 0 and 1281 are out of range, 2.5 is not whole and "1280" is a string. Only the common
    // beginning of the refusals is compared, so their endings may differ.
    for (const Json& bad : {Json(0), Json(1281), Json(2.5), Json("1280")}) {
        std::string e =
            f.error(Json{{"id", 1}, {"op", "screenshot"}, {"apps", {"com.a"}}, {"maxWidth", bad}});
        EXPECT_EQ(e.rfind("invalid_params: maxWidth 값이", 0), 0u) << bad << ": " << e;
    }
}

TEST(Dispatcher, RequestPermissionAsksTheSystemAndReportsOnlyThatItAsked) {
    // Only accessibility is set to be granted when asked. The screen request therefore answers
    // requested true while the permission stays false, and the last call shows accessibility alone
    // as true.
    HelperFixture f(Json{{"grantOnRequest", {{"accessibility", true}}}});
    const std::string invalid = "invalid_params: 권한 종류가 올바르지 않습니다.";
    for (const Json& kind : {Json(), Json("Screen"), Json(1), Json("microphone")}) {
        Json request{{"id", 1}, {"op", "request_permission"}};
        if (!kind.is_null()) request["kind"] = kind;
        EXPECT_EQ(f.error(request), invalid) << kind;
    }
    EXPECT_EQ(f.serve(Json{{"id", 2}, {"op", "request_permission"}, {"kind", "screen"}})["result"],
              Json({{"requested", true}}));
    EXPECT_FALSE(f.desktop.permissions().screenCaptureGranted());
    f.serve(Json{{"id", 3}, {"op", "request_permission"}, {"kind", "accessibility"}});
    EXPECT_EQ(f.serve(Json{{"id", 4}, {"op", "permissions"}})["result"],
              Json({{"accessibility", true}, {"screen", false}}));
}

TEST(Dispatcher, PlatformErrorsBecomeTheFallbackText) {
    struct Throwing final : platform::PlatformError {
        Throwing() : PlatformError("boom") {}
    };
    HelperFixture f;
    // A request whose handler throws something that is not a HelperError: serve it through
    // a helper whose workspace throws.
    struct BrokenWorkspace final : platform::Workspace {
        std::vector<platform::RunningApp> runningApplications() override { throw Throwing(); }
        std::optional<platform::RunningApp> frontmostApplication() override { throw Throwing(); }
        bool activate(int) override { throw Throwing(); }
    } broken;
    // A copy of the desktop's set of services with the workspace pointer replaced; the others
    // still come from the fixture, so `f` and `broken` must outlive the helper.
    platform::Desktop desktop = f.desktop.desktop();
    desktop.workspace = &broken;
    std::vector<std::string> lines;
    ComputerHelper helper(desktop, [&](std::string_view l) { lines.emplace_back(l); });
    bool done = false;
    // The lambda captures nothing and takes references as parameters: parameters are kept in the
    // coroutine's frame, whereas captures would sit in the temporary lambda, which is gone after
    // this statement.
    platform::spawn([](ComputerHelper& h, bool& d) -> platform::Task<void> {
        RequestLine line{R"({"id":5,"op":"activate","apps":["a"],"app":"a"})", false};
        co_await serveRequest(std::move(line), h);
        d = true;
    }(helper, done));
    f.loop.runPending();
    ASSERT_TRUE(done);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "{\"error\":\"operation_failed: 작업을 완료하지 못했습니다. 시스템 설정에서 화면 "
              "기록\\/손쉬운 사용 권한을 확인하세요.\",\"id\":5,\"ok\":false}\n");
}

}  // namespace
}  // namespace ch
