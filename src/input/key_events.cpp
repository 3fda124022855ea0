#include "input/key_events.h"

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

void refuseReservedCombination(platform::Events& events, uint16_t keyCode, uint64_t flags) {
    if (isStopShortcut(keyCode, flags) || events.combinationReserved(keyCode, flags)) {
        throw HelperError("not_allowed", "시스템 단축키는 입력할 수 없습니다.");
    }
}

}  // namespace ch
