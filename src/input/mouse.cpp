// mouse: the pointer's actions one by one — move, press, release, click up to three times and
// drag along a path — with the left, right or middle button. A button this command presses is
// released on every way out: at its last allowed point when a later step fails, at once on
// Stop, and when the helper ends.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include "common/helper_error.h"
#include "input/mouse_button.h"
#include "policy/helper_state.h"
#include "policy/input_target.h"
#include "policy/readers.h"

namespace ch::command {

namespace {

constexpr double kMaxDragStep = 20;
constexpr auto kMinPathPoints = static_cast<std::size_t>(descriptor::mouse::kPath.minimum);
constexpr auto kMaxPathPoints = static_cast<std::size_t>(descriptor::mouse::kPath.maximum);
// Applications see a drag only when its motion arrives over time, as from a hand.
constexpr std::chrono::milliseconds kDragStepPause{8};

HelperError invalidPath() {
    return HelperError(error::kBadPath);
}

std::string readAction(const Json& request) {
    auto it = request.find("action");
    if (it != request.end() && it->is_string()) {
        const auto& action = it->get_ref<const std::string&>();
        if (action == "move" || action == "down" || action == "up" || action == "click" ||
            action == "drag") {
            return action;
        }
    }
    throw HelperError(error::kBadMouseAction);
}

std::vector<platform::Point> readPath(const Json& request) {
    auto it = request.find("path");
    if (it == request.end() || !it->is_array() || it->size() < kMinPathPoints ||
        it->size() > kMaxPathPoints) {
        throw invalidPath();
    }
    std::vector<platform::Point> path;
    path.reserve(it->size());
    for (const auto& item : *it) {
        if (!item.is_object()) throw invalidPath();
        auto x = item.find("x");
        auto y = item.find("y");
        if (x == item.end() || y == item.end() || !x->is_number() || !y->is_number()) {
            throw invalidPath();
        }
        const double px = x->get<double>();
        const double py = y->get<double>();
        if (!std::isfinite(px) || !std::isfinite(py) || !withinLimits(descriptor::shared::kX, px) ||
            !withinLimits(descriptor::shared::kY, py)) {
            throw invalidPath();
        }
        path.push_back({px, py});
    }
    return path;
}

platform::MadeEvent mouseEvent(HelperState& state, platform::PointerAction action,
                               platform::Point at, MouseButton button, int64_t clickCount) {
    auto event = state.desktop.events->make(state.source.get(),
                                            platform::PointerInput{action, button, clickCount, at});
    if (!event) throw mouseFailed();
    return std::move(*event);
}

platform::PointerInput& pointerOf(platform::MadeEvent& event) {
    return std::get<platform::PointerInput>(event.input);
}

void post(HelperState& state, int pid, const platform::MadeEvent& event) {
    postPointer(state, pid, event, mouseFailed());
}

// Presses `button` at `at` for `pid` and records it as held, with its release made ahead so
// that letting go never depends on making an event.
void press(HelperState& state, MouseButton button, platform::Point at, int pid) {
    // One held button at a time: a new press lets go of the old one first.
    state.releaseHeldButton();
    platform::MadeEvent down = mouseEvent(state, platform::PointerAction::press, at, button, 1);
    platform::MadeEvent up = mouseEvent(state, platform::PointerAction::release, at, button, 1);
    post(state, pid, down);
    state.heldButton = HelperState::Held{std::move(up), pid};
}

// Moves the pointer to `at`: a drag of the held button, or a plain move.
void moveTo(HelperState& state, platform::Point at, int pid) {
    auto& held = state.heldButton;
    const auto action = held ? platform::PointerAction::drag : platform::PointerAction::move;
    const MouseButton button = held ? pointerOf(held->release).button : MouseButton::left;
    platform::MadeEvent moved = mouseEvent(state, action, at, button, 0);
    post(state, pid, moved);
    if (held) {
        pointerOf(held->release).at = at;
        held->pid = pid;
    }
}

platform::Task<Json> drag(HelperState& state, const Json& request, const AllowList& allowed) {
    const std::vector<platform::Point> path = readPath(request);
    const MouseButton button = readMouseButton(request);
    // Every point is checked before anything is pressed.
    int pid = 0;
    for (const auto& p : path) pid = pointerTarget(state, p, allowed).pid;

    try {
        press(state, button, path.front(), pid);
        for (std::size_t i = 1; i < path.size(); ++i) {
            const platform::Point from = path[i - 1];
            const platform::Point to = path[i];
            const double length = std::hypot(to.x - from.x, to.y - from.y);
            const int steps = std::max(1, static_cast<int>(std::ceil(length / kMaxDragStep)));
            for (int k = 1; k <= steps; ++k) {
                co_await platform::sleepFor(*state.desktop.loop, kDragStepPause);
                // Stop let go of the button already; a vanished button ends the drag too.
                requireNotStopped(state);
                if (!state.heldButton) throw mouseFailed();
                platform::Point at = to;
                if (k < steps) {
                    const double t = static_cast<double>(k) / steps;
                    at = {from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t};
                } else {
                    // Each path point again as the pointer reaches it: the window under it
                    // may have changed during the drag.
                    pid = pointerTarget(state, to, allowed).pid;
                }
                moveTo(state, at, pid);
            }
        }
    } catch (...) {
        state.releaseHeldButton();
        throw;
    }
    state.releaseHeldButton();
    co_return Json{{"ok", true}};
}

}  // namespace

platform::Task<Json> mouse(HelperState& state, const Json& request, const AllowList& allowed) {
    const std::string action = readAction(request);
    if (action == "drag") co_return co_await drag(state, request, allowed);

    const platform::Point at = point(request);
    const MouseButton button = readMouseButton(request);
    if (action == "click") {
        const int64_t count = integer(request, descriptor::mouse::kCount);
        for (int64_t n = 1; n <= count; ++n) {
            // Asked again for every click: the frontmost application may have changed.
            const int pid = pointerTarget(state, at, allowed).pid;
            platform::MadeEvent down =
                mouseEvent(state, platform::PointerAction::press, at, button, n);
            platform::MadeEvent up =
                mouseEvent(state, platform::PointerAction::release, at, button, n);
            post(state, pid, down);
            post(state, pid, up);
        }
    } else if (action == "move") {
        moveTo(state, at, pointerTarget(state, at, allowed).pid);
    } else if (action == "down") {
        press(state, button, at, pointerTarget(state, at, allowed).pid);
    } else {
        try {
            const int pid = pointerTarget(state, at, allowed).pid;
            auto& held = state.heldButton;
            if (held && pointerOf(held->release).button == button) {
                // The pointer goes to the point with the button still down, then lets go.
                if (pointerOf(held->release).at != at) moveTo(state, at, pid);
                state.releaseHeldButton();
            } else {
                platform::MadeEvent up =
                    mouseEvent(state, platform::PointerAction::release, at, button, 1);
                post(state, pid, up);
            }
        } catch (...) {
            // Outside the allowed area, or a step failed: the held button goes up where it
            // was last allowed.
            state.releaseHeldButton();
            throw;
        }
    }
    co_return Json{{"ok", true}};
}

}  // namespace ch::command
