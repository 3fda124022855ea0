/*
 * Sends clicks and scrolls as synthetic events to one application's process. Both methods read
 * their parameters first, then let `pointerTarget` settle which application may receive input at
 * the point, and only then build events and post them to its pid. Failure to create an event ends
 * the request with an exception.
 */
#include <optional>
#include <string>

#include "app/computer_helper.h"
#include "app/helper_error.h"
#include "policy/readers.h"

namespace ch {
namespace {

constexpr int64_t kMaxScroll = 100000;
constexpr int kPixelUnits = 0;
constexpr int kWheelCount = 2;

struct MouseButton {
    int number;
    int pressType;
    int releaseType;
};

constexpr MouseButton kLeftButton{0, 1, 2};
constexpr MouseButton kRightButton{1, 3, 4};

// A missing or non-string `button` means the left button; only the two exact names pass.
MouseButton readButton(const Json& request) {
    auto it = request.find("button");
    if (it == request.end() || !it->is_string()) return kLeftButton;
    const auto& name = it->get_ref<const std::string&>();
    if (name == "left") return kLeftButton;
    if (name == "right") return kRightButton;
    throw HelperError("invalid_params", "마우스 버튼이 올바르지 않습니다.");
}

HelperError mouseFailed() {
    return HelperError("input_failed", "마우스 입력을 만들 수 없습니다.");
}

}  // namespace

Json ComputerHelper::click(const Json& request, const AllowList& allowed) {
    platform::Point at = point(request);
    MouseButton button = readButton(request);
    int64_t count = integer(request, "count", 1, 1, 2);

    auto& events = *desktop.events;
    // A count of 2 posts press and release with click state 1, then press and release with click
    // state 2. If the second target check throws, the first click has already been delivered.
    for (int64_t n = 1; n <= count; ++n) {
        // Asked again for the second click: the frontmost application may have changed.
        platform::RunningApp target = pointerTarget(at, allowed);
        // Both events are created before either is posted, so a failed release cannot leave the
        // application with a button held down.
        auto press = events.createMouseEvent(source.get(), button.pressType, at, button.number);
        if (!press) throw mouseFailed();
        auto release = events.createMouseEvent(source.get(), button.releaseType, at, button.number);
        if (!release) throw mouseFailed();
        // The click state is the click's place in its series; it lets the receiver tell a double
        // click from two single ones.
        press->clickState = n;
        release->clickState = n;
        events.postToPid(target.pid, *press);
        events.postToPid(target.pid, *release);
    }
    return Json{{"ok", true}};
}

Json ComputerHelper::scroll(const Json& request, const AllowList& allowed) {
    platform::Point at = point(request);
    // The range passed here fits int32_t, which the narrowing casts below rely on.
    int64_t dx = integer(request, "dx", 0, -kMaxScroll, kMaxScroll);
    int64_t dy = integer(request, "dy", 0, -kMaxScroll, kMaxScroll);

    platform::RunningApp target = pointerTarget(at, allowed);
    auto& events = *desktop.events;
    // Wheel 1 is the vertical axis, wheel 2 the horizontal one.
    auto event = events.createScrollEvent(source.get(), kPixelUnits, kWheelCount,
                                          static_cast<int32_t>(dy), static_cast<int32_t>(dx), 0);
    if (!event) throw HelperError("input_failed", "스크롤 입력을 만들 수 없습니다.");
    // Creating the event takes no position, so the point is set on it before posting.
    event->location = at;
    events.postToPid(target.pid, *event);
    return Json{{"ok", true}};
}

}  // namespace ch
