// The screenshot command: which displays show allowed windows, how they are laid out on one
// canvas at the controller's width, one capture per display, and the encoded result.

#include "observe/screenshot.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/helper_error.h"
#include "observe/base64.h"
#include "observe/canvas.h"
#include "observe/marks.h"
#include "observe/png_encode.h"
#include "observe/ui_tree.h"
#include "policy/allow_list.h"
#include "policy/helper_state.h"
#include "policy/permission_gate.h"
#include "policy/readers.h"

namespace ch {
namespace {

using platform::CaptureDisplay;
using platform::CaptureWindow;
using platform::Rect;

constexpr int64_t kMaxCanvasHeight = 16384;
// Longest wait for each answer of the capture service: one that never comes must not keep
// the helper from every later request.
constexpr std::chrono::seconds kCaptureTimeout{5};

HelperError imageTooLarge() {
    return HelperError(error::kImageTooLarge);
}
HelperError imageUnavailable() {
    return HelperError(error::kImageUnavailable);
}

// `points` × `scale` rounded up to whole pixels, at least one. A product that no canvas could
// hold (also a non-finite one from a confused backend) comes back as INT64_MAX, so that the
// size checks refuse it instead of converting an out-of-range double.
int64_t pixelLength(double points, double scale) {
    const double product = std::ceil(points * scale);
    if (!(product < 0x1p62)) return std::numeric_limits<int64_t>::max();
    return std::max<int64_t>(1, static_cast<int64_t>(product));
}

bool intersectsAny(const Rect& frame, const std::vector<CaptureWindow>& windows) {
    for (const auto& w : windows) {
        if (w.frame.intersects(frame)) return true;
    }
    return false;
}

// A backend must hand over at least width × height pixels; anything less is its failure,
// never a silently black display.
void requireWellFormed(const platform::Image& image) {
    const bool ok = image.width > 0 && image.height > 0 &&
                    image.pixels.size() / 4 / static_cast<size_t>(image.width) >=
                        static_cast<size_t>(image.height);
    if (!ok) throw platform::PlatformError("the display capture returned a malformed image");
}

}  // namespace

platform::Task<Json> captureMap(HelperState& state, const AllowList& allowed,
                                std::optional<Rect> area, int64_t maxWidth, CanvasHook decorate) {
    auto& desktop = state.desktop;
    requirePermission(desktop.permissions->screenCaptureGranted(), "화면 기록");

    // However the command ends, the platform may then let go of the content it keeps for the
    // captures (on macOS, every window's description, held until the next screenshot otherwise).
    const platform::CaptureCapabilities can = desktop.capture->capabilities();
    platform::ReleaseRetainedContent release{can.retainedContent};
    std::optional<platform::ShareableContent> answered =
        co_await platform::awaitCompletionWithin<platform::ShareableContent>(
            *desktop.loop, kCaptureTimeout,
            [&desktop](platform::Completion<platform::ShareableContent> done) {
                desktop.capture->shareableContent(std::move(done));
            });
    if (!answered) throw imageUnavailable();
    platform::ShareableContent content = std::move(*answered);

    // Only ordinary on-screen windows of allowed applications are shown. A window
    // without a known owner has no identifier, and the empty one is never on the list.
    std::vector<CaptureWindow> windows;
    for (auto& w : content.windows) {
        if (w.onScreen && w.layer == platform::WindowLayer::ordinary && w.bundleId &&
            allowed.contains(*w.bundleId) && (!area || w.frame.intersects(*area))) {
            windows.push_back(std::move(w));
        }
    }

    std::vector<CaptureDisplay> displays;
    for (const auto& d : content.displays) {
        if (intersectsAny(d.frame, windows) && (!area || d.frame.intersects(*area))) {
            displays.push_back(d);
        }
    }
    if (displays.empty()) {
        throw HelperError(error::kNoWindows);
    }

    // The image covers the area asked for, or else whole displays, never just the windows on
    // them.
    Rect region = Rect::null();
    if (area) {
        region = *area;
    } else {
        for (const auto& d : displays) region = region.united(d.frame);
    }
    const double scale = std::min(static_cast<double>(maxWidth) / region.width, 1.0);
    // No clamp to maxWidth: rounding up may give one pixel more, and the controller maps
    // pixels to points through `scale`, not through the width.
    const int64_t width = pixelLength(region.width, scale);
    const int64_t height = pixelLength(region.height, scale);
    if (height > kMaxCanvasHeight || width > INT_MAX) throw imageTooLarge();
    auto canvas = observe::Canvas::create(static_cast<int>(width), static_cast<int>(height));
    if (!canvas) throw imageTooLarge();

    const platform::Rgb background = state.captureBackground;

    for (const auto& d : displays) {
        // Stop may have been pressed during any earlier wait of this command.
        requireNotStopped(state);

        platform::CaptureRequest request;
        request.display = d;
        for (const auto& w : windows) {
            if (w.frame.intersects(d.frame)) request.windows.push_back(w);
        }
        // The menu bar belongs to no allowed application: left out wherever the capture can.
        if (can.leavesOutMenuBar) request.includeMenuBar = false;
        // Each display is rendered by the platform at the reduced size, so work and memory
        // follow the output size rather than the display's pixel density. For whole displays
        // the sizes fit (the display lies inside the region, whose scaled size passed the
        // checks above); a display around a smaller area is checked here.
        const int64_t captureWidth = pixelLength(d.frame.width, scale);
        const int64_t captureHeight = pixelLength(d.frame.height, scale);
        if (captureHeight > kMaxCanvasHeight || captureWidth > INT_MAX) throw imageTooLarge();
        request.width = static_cast<int>(captureWidth);
        request.height = static_cast<int>(captureHeight);
        request.showsCursor = false;
        request.ignoreShadows = true;
        request.background = background;

        std::optional<platform::Image> captured =
            co_await platform::awaitCompletionWithin<platform::Image>(
                *desktop.loop, kCaptureTimeout,
                [&desktop, &request](platform::Completion<platform::Image> done) {
                    desktop.capture->captureDisplay(request, std::move(done));
                });
        if (!captured) throw imageUnavailable();
        const platform::Image& image = *captured;
        requireWellFormed(image);

        // The rounded-up capture fills its exact fractional place; a later display is drawn
        // over an earlier one where they overlap.
        observe::drawScaled(*canvas, image, (d.frame.minX() - region.minX()) * scale,
                            (d.frame.minY() - region.minY()) * scale, d.frame.width * scale,
                            d.frame.height * scale);
    }

    // A Stop during the last capture spoils the picture as a whole.
    if (state.stopped) throw imageUnavailable();
    if (decorate) decorate(*canvas, region, scale);

    auto png = observe::encodePng(*canvas);
    if (!png) throw imageUnavailable();
    canvas.reset();

    Json result = Json::object();
    result["png"] = observe::base64(*png);
    result["width"] = width;
    result["height"] = height;
    result["scale"] = scale;
    result["origin"] = Json{{"x", region.minX()}, {"y", region.minY()}};
    co_return result;
}

namespace command {

platform::Task<Json> screenshot(HelperState& state, const Json& request, const AllowList& allowed) {
    const int64_t maxWidth =
        integer(request, param(descriptor::screenshot::kDescriptor, "maxWidth"));
    auto marksParam = request.find("marks");
    if (marksParam == request.end() || !marksParam->is_boolean() || !marksParam->get<bool>()) {
        co_return co_await captureMap(state, allowed, std::nullopt, maxWidth);
    }
    // The walk's budgets are those of ui_tree for the front end that asks, which passes them.
    const int64_t depth = integer(request, param(descriptor::screenshot::kDescriptor, "depth"));
    const int64_t maxNodes =
        integer(request, param(descriptor::screenshot::kDescriptor, "maxNodes"));
    std::string token;
    Json marks;
    // After the capture: the marks go on the picture of what the walk read moments later.
    auto mark = [&](observe::Canvas& canvas, const Rect& region, double scale) {
        requireAccessibility(state);
        const platform::RunningApp app =
            requireAllowed(state.desktop.workspace->frontmostApplication(), allowed);
        std::vector<platform::Element> kept;
        const Json walked = tree(state, app, depth, maxNodes, &kept);
        std::vector<observe::Mark> found;
        if (platform::ElementActions* actions = state.desktop.elementActions) {
            found = observe::marksOf(walked["nodes"], kept, *actions, region);
        }
        observe::drawMarks(canvas, found, region, scale);
        marks = observe::marksJson(found);
        token = state.keptTrees.keep(app.pid, std::move(kept));
    };
    Json result = co_await captureMap(state, allowed, std::nullopt, maxWidth, mark);
    result["tree"] = std::move(token);
    result["marks"] = std::move(marks);
    co_return result;
}

}  // namespace command
}  // namespace ch
