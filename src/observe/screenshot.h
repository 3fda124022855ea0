#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "common/json.h"
#include "observe/canvas.h"
#include "platform/platform.h"
#include "platform/task.h"
#include "policy/helper_state.h"

namespace ch {

// The capture map of `area` (global coordinates), or of every display that shows an allowed
// window when there is none: {"png", "width", "height", "scale", "origin"}. Only the allowed
// applications' windows are drawn, everything else is black; the picture is at most
// `maxWidth` pixels wide and never larger than the displays' own points.
// `decorate`, when given, draws on the finished canvas (which shows `region` at `scale` pixels
// per point) before it is encoded.
using CanvasHook =
    std::function<void(observe::Canvas& canvas, const platform::Rect& region, double scale)>;
platform::Task<Json> captureMap(HelperState& state, const AllowList& allowed,
                                std::optional<platform::Rect> area, int64_t maxWidth,
                                CanvasHook decorate = {});

}  // namespace ch
