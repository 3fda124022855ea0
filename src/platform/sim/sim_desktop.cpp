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

constexpr double kDefaultMessagingTimeoutMs = 6000;

// The simulated clock stops here (about a century) rather than overflow.
constexpr std::chrono::nanoseconds kLongestSimulatedTime = std::chrono::hours(24 * 365 * 100);

}  // namespace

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
    Desktop d{&loop_, &system_, &permissions_, &workspace_, this, &events_, &capture_, &screens_};
    d.elementActions = this;
    d.activity = &activity_;
    return d;
}

void SimDesktop::log(json entry) {
    if (!logFile_) return;
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_)
                    .count();
    entry["t"] = std::floor(ms * 1000) / 1000;
    auto line = serializeLine(entry);
    if (!line) return;
    *line += '\n';
    std::fwrite(line->data(), 1, line->size(), logFile_);
    std::fflush(logFile_);
}

std::chrono::steady_clock::time_point SimDesktop::now() const {
    return std::chrono::steady_clock::now() + simulated_;
}

void SimDesktop::advance(double ms) {
    const std::chrono::nanoseconds step = delayFor(ms);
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

// ---- Accessibility

std::string SimDesktop::applicationElementName(int pid) const {
    const SimApp* app = findApp(pid);
    if (app && app->root) return *app->root;
    return "#app" + std::to_string(pid);
}

Element SimDesktop::applicationElement(int pid) {
    return Element(std::make_shared<SimElementRef>(applicationElementName(pid), pid));
}

void SimDesktop::setMessagingTimeout(const Element& element, float seconds) {
    if (const auto* ref = element.as<SimElementRef>()) {
        timeoutsMs_[ref->name] = static_cast<double>(seconds) * 1000.0;
    }
}

AttrValue SimDesktop::convert(const SimAttr& attr, int pid) const {
    switch (attr.kind) {
        case SimAttr::Kind::fail:
            return {};
        case SimAttr::Kind::value:
            return attr.value;
        case SimAttr::Kind::element:
            return Element(std::make_shared<SimElementRef>(attr.names.front(), pid));
        case SimAttr::Kind::elements: {
            AttrArray items;
            items.reserve(attr.names.size());
            for (const auto& name : attr.names) {
                items.emplace_back(Element(std::make_shared<SimElementRef>(name, pid)));
            }
            return items;
        }
    }
    return {};
}

std::optional<double> SimDesktop::timeoutFor(const std::string& elementName) const {
    auto it = timeoutsMs_.find(elementName);
    if (it != timeoutsMs_.end()) return it->second;
    return scenario_.processTimeoutMs;
}

AttrValue SimDesktop::attribute(const Element& element, const std::string& name) {
    const auto* ref = element.as<SimElementRef>();
    if (!ref) return {};
    const SimApp* app = findApp(ref->pid);
    const std::string appElement = applicationElementName(ref->pid);
    if (app && app->unresponsive) {
        if (scenario_.processTimeoutMs) {
            // As on macOS: each element waits for its own timeout, else the process-wide one.
            advance(*timeoutFor(ref->name));
            return {};
        }
        auto it = timeoutsMs_.find(appElement);
        advance(it != timeoutsMs_.end() ? it->second : kDefaultMessagingTimeoutMs);
        return {};
    }
    if (app && app->focus && ref->name == appElement && name == "AXFocusedUIElement") {
        return Element(std::make_shared<SimElementRef>(*app->focus, ref->pid));
    }
    auto attrs = scenario_.elements.find(ref->name);
    if (attrs == scenario_.elements.end()) return {};
    if (name == "actions" || name == "settable" || name == "gone" || gone(ref->name)) return {};
    auto attr = attrs->second.find(name);
    if (attr == attrs->second.end()) return {};
    if (attr->second.delayMs > 0) {
        const std::optional<double> timeout = timeoutFor(ref->name);
        if (timeout && attr->second.delayMs > *timeout) {
            advance(*timeout);
            return {};
        }
        advance(attr->second.delayMs);
    }
    return convert(attr->second, ref->pid);
}

const SimWindow* SimDesktop::windowAt(Point point) const {
    for (const SimWindow& w : scenario_.windows) {
        if (w.onScreen && w.frame.contains(point)) return &w;
    }
    return nullptr;
}

std::optional<Element> SimDesktop::elementAtPosition(float x, float y) {
    const SimWindow* w = windowAt({x, y});
    if (!w) return std::nullopt;
    // The system asks the application under the point, which may be slow or hung.
    const SimApp* app = findApp(w->pid);
    const double cost = app && app->unresponsive && scenario_.processTimeoutMs
                            ? std::numeric_limits<double>::infinity()
                            : w->hitTestDelayMs;
    if (cost > 0) {
        const double timeout = scenario_.processTimeoutMs.value_or(kDefaultMessagingTimeoutMs);
        if (cost > timeout) {
            advance(timeout);
            return std::nullopt;
        }
        advance(cost);
    }
    const auto index = static_cast<size_t>(w - scenario_.windows.data());
    return Element(
        std::make_shared<SimElementRef>("#window" + std::to_string(index), w->pid, w->ownerKnown));
}

std::optional<int> SimDesktop::elementPid(const Element& element) {
    const auto* ref = element.as<SimElementRef>();
    if (!ref || !ref->ownerKnown) return std::nullopt;
    return ref->pid;
}

// ---- Element actions

bool SimDesktop::listed(const std::string& element, std::string_view key,
                        std::string_view name) const {
    auto attrs = scenario_.elements.find(element);
    if (attrs == scenario_.elements.end()) return false;
    auto list = attrs->second.find(key);
    if (list == attrs->second.end()) return false;
    const AttrArray* items = list->second.value.array();
    if (!items) return false;
    return std::any_of(items->begin(), items->end(), [name](const AttrValue& item) {
        const std::string* s = item.string();
        return s && *s == name;
    });
}

bool SimDesktop::gone(const std::string& element) const {
    auto attrs = scenario_.elements.find(element);
    if (attrs == scenario_.elements.end()) return false;
    auto flag = attrs->second.find("gone");
    if (flag == attrs->second.end()) return false;
    const bool* b = flag->second.value.boolean();
    return b && *b;
}

bool SimDesktop::exists(const Element& element) {
    const auto* ref = element.as<SimElementRef>();
    return ref && !gone(ref->name);
}

bool SimDesktop::actionable(const Element& element) {
    const auto* ref = element.as<SimElementRef>();
    if (!ref || gone(ref->name)) return false;
    return listed(ref->name, "actions", "AXPress") || listed(ref->name, "settable", "AXValue") ||
           listed(ref->name, "settable", "AXFocused");
}

ActionResult SimDesktop::perform(const Element& element, ElementAction action,
                                 const std::string& value) {
    const auto* ref = element.as<SimElementRef>();
    if (!ref || gone(ref->name)) return ActionResult::gone;
    auto run = [&](const char* name) {
        if (!listed(ref->name, "actions", name)) return ActionResult::unsupported;
        log({{"kind", "element"}, {"pid", ref->pid}, {"element", ref->name}, {"action", name}});
        return ActionResult::done;
    };
    auto set = [&](const char* name, AttrValue newValue, json logged) {
        if (!listed(ref->name, "settable", name)) return ActionResult::unsupported;
        SimAttr attr;
        attr.value = std::move(newValue);
        scenario_.elements[ref->name][name] = std::move(attr);
        log({{"kind", "element"},
             {"pid", ref->pid},
             {"element", ref->name},
             {"set", name},
             {"value", std::move(logged)}});
        return ActionResult::done;
    };
    switch (action) {
        case ElementAction::press:
            return run("AXPress");
        case ElementAction::showMenu:
            return run("AXShowMenu");
        case ElementAction::scrollTo:
            return run("AXScrollToVisible");
        case ElementAction::setValue:
            return set("AXValue", value, value);
        case ElementAction::focus: {
            ActionResult result = set("AXFocused", true, true);
            if (result == ActionResult::done) {
                if (SimApp* app = findApp(ref->pid)) app->focus = ref->name;
            }
            return result;
        }
    }
    return ActionResult::unsupported;
}

}  // namespace ch::platform::sim
