#include "policy/readers.h"

#include <cmath>
#include <string>

#include "common/helper_error.h"

namespace ch {

double number(const Json& request, std::string_view key, std::optional<double> fallback) {
    auto invalid = [&] { return HelperError(error::kBadValue, key); };
    auto it = request.find(key);
    if (it == request.end()) {
        if (fallback) return *fallback;
        throw invalid();
    }
    // is_number() is false for booleans: they are never read as 0 or 1.
    if (!it->is_number()) throw invalid();
    double v = it->get<double>();
    if (!std::isfinite(v)) throw invalid();
    return v;
}

int64_t integer(const Json& request, std::string_view key, int64_t fallback, int64_t lowest,
                int64_t highest) {
    double v = number(request, key, static_cast<double>(fallback));
    if (std::trunc(v) != v || v < static_cast<double>(lowest) || v > static_cast<double>(highest)) {
        throw HelperError(error::kOutOfRange, key);
    }
    return static_cast<int64_t>(v);
}

int64_t integer(const Json& request, const descriptor::Parameter& p) {
    if (!p.fallback) {
        // Required: absent reads as the value error, as for any other bad value.
        if (!request.contains(p.name)) number(request, p.name, std::nullopt);
    }
    return integer(request, p.name, static_cast<int64_t>(p.fallback.value_or(0)),
                   static_cast<int64_t>(p.minimum), static_cast<int64_t>(p.maximum));
}

bool withinLimits(const descriptor::Parameter& p, double v) {
    if (p.exclusiveMinimum ? v <= p.minimum : v < p.minimum) return false;
    return v <= p.maximum;
}

platform::Point point(const Json& request) {
    double x = number(request, "x", std::nullopt);
    double y = number(request, "y", std::nullopt);
    if (!withinLimits(descriptor::shared::kPointX, x) ||
        !withinLimits(descriptor::shared::kPointY, y)) {
        throw HelperError(error::kBadPoint);
    }
    return {x, y};
}

}  // namespace ch
