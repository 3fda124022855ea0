#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"

namespace ch::platform::mac {

// The accessibility interface: elements are AXUIElement references, equal and hashed as
// Core Foundation says, and attribute values are translated into AttrValue on the spot.
class MacAccessibility final : public Accessibility {
  public:
    Element applicationElement(int pid) override;
    void setMessagingTimeout(const Element& element, float seconds) override;
    AttrValue attribute(const Element& element, const std::string& name) override;
    std::optional<Element> elementAtPosition(float x, float y) override;
    std::optional<int> elementPid(const Element& element) override;
    bool secureEventInputEnabled() override;

    // The AXUIElementRef an element of this backend holds (borrowed), or null for any other.
    static const void* axElementOf(const Element& element);
};

}  // namespace ch::platform::mac
