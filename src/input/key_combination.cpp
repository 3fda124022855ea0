#include "input/key_combination.h"

#include <algorithm>

#include "common/helper_error.h"
#include "common/unicode.h"
#include "platform/key_tables.h"
#include "platform/text.h"

namespace ch {
namespace {

constexpr std::size_t kMaxKeys = 5;

HelperError unsupportedCombination() {
    return HelperError("invalid_params", "지원하지 않는 키 조합입니다.");
}

}  // namespace

KeyCombination readKeyCombination(const Json& request,
                                  const std::map<std::string, uint16_t, std::less<>>& keyCodes) {
    auto it = request.find("keys");
    bool wellFormed =
        it != request.end() && it->is_array() && !it->empty() && it->size() <= kMaxKeys &&
        std::all_of(it->begin(), it->end(), [](const Json& k) { return k.is_string(); });
    if (!wellFormed) throw HelperError("invalid_params", "키 조합이 올바르지 않습니다.");

    KeyCombination combination;
    auto& names = combination.names;
    names.reserve(it->size());
    for (const auto& k : *it) names.push_back(unicode::lowerCase(k.get_ref<const std::string&>()));

    const std::string* mainKey = nullptr;
    std::size_t mainKeys = 0;
    for (const auto& name : names) {
        if (auto flag = modifierFlag(name)) {
            combination.flags |= *flag;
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
    combination.keyCode = code->second;
    return combination;
}

}  // namespace ch
