#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json.h"
#include "observe/canvas.h"
#include "platform/geometry.h"
#include "platform/platform.h"

namespace ch::observe {

// The colour of the marks' boxes and labels: pure magenta, which desktop interfaces rarely
// show, so that the numbers stand out for a model and the boxes can be found in the pixels.
constexpr platform::Rgb kMarkColor{255, 0, 255};

// One numbered box: the element's node id in the kept tree and its frame in global points.
struct Mark {
    int64_t n = 0;
    std::string element;
    std::string role;
    std::string title;
    platform::Rect frame;
};

// The marks of a walk: each node (in walk order, `elements[i]` being node i + 1) whose element
// `actionable` and whose frame has an area and meets `region`.
std::vector<Mark> marksOf(const Json& nodes, const std::vector<platform::Element>& elements,
                          platform::ElementActions& actions, const platform::Rect& region);

// Draws each mark as a box two pixels wide just inside its frame, with its number in a label
// at its top-left corner; the canvas shows `region` at `scale` pixels per point.
void drawMarks(Canvas& canvas, const std::vector<Mark>& marks, const platform::Rect& region,
               double scale);

// The marks as the result lists them: {"n", "element", "role", "title", "frame"}.
Json marksJson(const std::vector<Mark>& marks);

}  // namespace ch::observe
