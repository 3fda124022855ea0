// type: text typed in batches, with a pause per character so applications keep up.

#include <algorithm>
#include <chrono>
#include <string>

#include "common/helper_error.h"
#include "input/key_events.h"
#include "platform/text.h"
#include "policy/helper_state.h"
#include "policy/input_target.h"

namespace ch::command {

namespace {

constexpr std::size_t kMaxTextUnits = 10000;
constexpr std::size_t kBatchUnits = 20;
constexpr std::chrono::milliseconds kPausePerCharacter{12};
// Text is carried as a Unicode string on the events; the key code itself plays no part.
constexpr uint16_t kTextKeyCode = 0;

bool isLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

platform::Task<Json> type(HelperState& state, const Json& request, const AllowList& allowed) {
    auto it = request.find("text");
    std::u16string units;
    if (it != request.end() && it->is_string()) {
        units = platform::utf8ToUtf16(it->get_ref<const std::string&>());
    }
    if (it == request.end() || !it->is_string() || units.size() > kMaxTextUnits) {
        throw HelperError("invalid_params", "입력 문자열이 없거나 너무 깁니다.");
    }
    inputTarget(state, allowed, /*keyboard=*/true, nullptr);

    auto& events = *state.desktop.events;
    const std::size_t n = units.size();
    std::size_t start = 0;
    while (start < n) {
        std::size_t end = std::min(start + kBatchUnits, n);
        // Keep a surrogate pair together: it starts the next batch instead.
        if (end < n && isLowSurrogate(units[end])) --end;

        // Checked before every batch: a Stop or a focus change during the pause ends here.
        platform::RunningApp target = inputTarget(state, allowed, /*keyboard=*/true, nullptr);
        auto [press, release] = keyEvents(events, state.source.get(), kTextKeyCode);
        std::u16string batch = units.substr(start, end - start);
        press.text = batch;
        release.text = std::move(batch);
        events.postToPid(target.pid, press);
        events.postToPid(target.pid, release);

        auto characters = std::count_if(units.begin() + static_cast<std::ptrdiff_t>(start),
                                        units.begin() + static_cast<std::ptrdiff_t>(end),
                                        [](char16_t u) { return !isLowSurrogate(u); });
        co_await platform::sleepFor(*state.desktop.loop, kPausePerCharacter * characters);
        start = end;
    }
    co_return Json{{"ok", true}};
}

}  // namespace ch::command
