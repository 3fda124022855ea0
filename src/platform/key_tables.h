#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ch {

// Key name (lower case) to the platform's virtual key code, ANSI key positions.
const std::map<std::string, uint16_t, std::less<>>& keyCodeTable();

// The event flag mask of a modifier name, or none when the name is not a modifier.
std::optional<uint64_t> modifierFlag(std::string_view name);

}  // namespace ch
