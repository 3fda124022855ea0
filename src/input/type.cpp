// type: text typed in batches, with a pause per character so applications keep up.

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>

#include "common/helper_error.h"
#include "input/key_events.h"
#include "platform/text.h"
#include "policy/descriptors.h"
#include "policy/helper_state.h"
#include "policy/input_target.h"

namespace ch::command {

namespace {

constexpr auto kMaxTextUnits = static_cast<std::size_t>(descriptor::type::kText.maximum);
constexpr std::size_t kBatchUnits = 20;
constexpr std::chrono::milliseconds kPausePerCharacter{12};
// While another program types on the desktop, this request waits in steps of this long.
constexpr std::chrono::milliseconds kBusyKeyboardPause{10};

// A control character other than a tab or a line break has no key that types it: a backend
// would send another key (Escape for U+001B) or nothing.
bool untypable(char16_t unit) {
    if (unit == u'\t' || unit == u'\n' || unit == u'\r') return false;
    return unit < 0x20 || (unit >= 0x7f && unit < 0xa0);
}

HelperError untypableText() {
    return HelperError(error::kUntypableText);
}

bool isLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Keys that may move the focus to another field, and so past the password-field guard.
bool movesFocus(char16_t unit) {
    return unit == u'\t' || unit == u'\n' || unit == u'\r';
}

// The end of the batch that starts at `start`: at most kBatchUnits units, and never past a
// key that may move the focus (a carriage return keeps its line feed).
std::size_t batchEnd(const std::u16string& units, std::size_t start) {
    const std::size_t n = units.size();
    std::size_t end = std::min(start + kBatchUnits, n);
    for (std::size_t i = start; i < end; ++i) {
        if (!movesFocus(units[i])) continue;
        end = i + 1;
        if (units[i] == u'\r' && end < n && units[end] == u'\n') ++end;
        break;
    }
    // Keep a surrogate pair together: it starts the next batch instead.
    if (end < n && end > start + 1 && isLowSurrogate(units[end])) --end;
    return end;
}

// The end of the one character that starts at `start`: a surrogate pair, or a carriage return
// with its line feed, is one.
std::size_t characterEnd(const std::u16string& units, std::size_t start) {
    const std::size_t n = units.size();
    std::size_t end = start + 1;
    if (end < n && (isLowSurrogate(units[end]) || (units[start] == u'\r' && units[end] == u'\n'))) {
        ++end;
    }
    return end;
}

// Ends the typing session on every way out of the request.
struct TypingSession {
    platform::TypingSessions* typing = nullptr;
    ~TypingSession() {
        if (typing) typing->endTyping();
    }
};

// Waits until the application has handled what was sent to it; where the backend cannot
// tell, goes on at the loop's next turn.
platform::Task<void> settle(HelperState& state, int pid) {
    auto* settling = state.desktop.settling;
    co_await platform::awaitCompletion<bool>(
        *state.desktop.loop, [settling, pid](platform::Completion<bool> done) {
            if (!settling) {
                done({true, {}});
                return;
            }
            settling->settle(pid, [done] { done({true, {}}); });
        });
}

}  // namespace

platform::Task<Json> type(HelperState& state, const Json& request, const AllowList& allowed) {
    auto it = request.find("text");
    std::u16string units;
    if (it != request.end() && it->is_string()) {
        units = platform::utf8ToUtf16(it->get_ref<const std::string&>());
    }
    if (it == request.end() || !it->is_string() || units.size() > kMaxTextUnits) {
        throw HelperError(error::kBadText);
    }
    platform::RunningApp target = inputTarget(state, allowed, /*keyboard=*/true, nullptr);
    // Text is typed as sent or not at all: a character that would arrive as another one, or
    // not arrive, refuses the whole request before the first key.
    if (std::any_of(units.begin(), units.end(), untypable)) throw untypableText();

    auto& events = *state.desktop.events;
    auto& loop = *state.desktop.loop;
    // Null where every character is typed as itself and nothing needs preparing.
    platform::TypingSessions* typing = state.desktop.typing;
    const std::u16string_view all = units;
    // Another helper typing on the same desktop finishes first; Stop is served meanwhile.
    while (typing && !typing->beginTyping(all)) {
        co_await platform::sleepFor(loop, kBusyKeyboardPause);
        target = inputTarget(state, allowed, /*keyboard=*/true, nullptr);
    }
    TypingSession session{typing};
    // The backend's part of that rule is asked once this helper has the desktop's keyboard to
    // itself: another helper may hold every spare key until then.
    if (typing && !typing->typesExactly(all)) throw untypableText();

    const std::size_t n = units.size();
    // Where keys reach whatever has the keyboard when each is handled, the text goes a
    // character at a time: each after the application has handled the one before (it may
    // have moved its focus, or turned the entry secret, on that key) and the checks have
    // passed for it. The pause per character stays the pace; the checks run within it.
    const bool oneByOne = events.keyRouting() == platform::KeyRouting::toFocus;
    bool checkedAhead = false;
    std::size_t start = 0;
    while (start < n) {
        std::size_t end = oneByOne ? characterEnd(units, start) : batchEnd(units, start);

        // Checked before every batch: a Stop, a focus change during the pause, or a key of
        // the batch before that moved the focus ends here. The first batch goes on the check
        // just made, before the backend prepared its keys (an application may take a moment
        // to reload its keymap, and would answer the check late).
        requireNotStopped(state);
        if (start > 0 && !checkedAhead) {
            target = inputTarget(state, allowed, /*keyboard=*/true, nullptr);
        }
        checkedAhead = false;
        const auto roomFor = [typing](std::u16string_view text) {
            return typing ? typing->typingRoom(text) : text.size();
        };
        std::size_t room = roomFor(all.substr(start, end - start));
        if (room == 0) {
            // The keys prepared so far are used up: only once the application has read what
            // they typed may they be prepared for other characters.
            co_await settle(state, target.pid);
            target = inputTarget(state, allowed, /*keyboard=*/true, nullptr);
            if (typing) typing->prepareTyping(all.substr(start));
            room = roomFor(all.substr(start, end - start));
            if (room == 0) throw keyboardFailed();
        }
        end = start + room;

        auto [press, release] =
            textEvents(events, state.source.get(), units.substr(start, end - start));
        // The pause runs from here: the checks made as the keys go out, the wait for the
        // application and the checks of the next character all fall within it.
        auto& clock = *state.desktop.system;
        const auto sent = clock.now();
        postKeyEvent(state, allowed, target, press);
        postKeyEvent(state, allowed, target, release);

        // The focus may have moved: the next batch is checked where it settled.
        if (oneByOne || movesFocus(units[end - 1])) co_await settle(state, target.pid);
        if (oneByOne && end < n) {
            target = co_await keyboardTargetAgain(state, allowed, nullptr);
            checkedAhead = true;
        }

        auto characters = std::count_if(units.begin() + static_cast<std::ptrdiff_t>(start),
                                        units.begin() + static_cast<std::ptrdiff_t>(end),
                                        [](char16_t u) { return !isLowSurrogate(u); });
        // A batch pauses its whole time after it is sent; a character sent alone, what is
        // left of its pause after the checks.
        const auto pause = kPausePerCharacter * characters;
        const auto spent =
            oneByOne ? std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - sent)
                     : std::chrono::milliseconds(0);
        co_await platform::sleepFor(loop, std::max(pause - spent, std::chrono::milliseconds(0)));
        start = end;
    }
    co_return Json{{"ok", true}};
}

}  // namespace ch::command
