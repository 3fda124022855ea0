#pragma once

// An in-process helper whose posted events are recorded and whose pauses end at once, so
// input commands can be checked event by event without waiting out the typing pace.

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "helper_fixture.h"

namespace ch::testing {

struct PostedEvent {
    int pid = 0;
    platform::SyntheticEvent event;
};

// Passes every call to the simulated desktop and records what is posted. `failCreation`
// makes the n-th creation (counted from 1) fail, to reach the paths where only the second
// event of a pair cannot be made.
class RecordingEvents final : public platform::Events {
  public:
    explicit RecordingEvents(platform::Events& inner) : inner_(inner) {}

    std::shared_ptr<platform::EventSourceHandle> createSource() override {
        return inner_.createSource();
    }
    std::optional<platform::SyntheticEvent> createMouseEvent(platform::EventSourceHandle* source,
                                                             int type, platform::Point point,
                                                             int button) override {
        if (refuse(source)) return std::nullopt;
        return inner_.createMouseEvent(source, type, point, button);
    }
    std::optional<platform::SyntheticEvent> createScrollEvent(platform::EventSourceHandle* source,
                                                              int units, int wheelCount,
                                                              int32_t wheel1, int32_t wheel2,
                                                              int32_t wheel3) override {
        if (refuse(source)) return std::nullopt;
        return inner_.createScrollEvent(source, units, wheelCount, wheel1, wheel2, wheel3);
    }
    std::optional<platform::SyntheticEvent> createKeyEvent(platform::EventSourceHandle* source,
                                                           uint16_t keyCode, bool down) override {
        if (refuse(source)) return std::nullopt;
        return inner_.createKeyEvent(source, keyCode, down);
    }
    bool postToPid(int pid, const platform::SyntheticEvent& event) override {
        if (onPost) onPost(pid, event);
        if (!inner_.postToPid(pid, event)) return false;
        posted.push_back({pid, event});
        if (event.kind == platform::EventKind::key && event.keyDown) {
            typedSinceSettle += event.text.size();
        }
        return true;
    }
    // `keyDelivery` answers every key press (and text) without posting it, as a backend that
    // found the keyboard elsewhere or could not send would.
    KeyDelivery postKey(int pid, const platform::SyntheticEvent& event) override {
        if (keyDelivery && event.keyDown) {
            if (onPost) onPost(pid, event);
            return *keyDelivery;
        }
        return postToPid(pid, event) ? KeyDelivery::sent : KeyDelivery::failed;
    }
    std::optional<platform::Point> pointerLocation() override { return inner_.pointerLocation(); }
    bool typesOneByOne() override { return oneByOne; }
    bool typesExactly(std::u16string_view text) override {
        return !untypable || text.find(*untypable) == std::u16string_view::npos;
    }

    // A backend's typing session, as far as the core sees it: `busyTurns` refusals before
    // the session begins, and at most `roomPerSettle` units typed before keys must be
    // prepared again.
    bool beginTyping(std::u16string_view text) override {
        calls.push_back("begin");
        if (busyTurns > 0) {
            --busyTurns;
            return false;
        }
        return inner_.beginTyping(text);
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
    void settle(int pid, std::function<void()> done) override {
        calls.push_back("settle");
        if (onSettle) onSettle();
        inner_.settle(pid, std::move(done));
    }
    bool combinationReserved(uint16_t keyCode, uint64_t flags) override {
        return reserved.contains({keyCode, flags});
    }

    std::optional<KeyDelivery> keyDelivery;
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
    std::function<void(int pid, const platform::SyntheticEvent&)> onPost;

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
        : HelperFixture(scenario), events(desktop), timers(loop) {
        helper.desktop.events = &events;
        helper.desktop.loop = &timers;
    }

    RecordingEvents events;
    InstantTimers timers;
};

}  // namespace ch::testing
