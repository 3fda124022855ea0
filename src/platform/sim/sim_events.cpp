/*
 * Takes input events meant for a process and records them in the effect log. An event is made
 * first and then posted; pointer and scroll events must pass a check against the window under
 * their point, while key and text events are logged without one. The scenario's keyboard layout
 * decides whether keys go through the macOS translation and whether a repeat rate is reported.
 */
#include "platform/sim/sim_events.h"

#include <variant>

#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_event_log.h"

namespace ch::platform::sim {
namespace {

class SimEventSource final : public EventSourceHandle {};

}  // namespace

std::shared_ptr<EventSourceHandle> SimEvents::createSource() {
    return std::make_shared<SimEventSource>();
}

std::optional<MadeEvent> SimEvents::make(EventSourceHandle*, const Input& input) {
    if (desktop_.scenario().failEventCreation) return std::nullopt;
    return MadeEvent{input, nullptr};
}

// An accepted pointer or scroll event moves this point in post; a refused one leaves it where it
// was.
std::optional<Point> SimEvents::pointerLocation() {
    return desktop_.scenario().pointer;
}

Delivery SimEvents::post(int pid, const MadeEvent& event) {
    Scenario& scenario = desktop_.scenario();
    // As a window system does: the window under the point when the event arrives takes it, so
    // one that came to the front since the check refuses it. A release goes where its press
    // went, whatever is under the pointer now.
    auto arrive = [&](Point at, bool release) {
        if (!release) {
            const SimWindow* w = desktop_.windowAt(at);
            // A window of unknown owner refuses the event even if its process id matches. With a
            // window of process 41 on top, a press posted to 40 is refused.
            if (!w || !w->ownerKnown || w->pid != pid) return false;
        }
        scenario.pointer = at;
        return true;
    };
    if (const auto* p = std::get_if<PointerInput>(&event.input)) {
        // A refusal returns before the log call, so the log holds only events that arrived.
        if (!arrive(p->at, p->action == PointerAction::release)) return Delivery::elsewhere;
        desktop_.log(pointerLine(pid, *p));
    } else if (const auto* s = std::get_if<ScrollInput>(&event.input)) {
        if (!arrive(s->at, false)) return Delivery::elsewhere;
        desktop_.log(scrollLine(pid, *s));
    } else if (const auto* k = std::get_if<KeyInput>(&event.input)) {
        if (scenario.keyboardLayout) {
            // One key event may translate to several strokes, and each gets its own line, in
            // order.
            for (const auto& stroke : mac::keyStrokes(*k, &*scenario.keyboardLayout)) {
                desktop_.log(keyLine(pid, stroke));
            }
        } else {
            desktop_.log(keyLine(pid, plainStroke(*k)));
        }
    } else if (const auto* t = std::get_if<TextInput>(&event.input)) {
        if (scenario.keyboardLayout) {
            for (const auto& stroke : mac::textStrokes(*t)) desktop_.log(keyLine(pid, stroke));
        } else {
            desktop_.log(keyLine(pid, plainStroke(*t)));
        }
    }
    return Delivery::sent;
}

std::optional<KeyRepeat> SimEvents::keyRepeat() {
    // Without a layout no repeat timing is offered, and the caller must handle an empty answer.
    if (!desktop_.scenario().keyboardLayout) return std::nullopt;
    return KeyRepeat{std::chrono::milliseconds(500), std::chrono::milliseconds(100)};
}

}  // namespace ch::platform::sim
