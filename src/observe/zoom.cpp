// zoom: a closer look at one area of the screen, with the rules of screenshot, at up to one
// pixel per point of the display.

#include <cmath>

#include "common/helper_error.h"
#include "observe/screenshot.h"
#include "policy/helper_state.h"
#include "policy/readers.h"

namespace ch::command {

namespace {

platform::Rect readArea(const Json& request) {
    const HelperError invalid(error::kBadArea);
    double values[4];
    constexpr const descriptor::Descriptor& zoom = descriptor::zoom::kDescriptor;
    constexpr const descriptor::Parameter* kArea[4] = {
        &param(zoom, "x"), &param(zoom, "y"), &param(zoom, "width"), &param(zoom, "height")};
    for (int i = 0; i < 4; ++i) {
        auto it = request.find(kArea[i]->name);
        if (it == request.end() || !it->is_number()) throw invalid;
        values[i] = it->get<double>();
        if (!std::isfinite(values[i]) || !withinLimits(*kArea[i], values[i])) throw invalid;
    }
    return {values[0], values[1], values[2], values[3]};
}

}  // namespace

platform::Task<Json> zoom(HelperState& state, const Json& request, const AllowList& allowed) {
    const platform::Rect area = readArea(request);
    const int64_t maxWidth = integer(request, param(descriptor::zoom::kDescriptor, "maxWidth"));
    co_return co_await captureMap(state, allowed, area, maxWidth);
}

}  // namespace ch::command
