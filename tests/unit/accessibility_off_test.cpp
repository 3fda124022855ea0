// An application that offers no accessibility at all (it never joined the platform's
// accessibility service, like a browser started while accessibility was off): the keyboard
// commands and `focused` say so, instead of reporting a focus that cannot be read. An
// application that offers accessibility but whose focus cannot be read keeps the old answers.

#include <gtest/gtest.h>

#include "forwarding_accessibility.h"
#include "input_fixture.h"

namespace ch {
namespace {

using testing::inputDesktop;
using testing::InputFixture;
using testing::inputRequest;

const std::string kOff = "focus_unavailable: 앱의 접근성이 꺼져 있습니다.";
const std::string kNoFocus = "focus_unavailable: 입력 대상의 보안 상태를 확인할 수 없습니다.";

// The simulated desktop, with the application of `pid` reported as offering nothing.
class WithoutAccessibility final : public testing::ForwardingAccessibility {
  public:
    WithoutAccessibility(platform::Accessibility& inner, int pid)
        : ForwardingAccessibility(inner), pid_(pid) {}
    bool offersAccessibility(const platform::Element& application) override {
        const auto* ref = application.as<platform::sim::SimElementRef>();
        return !(ref && ref->ownerKnown && ref->pid == pid_);
    }

  private:
    int pid_;
};

Json withoutFocus() {
    Json s = inputDesktop();
    s["apps"][0].erase("focus");
    return s;
}

TEST(AccessibilityOff, KeyboardCommandsAndFocusedSayTheApplicationOffersNone) {
    const Json requests[] = {
        inputRequest("type", {{"text", "lost"}}),
        inputRequest("key", {{"keys", {"a"}}}),
        inputRequest("hold", {{"keys", {"ctrl", "alt", "right"}}, {"ms", 5}}),
        inputRequest("focused"),
    };
    for (const Json& request : requests) {
        InputFixture f(withoutFocus());
        WithoutAccessibility ax(f.desktop.accessibility(), 101);
        f.helper.desktop.accessibility = &ax;
        EXPECT_EQ(f.error(request), kOff) << request.dump();
        EXPECT_TRUE(f.events.posted.empty()) << request.dump();
    }
}

TEST(AccessibilityOff, AnotherApplicationWithoutAccessibilityChangesNothing) {
    InputFixture f(withoutFocus());
    WithoutAccessibility ax(f.desktop.accessibility(), 202);
    f.helper.desktop.accessibility = &ax;
    EXPECT_EQ(f.error(inputRequest("type", {{"text", "lost"}})), kNoFocus);
    const Json focused = f.serve(inputRequest("focused"));
    EXPECT_EQ(focused["result"]["element"], (Json{{"role", ""}, {"secure", true}}));
}

TEST(AccessibilityOff, AFocusThatIsKnownIsUsedWhateverTheApplicationSays) {
    InputFixture f(inputDesktop());
    WithoutAccessibility ax(f.desktop.accessibility(), 101);
    f.helper.desktop.accessibility = &ax;
    EXPECT_TRUE(f.serve(inputRequest("type", {{"text", "a"}})).value("ok", false));
}

}  // namespace
}  // namespace ch
