/*
 * Answers accessibility queries and actions from the scenario held by the simulated desktop
 * instead of a real system. An element handle carries just a name and a pid, and its attributes
 * are looked up by that name at every call, so a change made by an action shows in the next read.
 * Attribute reads and hit tests charge their delays to the desktop through `advance` and come back
 * empty when a timeout is exceeded; actions cost no time and are logged. The timeouts set here are
 * shared by all handles with the same name.
 */
#include "platform/sim/sim_accessibility.h"

#include <algorithm>
#include <limits>

#include "platform/ax_attributes.h"
#include "platform/sim/sim_desktop.h"

namespace ch::platform::sim {
namespace {

using nlohmann::json;

// Milliseconds; the last resort when neither the application element nor the scenario supplies a
// timeout.
constexpr double kDefaultMessagingTimeoutMs = 6000;

}  // namespace

SimAccessibility::SimAccessibility(SimDesktop& desktop) : desktop_(desktop) {}

// Without a root in the scenario the name is made from the pid, 42 giving "#app42". Timeouts and
// the focus check in `attribute` compare against this name, so every caller must obtain it here.
std::string SimAccessibility::applicationElementName(int pid) const {
    const SimApp* app = desktop_.findApp(pid);
    if (app && app->root) return *app->root;
    return "#app" + std::to_string(pid);
}

Element SimAccessibility::applicationElement(int pid) {
    return Element(std::make_shared<SimElementRef>(applicationElementName(pid), pid));
}

// Kept under the element's name, in milliseconds: 1.5 seconds is stored as 1500. An element that
// is not a SimElementRef is ignored.
void SimAccessibility::setMessagingTimeout(const Element& element, float seconds) {
    if (const auto* ref = element.as<SimElementRef>()) {
        timeoutsMs_[ref->name] = static_cast<double>(seconds) * 1000.0;
    }
}

// Elements named by an attribute inherit the pid of the element that was read. A single-element
// attribute must hold at least one name, since the first is taken unchecked.
AttrValue SimAccessibility::convert(const SimAttr& attr, int pid) const {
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

// The element's own timeout wins over the process-wide one; empty means that neither was set.
std::optional<double> SimAccessibility::timeoutFor(const std::string& elementName) const {
    auto it = timeoutsMs_.find(elementName);
    if (it != timeoutsMs_.end()) return it->second;
    return desktop_.scenario_.processTimeoutMs;
}

// The order of the checks matters: an unresponsive application times out before its focus or
// attributes are considered, and the focus is answered before the scenario's entries.
AttrValue SimAccessibility::attribute(const Element& element, const std::string& name) {
    const auto* ref = element.as<SimElementRef>();
    if (!ref) return {};
    const SimApp* app = desktop_.findApp(ref->pid);
    const std::string appElement = applicationElementName(ref->pid);
    if (app && app->unresponsive) {
        if (desktop_.scenario_.processTimeoutMs) {
            // As on macOS: each element waits for its own timeout, else the process-wide one.
            desktop_.advance(*timeoutFor(ref->name));
            return {};
        }
        // With no process-wide timeout, the application element's timeout governs all its
        // elements; one set on the element being read is not consulted.
        auto it = timeoutsMs_.find(appElement);
        desktop_.advance(it != timeoutsMs_.end() ? it->second : kDefaultMessagingTimeoutMs);
        return {};
    }
    // The focus recorded for the application, which `perform` updates, takes precedence over an
    // AXFocusedUIElement entry in the scenario.
    if (app && app->focus && ref->name == appElement && name == "AXFocusedUIElement") {
        return Element(std::make_shared<SimElementRef>(*app->focus, ref->pid));
    }
    auto attrs = desktop_.scenario_.elements.find(ref->name);
    if (attrs == desktop_.scenario_.elements.end()) return {};
    // These three names share the attribute map but steer the simulation, so they must not be
    // readable as attributes. A gone element answers nothing.
    if (name == "actions" || name == "settable" || name == "gone" || gone(ref->name)) return {};
    auto attr = attrs->second.find(name);
    if (attr == attrs->second.end()) return {};
    if (attr->second.delayMs > 0) {
        const std::optional<double> timeout = timeoutFor(ref->name);
        // A delay of 300 against a timeout of 250 costs 250 and yields nothing; a delay equal to
        // the timeout still answers. With no timeout the full delay is spent.
        if (timeout && attr->second.delayMs > *timeout) {
            desktop_.advance(*timeout);
            return {};
        }
        desktop_.advance(attr->second.delayMs);
    }
    return convert(attr->second, ref->pid);
}

// Each attribute fetched goes through `attribute` separately, so delays and timeouts add up over
// the record.
NodeRecord SimAccessibility::read(const Element& element, Fields fields) {
    return readByAttribute(fields, [&](const char* name) { return attribute(element, name); });
}

std::optional<Element> SimAccessibility::focusedElement(const Element& application) {
    return elementIn(attribute(application, "AXFocusedUIElement"));
}

std::optional<HitOwner> SimAccessibility::hitTest(float x, float y) {
    const SimWindow* w = desktop_.windowAt({x, y});
    if (!w) return std::nullopt;
    // The system asks the application under the point, which may be slow or hung.
    const SimApp* app = desktop_.findApp(w->pid);
    // Infinity exceeds any finite timeout, which forces the timeout branch below. Without a
    // process-wide timeout, an unresponsive owner costs just the window's own delay.
    const double cost = app && app->unresponsive && desktop_.scenario_.processTimeoutMs
                            ? std::numeric_limits<double>::infinity()
                            : w->hitTestDelayMs;
    if (cost > 0) {
        // Timeouts set on single elements play no part in a hit test.
        const double timeout =
            desktop_.scenario_.processTimeoutMs.value_or(kDefaultMessagingTimeoutMs);
        if (cost > timeout) {
            desktop_.advance(timeout);
            return std::nullopt;
        }
        desktop_.advance(cost);
    }
    // A window whose owner is not known belongs to no process the helper could name.
    HitOwner owner;
    if (w->ownerKnown) owner.pid = w->pid;
    return owner;
}

// False for an unknown element, a missing key or a value that is not an array; array items that
// are not strings are skipped.
bool SimAccessibility::listed(const std::string& element, std::string_view key,
                              std::string_view name) const {
    auto attrs = desktop_.scenario_.elements.find(element);
    if (attrs == desktop_.scenario_.elements.end()) return false;
    auto list = attrs->second.find(key);
    if (list == attrs->second.end()) return false;
    const AttrArray* items = list->second.value.array();
    if (!items) return false;
    return std::any_of(items->begin(), items->end(), [name](const AttrValue& item) {
        const std::string* s = item.string();
        return s && *s == name;
    });
}

// An element is gone only by an explicit true flag. A name without a scenario entry, such as a
// generated application name, therefore counts as existing.
bool SimAccessibility::gone(const std::string& element) const {
    auto attrs = desktop_.scenario_.elements.find(element);
    if (attrs == desktop_.scenario_.elements.end()) return false;
    auto flag = attrs->second.find("gone");
    if (flag == attrs->second.end()) return false;
    const bool* b = flag->second.value.boolean();
    return b && *b;
}

bool SimAccessibility::exists(const Element& element) {
    const auto* ref = element.as<SimElementRef>();
    return ref && !gone(ref->name);
}

// Pressing, setting the value or taking the focus qualifies; an element that offers only
// AXShowMenu or AXScrollToVisible does not, although `perform` can run those.
bool SimAccessibility::actionable(const Element& element) {
    const auto* ref = element.as<SimElementRef>();
    if (!ref || gone(ref->name)) return false;
    return listed(ref->name, "actions", "AXPress") || listed(ref->name, "settable", "AXValue") ||
           listed(ref->name, "settable", "AXFocused");
}

ActionResult SimAccessibility::perform(const Element& element, ElementAction action,
                                       const std::string& value) {
    const auto* ref = element.as<SimElementRef>();
    if (!ref || gone(ref->name)) return ActionResult::gone;
    auto run = [&](const char* name) {
        if (!listed(ref->name, "actions", name)) return ActionResult::unsupported;
        desktop_.log(
            {{"kind", "element"}, {"pid", ref->pid}, {"element", ref->name}, {"action", name}});
        return ActionResult::done;
    };
    auto set = [&](const char* name, AttrValue newValue, json logged) {
        if (!listed(ref->name, "settable", name)) return ActionResult::unsupported;
        SimAttr attr;
        attr.value = std::move(newValue);
        // Replaces the whole entry, so a delay the scenario gave this attribute is not carried
        // over to later reads.
        desktop_.scenario_.elements[ref->name][name] = std::move(attr);
        desktop_.log({{"kind", "element"},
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
                // Recorded only after success, so that the application's AXFocusedUIElement then
                // names this element.
                if (SimApp* app = desktop_.findApp(ref->pid)) app->focus = ref->name;
            }
            return result;
        }
    }
    return ActionResult::unsupported;
}

bool SimAccessibility::secureEventInputEnabled() {
    return desktop_.scenario_.secureInput;
}

bool SimAccessibility::offersAccessibility(const Element&) {
    // Every simulated application joined the accessibility service.
    return true;
}

bool SimAccessibility::showing(const Element&) {
    // The scenario says nothing of what is shown: every element is.
    return true;
}

}  // namespace ch::platform::sim
