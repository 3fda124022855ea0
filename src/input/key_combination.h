#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/json.h"

namespace ch {

// A key combination as a request names it: one main key and the modifiers held with it.
struct KeyCombination {
    std::vector<std::string> names;  // lower case, in the request's order
    uint16_t keyCode = 0;            // of the main key
    uint64_t flags = 0;              // the modifiers' flags, or-ed
};

// Reads `keys` of the request; throws the invalid_params texts for a malformed list or a
// combination that is not one main key with distinct modifiers.
KeyCombination readKeyCombination(const Json& request,
                                  const std::map<std::string, uint16_t, std::less<>>& keyCodes);

}  // namespace ch
