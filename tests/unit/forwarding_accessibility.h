#pragma once

// An accessibility service that passes every call to another one: a test double derives from
// it and changes only what its test is about.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace ch::testing {

class ForwardingAccessibility : public platform::Accessibility {
  public:
    explicit ForwardingAccessibility(platform::Accessibility& inner) : inner_(inner) {}
    platform::Element applicationElement(int pid) override {
        return inner_.applicationElement(pid);
    }
    void setMessagingTimeout(const platform::Element& e, float s) override {
        inner_.setMessagingTimeout(e, s);
    }
    platform::NodeRecord read(const platform::Element& e, platform::Fields fields) override {
        return inner_.read(e, fields);
    }
    std::optional<platform::Element> focusedElement(const platform::Element& app) override {
        return inner_.focusedElement(app);
    }
    std::optional<platform::HitOwner> hitTest(float x, float y) override {
        return inner_.hitTest(x, y);
    }
    bool secureEventInputEnabled() override { return inner_.secureEventInputEnabled(); }
    bool offersAccessibility(const platform::Element& application) override {
        return inner_.offersAccessibility(application);
    }
    bool showing(const platform::Element& e) override { return inner_.showing(e); }

  protected:
    platform::Accessibility& inner_;
};

}  // namespace ch::testing
