/*
 * Turns the `keys` array of a request into one main key, its modifiers and the lower-cased names.
 * The list's shape is checked first, then the names are split into modifiers and main key, and a
 * combination is returned only once the count, the table lookup and the duplicate check have
 * passed.
 */
#include "input/key_combination.h"

#include <algorithm>

#include "common/helper_error.h"
#include "common/unicode.h"
#include "platform/key_tables.h"
#include "platform/text.h"
#include "policy/descriptors.h"

namespace ch {
namespace {

constexpr auto kMaxKeys = static_cast<std::size_t>(descriptor::shared::kKeys.maximum);

HelperError unsupportedCombination() {
    return HelperError(error::kUnsupportedKeys);
}

}  // namespace

KeyCombination readKeyCombination(const Json& request,
                                  const std::map<std::string, platform::Key, std::less<>>& keys) {
    auto it = request.find("keys");
    bool wellFormed =
        it != request.end() && it->is_array() && !it->empty() && it->size() <= kMaxKeys &&
        std::all_of(it->begin(), it->end(), [](const Json& k) { return k.is_string(); });
    if (!wellFormed) throw HelperError(error::kBadKeys);

    KeyCombination combination;
    auto& names = combination.names;
    names.reserve(it->size());
    for (const auto& k : *it) names.push_back(unicode::lowerCase(k.get_ref<const std::string&>()));

    // Points into `names`, which must not grow or be reordered from here on.
    const std::string* mainKey = nullptr;
    std::size_t mainKeys = 0;
    for (const auto& name : names) {
        if (auto modifier = modifierNamed(name)) {
            combination.modifiers.add(*modifier);
        } else {
            mainKey = &name;
            ++mainKeys;
        }
    }
    // Modifiers alone, such as cmd+shift, give 0 and a+b gives 2; both are refused.
    if (mainKeys != 1) throw unsupportedCombination();
    auto key = keys.find(*mainKey);
    if (key == keys.end()) throw unsupportedCombination();
    // A repeated modifier, as in cmd+cmd+c, still counts one main key, so only this comparison
    // catches it.
    for (std::size_t i = 0; i < names.size(); ++i) {
        for (std::size_t j = i + 1; j < names.size(); ++j) {
            if (names[i] == names[j]) throw unsupportedCombination();
        }
    }
    combination.key = key->second;
    return combination;
}

}  // namespace ch
