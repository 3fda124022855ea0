#include "policy/helper_state.h"

#include <utility>

#include "common/helper_error.h"
#include "platform/key_tables.h"

namespace ch {

HelperState::HelperState(platform::Desktop desktop_, LineWriter writeLine)
    : desktop(desktop_),
      source(desktop.events->createSource()),
      keyCodes(keyCodeTable()),
      writeLine_(std::move(writeLine)) {}

HelperState::~HelperState() = default;

bool HelperState::emit(const Json& object) {
    auto line = serializeLine(object);
    if (!line) return false;
    *line += '\n';
    writeLine_(*line);
    return true;
}

void HelperState::releaseHeldButton() {
    // Forgotten before posting: a failing post must not leave it to be posted twice.
    if (auto held = std::exchange(heldButton, std::nullopt)) {
        desktop.events->postToPid(held->pid, held->release);
    }
}

void HelperState::releaseHeldKey() {
    if (auto held = std::exchange(heldKey, std::nullopt)) {
        desktop.events->postToPid(held->pid, held->release);
    }
}

void HelperState::releaseHeld() {
    releaseHeldButton();
    releaseHeldKey();
}

void HelperState::stopPressed() {
    try {
        releaseHeld();
    } catch (const std::exception&) {
        // A failing post still stops; the backend lets go of everything when the helper ends.
    }
    stopped = true;
    if (panel) panel->orderOut();
    panelFrame.reset();
    emit(Json{{"event", "stop"}});
}

void requireNotStopped(const HelperState& state) {
    if (state.stopped) throw HelperError("stopped", "사용자가 컴퓨터 제어를 중지했습니다.");
    if (state.cancelled) throw HelperError("cancelled", "요청이 취소되었습니다.");
}

}  // namespace ch
