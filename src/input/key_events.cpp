/*
 * Builds key and text events in press and release pairs, posts them one at a time to a target
 * application, and repeats the keyboard checks while a sequence is under way. `key` and `hold`
 * refuse a reserved combination before they make the pair, then post the press first. Failing to
 * make either event throws before the caller has anything to post, while a failed delivery throws
 * from the post itself.
 */
#include "input/key_events.h"

#include <chrono>

#include "policy/input_target.h"

namespace ch {

HelperError keyboardFailed() {
    return HelperError(error::kNoKeyEvent);
}

namespace {

std::pair<platform::MadeEvent, platform::MadeEvent> madePair(platform::Events& events,
                                                             platform::EventSourceHandle* source,
                                                             const platform::Input& press,
                                                             const platform::Input& release) {
    auto down = events.make(source, press);
    if (!down) throw keyboardFailed();
    auto up = events.make(source, release);
    if (!up) throw keyboardFailed();
    return {std::move(*down), std::move(*up)};
}

}  // namespace

std::pair<platform::MadeEvent, platform::MadeEvent> keyEvents(platform::Events& events,
                                                              platform::EventSourceHandle* source,
                                                              platform::Key key,
                                                              platform::Modifiers modifiers) {
    return madePair(events, source, platform::KeyInput{key, modifiers, true, false},
                    platform::KeyInput{key, modifiers, false, false});
}

std::pair<platform::MadeEvent, platform::MadeEvent> textEvents(platform::Events& events,
                                                               platform::EventSourceHandle* source,
                                                               const std::u16string& text) {
    return madePair(events, source, platform::TextInput{text, true},
                    platform::TextInput{text, false});
}

void postKeyEvent(HelperState& state, const AllowList& allowed, const platform::RunningApp& target,
                  const platform::MadeEvent& event) {
    switch (state.desktop.events->post(target.pid, event)) {
        case platform::Delivery::sent:
            return;
        case platform::Delivery::failed:
            throw keyboardFailed();
        case platform::Delivery::elsewhere:
            break;
    }
    // The keys would have gone to another application: named when the desktop already shows
    // it in front, otherwise one the desktop does not list (yet).
    requireNotStopped(state);
    // Throws here when the application in front is off the list. When it passes, there is none to
    // name, so the next line hands over an empty application instead.
    requireAllowed(state.desktop.workspace->frontmostApplication(), allowed);
    requireAllowed(std::nullopt, allowed);
}

namespace {
constexpr int kFocusAttempts = 10;
constexpr std::chrono::milliseconds kFocusRetryPause{10};
const std::string kFocusUnavailable = "focus_unavailable: ";
}  // namespace

// The references and `keys` are used again after each pause, so the caller must keep them alive
// until the task ends.
platform::Task<platform::RunningApp> keyboardTargetAgain(HelperState& state,
                                                         const AllowList& allowed,
                                                         const std::vector<std::string>* keys) {
    for (int attempt = 1;; ++attempt) {
        try {
            co_return inputTarget(state, allowed, /*keyboard=*/true, keys);
        } catch (const HelperError& e) {
            // Only a message that begins with the prefix is retried; other errors leave at once.
            // Ten attempts with nine pauses of 10 ms between them give the focus about 90 ms to
            // settle, then the last error goes to the caller.
            if (attempt >= kFocusAttempts || e.message.rfind(kFocusUnavailable, 0) != 0) throw;
        }
        // The pause stands outside the handler because C++ does not allow co_await inside a catch
        // block.
        co_await platform::sleepFor(*state.desktop.loop, kFocusRetryPause);
    }
}

void refuseReservedCombination(const platform::Desktop& desktop, platform::Key key,
                               platform::Modifiers modifiers) {
    // On a desktop without `reservedCombinations` only the Stop shortcut is refused.
    if (isStopShortcut(key, modifiers) ||
        (desktop.reservedCombinations &&
         desktop.reservedCombinations->combinationReserved(key, modifiers))) {
        throw HelperError(error::kSystemShortcut);
    }
}

}  // namespace ch
