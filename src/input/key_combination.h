#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/json.h"
#include "platform/events.h"

namespace ch {

// A key combination as a request names it: one main key and the modifiers held with it.
struct KeyCombination {
    std::vector<std::string> names;        // lower case, in the request's order
    platform::Key key = platform::Key::a;  // the main key
    platform::Modifiers modifiers;
};

// Reads `keys` of the request; throws the invalid_params texts for a malformed list or a
// combination that is not one main key with distinct modifiers.
KeyCombination readKeyCombination(const Json& request,
                                  const std::map<std::string, platform::Key, std::less<>>& keys);

}  // namespace ch
