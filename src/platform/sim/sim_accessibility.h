#pragma once

// The simulated desktop's accessibility service and element actions, over the scenario's
// elements: reads cost the simulated time the scenario gives them, and actions go to the
// effect log.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/ax_attributes.h"
#include "platform/platform.h"

namespace ch::platform::sim {

class SimDesktop;
struct SimAttr;

class SimAccessibility final : public Accessibility, public ElementActions {
  public:
    // `desktop` holds the shared state (the scenario, the clock, the log) and outlives this.
    explicit SimAccessibility(SimDesktop& desktop);
    SimAccessibility(const SimAccessibility&) = delete;
    SimAccessibility& operator=(const SimAccessibility&) = delete;

    // Accessibility
    Element applicationElement(int pid) override;
    void setMessagingTimeout(const Element& element, float seconds) override;
    NodeRecord read(const Element& element, Fields fields) override;
    std::optional<Element> focusedElement(const Element& application) override;
    std::optional<HitOwner> hitTest(float x, float y) override;
    bool secureEventInputEnabled() override;
    bool offersAccessibility(const Element& application) override;
    bool showing(const Element& element) override;

    // ElementActions
    bool exists(const Element& element) override;
    bool actionable(const Element& element) override;
    ActionResult perform(const Element& element, ElementAction action,
                         const std::string& value) override;

    // One attribute of the element, by the name the scenario gives it, as a read on macOS
    // yields it: what `read` is made of.
    AttrValue attribute(const Element& element, const std::string& name);

  private:
    // The element's entry in the scenario when it holds `key` as a list that names `name`.
    bool listed(const std::string& element, std::string_view key, std::string_view name) const;
    bool gone(const std::string& element) const;
    std::string applicationElementName(int pid) const;
    AttrValue convert(const SimAttr& attr, int pid) const;
    // The timeout that bounds a read of that element: the one set on it, else the
    // process-wide one when the scenario models it.
    std::optional<double> timeoutFor(const std::string& elementName) const;

    SimDesktop& desktop_;
    std::unordered_map<std::string, double> timeoutsMs_;  // element name -> messaging timeout
};

}  // namespace ch::platform::sim
