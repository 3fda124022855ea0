#include "policy/helper_state.h"

#include <utility>

#include "common/helper_error.h"
#include "platform/key_tables.h"

namespace ch {

HelperState::HelperState(platform::Desktop desktop_, LineWriter writeLine)
    : desktop(desktop_),
      source(desktop.events->createSource()),
      keyTable(ch::keyTable()),
      writeLine_(std::move(writeLine)) {
    if (writeLine_) onStop([this] { emit(Json{{"event", "stop"}}); });
}

HelperState::~HelperState() = default;

bool HelperState::emit(const Json& object) {
    if (!writeLine_) return false;
    auto line = serializeLine(object);
    if (!line) return false;
    *line += '\n';
    writeLine_(*line);
    return true;
}

void HelperState::releaseHeldButton() {
    // Forgotten before posting: a failing post must not leave it to be posted twice.
    if (auto held = std::exchange(heldButton, std::nullopt)) {
        // A release is always sent where it can be; one that fails leaves nothing to retry.
        (void)desktop.events->post(held->pid, held->release);
    }
}

void HelperState::releaseHeldKey() {
    if (auto held = std::exchange(heldKey, std::nullopt)) {
        (void)desktop.events->post(held->pid, held->release);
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
    for (const auto& listener : stopListeners_) listener();
}

void HelperState::onStop(std::function<void()> listener) {
    stopListeners_.push_back(std::move(listener));
}

void requireNotStopped(const HelperState& state) {
    if (state.stopped) throw HelperError(error::kStopped);
    if (state.cancelled) throw HelperError(error::kCancelled);
}

}  // namespace ch
