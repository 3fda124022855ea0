#include "input/key_events.h"

#include <chrono>

#include "policy/input_target.h"

namespace ch {

HelperError keyboardFailed() {
    return HelperError(error::kNoKeyEvent);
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
                  const platform::SyntheticEvent& event) {
    switch (state.desktop.events->postKey(target.pid, event)) {
        case platform::Events::KeyDelivery::sent:
            return;
        case platform::Events::KeyDelivery::failed:
            throw keyboardFailed();
        case platform::Events::KeyDelivery::elsewhere:
            break;
    }
    // The keys would have gone to another application: named when the desktop already shows
    // it in front, otherwise one the desktop does not list (yet).
    requireNotStopped(state);
    requireAllowed(state.desktop.workspace->frontmostApplication(), allowed);
    requireAllowed(std::nullopt, allowed);
}

namespace {
constexpr int kFocusAttempts = 10;
constexpr std::chrono::milliseconds kFocusRetryPause{10};
const std::string kFocusUnavailable = "focus_unavailable: ";
}  // namespace

platform::Task<platform::RunningApp> keyboardTargetAgain(HelperState& state,
                                                         const AllowList& allowed,
                                                         const std::vector<std::string>* keys) {
    for (int attempt = 1;; ++attempt) {
        try {
            co_return inputTarget(state, allowed, /*keyboard=*/true, keys);
        } catch (const HelperError& e) {
            if (attempt >= kFocusAttempts || e.message.rfind(kFocusUnavailable, 0) != 0) throw;
        }
        co_await platform::sleepFor(*state.desktop.loop, kFocusRetryPause);
    }
}

void refuseReservedCombination(platform::Events& events, uint16_t keyCode, uint64_t flags) {
    if (isStopShortcut(keyCode, flags) || events.combinationReserved(keyCode, flags)) {
        throw HelperError(error::kSystemShortcut);
    }
}

}  // namespace ch
