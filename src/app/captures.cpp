/*
 * Maps pixel positions on recently kept images back to screen points. Keeping an image stores only
 * its geometry, under a fresh id. A request naming that id has its coordinates checked against the
 * image size, divided by the scale and shifted by the origin, all in place.
 */
#include "app/captures.h"

#include <cmath>

#include "common/helper_error.h"

namespace ch {
namespace {

HelperError unknownCapture() {
    return HelperError(error::kCaptureGone);
}

HelperError outsideImage() {
    return HelperError(error::kBadPoint);
}

}  // namespace

std::string Captures::keep(const Json& map) {
    Capture c;
    // The counter only goes up, so a dropped image's id never comes to mean a newer image.
    c.id = "c" + std::to_string(next_++);
    c.width = map.value("width", 0.0);
    c.height = map.value("height", 0.0);
    c.scale = map.value("scale", 1.0);
    if (auto origin = map.find("origin"); origin != map.end() && origin->is_object()) {
        c.originX = origin->value("x", 0.0);
        c.originY = origin->value("y", 0.0);
    }
    kept_.push_back(c);
    // With four kept, adding c5 drops c1.
    if (kept_.size() > kKept) kept_.pop_front();
    return c.id;
}

void Captures::toScreenPoints(Json& request) const {
    auto it = request.find("capture");
    if (it == request.end()) return;
    if (!it->is_string()) {
        throw HelperError(error::kBadValue, "capture");
    }
    const Capture* found = nullptr;
    for (const Capture& c : kept_) {
        if (c.id == it->get_ref<const std::string&>()) found = &c;
    }
    // The negated comparison also refuses a NaN scale, and zero never reaches the divisions below.
    if (!found || !(found->scale > 0)) throw unknownCapture();
    const Capture& c = *found;
    // A pixel is inside when it lies on the image: from its top-left corner up to, not
    // including, its right and bottom edges.
    auto convert = [&c](Json& at) {
        if (!at.is_object()) return;
        auto x = at.find("x");
        auto y = at.find("y");
        bool xNumber = x != at.end() && x->is_number();
        bool yNumber = y != at.end() && y->is_number();
        // With origin x 100 and scale 2, pixel 50 becomes 100 + 50 / 2 = 125.
        if (xNumber) {
            double px = x->get<double>();
            if (!std::isfinite(px) || px < 0 || px >= c.width) throw outsideImage();
            *x = c.originX + px / c.scale;
        }
        if (yNumber) {
            double py = y->get<double>();
            if (!std::isfinite(py) || py < 0 || py >= c.height) throw outsideImage();
            *y = c.originY + py / c.scale;
        }
    };
    convert(request);
    if (auto path = request.find("path"); path != request.end() && path->is_array()) {
        for (Json& p : *path) convert(p);
    }
    request.erase("capture");
}

}  // namespace ch
