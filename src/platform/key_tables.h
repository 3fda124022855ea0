#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/events.h"

namespace ch {

// Key name (lower case) to the key it names: the letters and digits by their ANSI positions.
const std::map<std::string, platform::Key, std::less<>>& keyTable();

// The modifier a name stands for, or none when the name is not a modifier.
std::optional<platform::Modifier> modifierNamed(std::string_view name);

}  // namespace ch
