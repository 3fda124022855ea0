// The indicator command and the stopped latch, served in process.

#include <gtest/gtest.h>

#include "helper_fixture.h"

namespace ch {
namespace {

using testing::HelperFixture;

// The error tests compare the whole reply, so this must match the helper's wording exactly, prefix
// included.
constexpr const char* kOperationFailed =
    "operation_failed: 작업을 완료하지 못했습니다. 시스템 설정에서 화면 기록/손쉬운 사용 권한을 "
    "확인하세요.";
// The extra brace level makes "displays" an array holding one object, a single 1920 by 1080
// display at the origin.
const Json kDesktop = {{"displays", {{{"frame", {0, 0, 1920, 1080}}}}}};

// A discarded value marks a request that leaves "on" out altogether, while a null is sent as an
// actual null.
Json indicatorRequest(const Json& on) {
    Json r = {{"id", 1}, {"op", "indicator"}};
    if (!on.is_discarded()) r["on"] = on;
    return r;
}

// No value is coerced: 1, 0 and "true" fail just like a missing key. Each of the seven values runs
// against both latch states, because with only one of them a refusal that wrongly set or cleared
// the latch could go unnoticed.
TEST(Indicator, RefusesAnythingButABooleanAndChangesNothing) {
    const Json values[] = {Json(Json::value_t::discarded),
                           "true",
                           1,
                           0,
                           nullptr,
                           Json::array({true}),
                           Json{{"on", true}}};
    for (const auto& value : values) {
        for (bool stoppedBefore : {false, true}) {
            HelperFixture f(kDesktop);
            f.helper.stopped = stoppedBefore;
            EXPECT_EQ(f.error(indicatorRequest(value)), "invalid_params: on 값이 필요합니다.")
                << value.dump();
            EXPECT_EQ(f.helper.stopped, stoppedBefore) << value.dump();
            EXPECT_EQ(f.helper.panel, nullptr) << value.dump();
        }
    }
}

// Off must not count as permission to resume, so a stop outlives it. It also succeeds with no
// panel to hide.
TEST(Indicator, OffKeepsTheLatchAndMakesNoPanel) {
    HelperFixture f(kDesktop);
    f.helper.stopped = true;
    EXPECT_EQ(f.serve(indicatorRequest(false))["result"], (Json{{"ok", true}}));
    EXPECT_TRUE(f.helper.stopped);
    EXPECT_EQ(f.helper.panel, nullptr);
}

TEST(Indicator, PanelIsMadeOnceAndKeptThroughStops) {
    HelperFixture f(kDesktop);
    ASSERT_EQ(f.serve(indicatorRequest(true))["result"], (Json{{"ok", true}}));
    // The helper owns the panel; this raw pointer is kept only to compare identity at the end.
    const platform::Panel* first = f.helper.panel.get();
    // Without this check the last comparison could pass with null on both sides.
    ASSERT_NE(first, nullptr);
    f.desktop.pressStop();
    EXPECT_TRUE(f.helper.stopped);
    EXPECT_EQ(f.lines.back(), "{\"event\":\"stop\"}\n");
    f.serve(indicatorRequest(false));
    EXPECT_TRUE(f.helper.stopped);
    f.serve(indicatorRequest(true));
    EXPECT_FALSE(f.helper.stopped);
    // The latch is already clear here, so this covers a repeated on as well as the on that follows
    // an off.
    f.serve(indicatorRequest(true));
    EXPECT_EQ(f.helper.panel.get(), first);
}

TEST(Indicator, OnClearsTheLatchEvenWithoutAScreen) {
    HelperFixture f;
    f.desktop.pressStop();
    // No panel was ever requested, yet the stop still latches. The assertion keeps the later check
    // from passing on a latch that was never set.
    ASSERT_TRUE(f.helper.stopped);
    EXPECT_EQ(f.serve(indicatorRequest(true))["result"], (Json{{"ok", true}}));
    EXPECT_FALSE(f.helper.stopped);
}

// Screens whose panel cannot be made, as a backend without a usable window system reports.
class NoPanelScreens final : public platform::Screens {
  public:
    explicit NoPanelScreens(bool withScreen = true) : withScreen_(withScreen) {}
    std::optional<platform::Screen> mainScreen() override {
        if (!withScreen_) return std::nullopt;
        return platform::Screen{};
    }
    std::vector<platform::Screen> screens() override {
        if (!withScreen_) return {};
        return {platform::Screen{}};
    }
    std::unique_ptr<platform::Panel> createPanel(const std::string&, const std::string&,
                                                 std::function<void()>) override {
        // Counting before the null return lets tests see whether creation was tried again.
        ++attempts;
        return nullptr;
    }
    int attempts = 0;

  private:
    bool withScreen_;
};

TEST(Indicator, PanelThatCannotBeMadeIsAPlatformFailureNotACrash) {
    HelperFixture f(kDesktop);
    NoPanelScreens screens;
    f.helper.desktop.screens = &screens;
    // Starting latched exposes an on that clears the latch before it has a panel.
    f.helper.stopped = true;
    EXPECT_EQ(f.error(indicatorRequest(true)), kOperationFailed);
    // A failed command changes no state: the latch stays until a panel is shown.
    EXPECT_TRUE(f.helper.stopped);
    EXPECT_EQ(f.error(indicatorRequest(true)), kOperationFailed);
    EXPECT_TRUE(f.helper.stopped);
    // Two requests give two attempts, so a failure is not remembered.
    EXPECT_EQ(screens.attempts, 2);
    EXPECT_EQ(f.serve(indicatorRequest(false))["result"], (Json{{"ok", true}}));
    EXPECT_TRUE(f.helper.stopped);
}

// Creation returns null as in the previous test; only the missing screen turns that into success.
TEST(Indicator, NoPanelAndNoScreenIsNothingToShowAndClearsTheLatch) {
    HelperFixture f(kDesktop);
    NoPanelScreens screens(false);
    f.helper.desktop.screens = &screens;
    f.helper.stopped = true;
    EXPECT_EQ(f.serve(indicatorRequest(true))["result"], (Json{{"ok", true}}));
    EXPECT_FALSE(f.helper.stopped);
    EXPECT_EQ(screens.attempts, 1);
}

TEST(Indicator, EveryStopWritesOneEventLine) {
    HelperFixture f(kDesktop);
    f.desktop.pressStop();
    // The latch is already set by now, so the event follows each press, not a change of state.
    f.desktop.pressStop();
    EXPECT_EQ(f.lines,
              (std::vector<std::string>{"{\"event\":\"stop\"}\n", "{\"event\":\"stop\"}\n"}));
}

}  // namespace
}  // namespace ch
