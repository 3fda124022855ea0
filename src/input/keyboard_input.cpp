#include <unicode/ustring.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "app/computer_helper.h"
#include "app/helper_error.h"
#include "input/key_tables.h"
#include "platform/text.h"

namespace ch {
namespace {

constexpr std::size_t kMaxTextUnits = 10000;
constexpr std::size_t kBatchUnits = 20;
constexpr std::chrono::milliseconds kPausePerCharacter{12};
constexpr std::size_t kMaxKeys = 5;
// Text is carried as a Unicode string on the events; the key code itself plays no part.
constexpr uint16_t kTextKeyCode = 0;

bool isLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

HelperError keyboardFailed() {
    return HelperError("input_failed", "키보드 입력을 만들 수 없습니다.");
}

HelperError unsupportedCombination() {
    return HelperError("invalid_params", "지원하지 않는 키 조합입니다.");
}

// Full Unicode lower-casing in the root locale, so the result does not depend on the
// user's language (no Turkish dotless i).
std::string lowerCase(const std::string& name) {
    std::u16string in = platform::utf8ToUtf16(name);
    std::u16string out(in.size() + 8, u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t length =
            u_strToLower(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                         reinterpret_cast<const UChar*>(in.data()), static_cast<int32_t>(in.size()),
                         "", &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(length), u'\0');
            continue;
        }
        if (U_FAILURE(status)) break;
        out.resize(static_cast<std::size_t>(length));
        return platform::utf16ToUtf8(out);
    }
    // Lower-casing cannot fail on valid text; an unchanged name simply matches no key.
    return name;
}

}  // namespace

namespace {

// The press and release of one key; neither is posted when either cannot be made.
std::pair<platform::SyntheticEvent, platform::SyntheticEvent> keyEvents(
    platform::Events& events, platform::EventSourceHandle* source, uint16_t keyCode) {
    auto press = events.createKeyEvent(source, keyCode, true);
    if (!press) throw keyboardFailed();
    auto release = events.createKeyEvent(source, keyCode, false);
    if (!release) throw keyboardFailed();
    return {std::move(*press), std::move(*release)};
}

}  // namespace

platform::Task<Json> ComputerHelper::type(const Json& request, const AllowList& allowed) {
    auto it = request.find("text");
    std::u16string units;
    if (it != request.end() && it->is_string()) {
        units = platform::utf8ToUtf16(it->get_ref<const std::string&>());
    }
    if (it == request.end() || !it->is_string() || units.size() > kMaxTextUnits) {
        throw HelperError("invalid_params", "입력 문자열이 없거나 너무 깁니다.");
    }
    inputTarget(allowed, /*keyboard=*/true, nullptr);

    auto& events = *desktop.events;
    const std::size_t n = units.size();
    std::size_t start = 0;
    while (start < n) {
        std::size_t end = std::min(start + kBatchUnits, n);
        // Keep a surrogate pair together: it starts the next batch instead.
        if (end < n && isLowSurrogate(units[end])) --end;

        // Checked before every batch: a Stop or a focus change during the pause ends here.
        platform::RunningApp target = inputTarget(allowed, /*keyboard=*/true, nullptr);
        auto [press, release] = keyEvents(events, source.get(), kTextKeyCode);
        std::u16string batch = units.substr(start, end - start);
        press.text = batch;
        release.text = std::move(batch);
        events.postToPid(target.pid, press);
        events.postToPid(target.pid, release);

        auto characters = std::count_if(units.begin() + static_cast<std::ptrdiff_t>(start),
                                        units.begin() + static_cast<std::ptrdiff_t>(end),
                                        [](char16_t u) { return !isLowSurrogate(u); });
        co_await platform::sleepFor(*desktop.loop, kPausePerCharacter * characters);
        start = end;
    }
    co_return Json{{"ok", true}};
}

Json ComputerHelper::key(const Json& request, const AllowList& allowed) {
    auto it = request.find("keys");
    bool wellFormed =
        it != request.end() && it->is_array() && !it->empty() && it->size() <= kMaxKeys &&
        std::all_of(it->begin(), it->end(), [](const Json& k) { return k.is_string(); });
    if (!wellFormed) throw HelperError("invalid_params", "키 조합이 올바르지 않습니다.");

    std::vector<std::string> names;
    names.reserve(it->size());
    for (const auto& k : *it) names.push_back(lowerCase(k.get_ref<const std::string&>()));

    uint64_t flags = 0;
    const std::string* mainKey = nullptr;
    std::size_t mainKeys = 0;
    for (const auto& name : names) {
        if (auto flag = modifierFlag(name)) {
            flags |= *flag;
        } else {
            mainKey = &name;
            ++mainKeys;
        }
    }
    if (mainKeys != 1) throw unsupportedCombination();
    auto code = keyCodes.find(*mainKey);
    if (code == keyCodes.end()) throw unsupportedCombination();
    for (std::size_t i = 0; i < names.size(); ++i) {
        for (std::size_t j = i + 1; j < names.size(); ++j) {
            if (names[i] == names[j]) throw unsupportedCombination();
        }
    }

    platform::RunningApp target = inputTarget(allowed, /*keyboard=*/true, &names);
    auto& events = *desktop.events;
    auto [press, release] = keyEvents(events, source.get(), code->second);
    // Modifiers exist only as flags on the main key's events; 0 clears any held modifier.
    press.flags = flags;
    release.flags = flags;
    events.postToPid(target.pid, press);
    events.postToPid(target.pid, release);
    return Json{{"ok", true}};
}

}  // namespace ch
