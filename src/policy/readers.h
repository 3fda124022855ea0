#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/json.h"
#include "platform/geometry.h"
#include "policy/descriptors.h"

namespace ch {

// The parameter under `key` as a finite double; `fallback` when the key is absent.
double number(const Json& request, std::string_view key, std::optional<double> fallback);

// The parameter under `key` as a whole number within [lowest, highest].
int64_t integer(const Json& request, std::string_view key, int64_t fallback, int64_t lowest,
                int64_t highest);

// The parameter `p` as its descriptor reads it: a whole number within its limits for an integer,
// a finite number for a number; its fallback when it is absent.
int64_t integer(const Json& request, const descriptor::Parameter& p);

// True when `v` lies within the limits of the number parameter `p`.
bool withinLimits(const descriptor::Parameter& p, double v);

// The point under "x" and "y", in global coordinates.
platform::Point point(const Json& request);

}  // namespace ch
