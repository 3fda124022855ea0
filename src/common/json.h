#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace ch {

// Parsed requests and every result are held as this value type. Objects keep their keys
// sorted, which the line format needs at every depth.
using Json = nlohmann::json;

// Serialises `value` as one compact line (without the line feed): keys in ascending order,
// non-ASCII as UTF-8, "/" as "\/". Invalid UTF-8 inside strings is written as U+FFFD so a
// response is never lost to one bad byte. Returns none when the value cannot be written
// (a non-finite number).
std::optional<std::string> serializeLine(const Json& value);

// Appends the JSON form of a string, with the escapes of the line format.
void appendJsonString(std::string& out, std::string_view text);

// Replaces every invalid UTF-8 sequence with U+FFFD (maximal subparts, one replacement each).
std::string sanitizeUtf8(std::string_view bytes);
// True when `bytes` is well-formed UTF-8.
bool isValidUtf8(std::string_view bytes);

}  // namespace ch
