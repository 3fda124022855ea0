#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/json.h"
#include "platform/geometry.h"

namespace ch {

// The parameter under `key` as a finite double; `fallback` when the key is absent.
double number(const Json& request, std::string_view key, std::optional<double> fallback);

// The parameter under `key` as a whole number within [lowest, highest].
int64_t integer(const Json& request, std::string_view key, int64_t fallback, int64_t lowest,
                int64_t highest);

// The point under "x" and "y", in global coordinates.
platform::Point point(const Json& request);

}  // namespace ch
