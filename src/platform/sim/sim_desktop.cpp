/*
 * Keeps one scenario in memory and lends it by reference to the simulated services, so they work
 * on the same copy that the scripted changes alter. The clock is real time plus an offset that
 * simulated delays add to. Effects are appended as JSON lines to the scenario's log file, when it
 * names one. A Stop press may come before its handler; it is then remembered until setStopHandler
 * supplies one.
 */
#include "platform/sim/sim_desktop.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/json.h"
#include "platform/sim/sim_time.h"
#include "platform/text.h"

namespace ch::platform::sim {
namespace {

using nlohmann::json;

// The simulated clock stops here (about a century) rather than overflow.
constexpr std::chrono::nanoseconds kLongestSimulatedTime = std::chrono::hours(24 * 365 * 100);

}  // namespace

// The process id plays no part, so one element reached from two applications compares equal, in
// line with the hash, which also uses the name alone. A reference of another type fails the cast
// and is unequal.
bool SimElementRef::equals(const ElementRef& other) const {
    const auto* o = dynamic_cast<const SimElementRef*>(&other);
    return o && o->name == name;
}

SimDesktop::SimDesktop(Scenario scenario, MainLoop& loop)
    : scenario_(std::move(scenario)), loop_(loop), start_(std::chrono::steady_clock::now()) {
    if (scenario_.logPath) {
        logFile_ = std::fopen(scenario_.logPath->c_str(), "a");
        if (!logFile_) throw ScenarioError("cannot open the effect log: " + *scenario_.logPath);
    }
}

SimDesktop::~SimDesktop() {
    if (logFile_) std::fclose(logFile_);
}

Desktop SimDesktop::desktop() {
    // These pointers lead to members of this object (the loop is the caller's), so the result must
    // not be used after the desktop is gone.
    Desktop d{&loop_,          &system_, &permissions_, &workspace_,
              &accessibility_, &events_, &capture_,     &screens_};
    d.elementActions = &accessibility_;
    d.activity = &activity_;
    return d;
}

void SimDesktop::log(json entry) {
    if (!logFile_) return;
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_)
                    .count();
    // Rounds down to whole microseconds: 1.23456 ms is logged as 1.234. The stamp is real time,
    // without the simulated offset.
    entry["t"] = std::floor(ms * 1000) / 1000;
    auto line = serializeLine(entry);
    if (!line) return;
    *line += '\n';
    std::fwrite(line->data(), 1, line->size(), logFile_);
    // Flushing each line keeps the effects logged so far in the file even if the process dies
    // before the destructor runs.
    std::fflush(logFile_);
}

std::chrono::steady_clock::time_point SimDesktop::now() const {
    return std::chrono::steady_clock::now() + simulated_;
}

void SimDesktop::advance(double ms) {
    const std::chrono::nanoseconds step = delayFor(ms);
    // Comparing with the limit less the step avoids forming a sum past the limit: with 10 ns left
    // and a step of 25, the clock lands on the limit.
    simulated_ =
        simulated_ > kLongestSimulatedTime - step ? kLongestSimulatedTime : simulated_ + step;
}

void SimDesktop::pressStop() {
    log({{"kind", "stop"}});
    if (stopHandler_) {
        stopHandler_();
    } else {
        // The helper object does not exist yet (start-up): it gets the press once it does.
        stopPending_ = true;
    }
}

void SimDesktop::setStopHandler(std::function<void()> handler) {
    stopHandler_ = std::move(handler);
    if (stopPending_ && stopHandler_) {
        // Cleared before the call, so a handler that sets a handler again does not receive the
        // same press twice.
        stopPending_ = false;
        stopHandler_();
    }
}

void SimDesktop::offerStopHandler(std::function<void()> handler) {
    if (!stopHandler_) stopHandler_ = std::move(handler);
}

void SimDesktop::applyNextChange() {
    if (nextChange_ >= scenario_.changes.size()) return;
    size_t index = nextChange_++;
    const SimChange& change = scenario_.changes[index];
    // The outer optional says whether the change mentions the frontmost application; a present but
    // empty inner one means that none is frontmost.
    if (change.frontmost) scenario_.frontmost = *change.frontmost;
    if (change.secureInput) scenario_.secureInput = *change.secureInput;
    if (change.screen) scenario_.screenGranted = *change.screen;
    if (change.accessibility) scenario_.accessibilityGranted = *change.accessibility;
    for (int pid : change.terminated) {
        for (auto& app : scenario_.apps) {
            if (app.pid == pid) app.terminated = true;
        }
    }
    for (const auto& [name, attrs] : change.elements) {
        // Merges by attribute: named ones are replaced, the element's others stay, and an unknown
        // element is created.
        auto& target = scenario_.elements[name];
        for (const auto& [attrName, attr] : attrs) target[attrName] = attr;
    }
    if (change.panelMove) screens_.movePanel(*change.panelMove);
    log({{"kind", "change"}, {"index", index}});
}

// ---- Applications

const SimApp* SimDesktop::findApp(int pid) const {
    for (const auto& app : scenario_.apps) {
        if (app.pid == pid) return &app;
    }
    return nullptr;
}

SimApp* SimDesktop::findApp(int pid) {
    return const_cast<SimApp*>(std::as_const(*this).findApp(pid));
}

// ---- Hit testing, for the events and the accessibility service

const SimWindow* SimDesktop::windowAt(Point point) const {
    for (const SimWindow& w : scenario_.windows) {
        if (w.onScreen && w.frame.contains(point)) return &w;
    }
    return nullptr;
}

}  // namespace ch::platform::sim
