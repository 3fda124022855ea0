#pragma once

#include <string>

#include "platform/platform.h"

namespace ch::platform::mac {

// Element actions through the accessibility interface: AXPress, AXShowMenu and
// AXScrollToVisible performed, AXFocused and AXValue set.
class MacElementActions final : public ElementActions {
  public:
    bool exists(const Element& element) override;
    bool actionable(const Element& element) override;
    ActionResult perform(const Element& element, ElementAction action,
                         const std::string& value) override;
};

}  // namespace ch::platform::mac
