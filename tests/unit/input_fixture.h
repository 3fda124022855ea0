#pragma once

// An in-process helper whose posted events are recorded and whose pauses end at once, so
// input commands can be checked event by event without waiting out the typing pace.

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "helper_fixture.h"
#include "platform/sim/sim_event_log.h"

namespace ch::testing {

enum class EventKind { mouse, scroll, key };

// A posted event as the simulated desktop's effect log writes it: the numbers the input tests
// were written in (event types, button numbers, key codes and flag bits of the log format).
struct LoggedEvent {
    EventKind kind = EventKind::mouse;
    int mouseType = 0;
    int mouseButton = 0;
    int64_t clickState = 0;
    platform::Point location;
    int scrollUnits = 0;
    int32_t wheel1 = 0;
    int32_t wheel2 = 0;
    int32_t wheel3 = 0;
    uint16_t keyCode = 0;
    bool keyDown = false;
    uint64_t flags = 0;
    std::u16string text;
    bool autorepeat = false;
};

inline LoggedEvent logged(const platform::Input& input) {
    namespace sim = platform::sim;
    LoggedEvent out;
    if (const auto* p = std::get_if<platform::PointerInput>(&input)) {
        const Json line = sim::pointerLine(0, *p);
        out.kind = EventKind::mouse;
        out.mouseType = line["type"];
        out.mouseButton = line["button"];
        out.clickState = line["clickState"];
        out.location = p->at;
    } else if (const auto* s = std::get_if<platform::ScrollInput>(&input)) {
        const Json line = sim::scrollLine(0, *s);
        out.kind = EventKind::scroll;
        out.location = s->at;
        out.scrollUnits = line["units"];
        out.wheel1 = line["wheel1"];
        out.wheel2 = line["wheel2"];
        out.wheel3 = line["wheel3"];
    } else {
        const auto* k = std::get_if<platform::KeyInput>(&input);
        const auto* t = std::get_if<platform::TextInput>(&input);
        const platform::mac::KeyStroke stroke = k ? sim::plainStroke(*k) : sim::plainStroke(*t);
        out.kind = EventKind::key;
        out.keyCode = stroke.keyCode;
        out.keyDown = stroke.down;
        out.flags = stroke.flags;
        out.text = stroke.text;
        out.autorepeat = k && k->autorepeat;
    }
    return out;
}

struct PostedEvent {
    int pid = 0;
    LoggedEvent event;
};

// Passes every call to the simulated desktop and records what is posted, and stands for the
// input capabilities of a backend that has them all. `failCreation` makes the n-th creation
// (counted from 1) fail, to reach the paths where only the second event of a pair cannot be
// made.
class RecordingEvents final : public platform::Events,
                              public platform::TypingSessions,
                              public platform::Settling,
                              public platform::ReservedCombinations {
  public:
    explicit RecordingEvents(platform::Events& inner) : inner_(inner) {}

    // Sets the desktop's events and capabilities to this object.
    void plugInto(platform::Desktop& desktop) {
        desktop.events = this;
        desktop.typing = this;
        desktop.settling = this;
        desktop.reservedCombinations = this;
    }

    std::shared_ptr<platform::EventSourceHandle> createSource() override {
        return inner_.createSource();
    }
    std::optional<platform::MadeEvent> make(platform::EventSourceHandle* source,
                                            const platform::Input& input) override {
        if (refuse(source)) return std::nullopt;
        return inner_.make(source, input);
    }
    // `keyDelivery` answers every key press (and text) without posting it, as a backend that
    // found the keyboard elsewhere or could not send would.
    platform::Delivery post(int pid, const platform::MadeEvent& made) override {
        const LoggedEvent event = logged(made.input);
        if (onPost) onPost(pid, event);
        if (keyDelivery && event.kind == EventKind::key && event.keyDown) return *keyDelivery;
        const platform::Delivery delivery = inner_.post(pid, made);
        if (delivery != platform::Delivery::sent) return delivery;
        posted.push_back({pid, event});
        if (event.kind == EventKind::key && event.keyDown) typedSinceSettle += event.text.size();
        return delivery;
    }
    std::optional<platform::Point> pointerLocation() override { return inner_.pointerLocation(); }
    std::optional<platform::KeyRepeat> keyRepeat() override { return inner_.keyRepeat(); }
    platform::KeyRouting keyRouting() override {
        return oneByOne ? platform::KeyRouting::toFocus : platform::KeyRouting::toProcess;
    }
    bool typesExactly(std::u16string_view text) override {
        return !untypable || text.find(*untypable) == std::u16string_view::npos;
    }

    // A backend's typing session, as far as the core sees it: `busyTurns` refusals before
    // the session begins, and at most `roomPerSettle` units typed before keys must be
    // prepared again.
    bool beginTyping(std::u16string_view) override {
        calls.push_back("begin");
        if (busyTurns > 0) {
            --busyTurns;
            return false;
        }
        return true;
    }
    std::size_t typingRoom(std::u16string_view text) override {
        if (!roomPerSettle) return text.size();
        std::size_t left = *roomPerSettle - std::min(*roomPerSettle, typedSinceSettle);
        return std::min(left, text.size());
    }
    void prepareTyping(std::u16string_view rest) override {
        calls.push_back("prepare");
        typedSinceSettle = 0;
        (void)rest;
    }
    void endTyping() override { calls.push_back("end"); }
    void settle(int, std::function<void()> done) override {
        calls.push_back("settle");
        if (onSettle) onSettle();
        done();
    }
    // `reserved` holds combinations in the log's numbers: key code and flag bits.
    bool combinationReserved(platform::Key key, platform::Modifiers modifiers) override {
        return reserved.contains(
            {platform::mac::keyCode(key), platform::mac::eventFlags(modifiers)});
    }

    std::optional<platform::Delivery> keyDelivery;
    bool oneByOne = false;              // a backend whose keys go one by one (X11)
    std::optional<char16_t> untypable;  // a character this backend cannot type exactly
    std::vector<PostedEvent> posted;
    // begin, prepare, settle and end, in the order the core asked for them.
    std::vector<std::string> calls;
    int busyTurns = 0;
    std::optional<std::size_t> roomPerSettle;
    std::size_t typedSinceSettle = 0;
    std::function<void()> onSettle;
    std::set<std::pair<uint16_t, uint64_t>> reserved;
    std::vector<platform::EventSourceHandle*> sources;  // the source of every creation
    std::optional<int> failCreation;
    std::function<void(int pid, const LoggedEvent&)> onPost;

  private:
    bool refuse(platform::EventSourceHandle* source) {
        sources.push_back(source);
        return failCreation && static_cast<int>(sources.size()) == *failCreation;
    }
    platform::Events& inner_;
};

// A loop whose timers are due at once: the delay is recorded, `onTimer` runs (standing in
// for whatever the user or the desktop does during the pause), then the callback is queued
// on the real loop.
class InstantTimers final : public platform::MainLoop {
  public:
    explicit InstantTimers(platform::MainLoop& real) : real_(real) {}
    void post(std::function<void()> fn) override { real_.post(std::move(fn)); }
    void addTimer(std::chrono::nanoseconds delay, std::function<void()> fn) override {
        delays.push_back(delay);
        if (onTimer) onTimer();
        real_.post(std::move(fn));
    }
    void run() override { real_.run(); }
    void quit() override { real_.quit(); }

    std::vector<std::chrono::nanoseconds> delays;
    std::function<void()> onTimer;

  private:
    platform::MainLoop& real_;
};

// Notes (pid 101) is in front with a plain text field focused; Mail (pid 202) lies behind it
// to the lower right; a window of unknown owner sits at the bottom left. Accessibility is
// granted. Tests change what they need before building the fixture.
inline Json inputDesktop() {
    return Json{
        {"permissions", {{"accessibility", true}}},
        {"frontmost", 101},
        {"apps",
         {{{"pid", 101}, {"bundleId", "com.example.notes"}, {"name", "Notes"}, {"focus", "field"}},
          {{"pid", 202}, {"bundleId", "com.example.mail"}, {"name", "Mail"}, {"focus", "field"}}}},
        {"windows",
         {{{"pid", 101}, {"frame", {100, 80, 800, 600}}},
          {{"pid", 202}, {"frame", {850, 500, 400, 300}}},
          {{"pid", 101}, {"frame", {0, 900, 50, 50}}, {"ownerKnown", false}}}},
        {"elements",
         {{"field", {{"AXRole", "AXTextField"}}},
          {"password", {{"AXRole", "AXTextField"}, {"AXSubrole", "AXSecureTextField"}}}}},
    };
}

// A request of `op` with Notes allowed.
inline Json inputRequest(const std::string& op, Json params = Json::object()) {
    params["id"] = 1;
    params["op"] = op;
    if (!params.contains("apps")) params["apps"] = {"com.example.notes"};
    return params;
}

class InputFixture : public HelperFixture {
  public:
    explicit InputFixture(const Json& scenario = Json::object())
        : HelperFixture(scenario), events(desktop.events()), timers(loop) {
        events.plugInto(helper.desktop);
        helper.desktop.loop = &timers;
    }

    RecordingEvents events;
    InstantTimers timers;
};

}  // namespace ch::testing
