#include "input/key_events.h"

#include "policy/input_target.h"

namespace ch {

HelperError keyboardFailed() {
    return HelperError("input_failed", "키보드 입력을 만들 수 없습니다.");
}

std::pair<platform::SyntheticEvent, platform::SyntheticEvent> keyEvents(
    platform::Events& events, platform::EventSourceHandle* source, uint16_t keyCode) {
    auto press = events.createKeyEvent(source, keyCode, true);
    if (!press) throw keyboardFailed();
    auto release = events.createKeyEvent(source, keyCode, false);
    if (!release) throw keyboardFailed();
    return {std::move(*press), std::move(*release)};
}

void postKeyEvent(HelperState& state, const AllowList& allowed, const platform::RunningApp& target,
                  const platform::SyntheticEvent& event, const std::vector<std::string>* keys) {
    switch (state.desktop.events->postKey(target.pid, event)) {
        case platform::Events::KeyDelivery::sent:
            return;
        case platform::Events::KeyDelivery::failed:
            throw keyboardFailed();
        case platform::Events::KeyDelivery::elsewhere:
            break;
    }
    // The checks again, to name where the focus went; when they still find the target in
    // front, the keys' real target is an application the desktop does not list.
    inputTarget(state, allowed, /*keyboard=*/true, keys);
    requireAllowed(std::nullopt, allowed);
}

void refuseReservedCombination(platform::Events& events, uint16_t keyCode, uint64_t flags) {
    if (events.combinationReserved(keyCode, flags)) {
        throw HelperError("not_allowed", "시스템 단축키는 입력할 수 없습니다.");
    }
}

}  // namespace ch
