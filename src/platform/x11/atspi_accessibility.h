#pragma once

#include "platform/platform.h"
#include "platform/x11/x11_connection.h"

namespace ch::platform::x11 {

// The accessibility interface over AT-SPI.
class AtspiAccessibility final : public Accessibility {
  public:
    // `connection` is null when there is no display.
    AtspiAccessibility(X11Connection* connection, MainLoop& loop);
    ~AtspiAccessibility() override;

    // True when the accessibility bus answers and accessibility is enabled.
    bool granted();
    // Switches accessibility on for the session (org.a11y.Status IsEnabled).
    void requestEnable();

    Element applicationElement(int pid) override;
    void setMessagingTimeout(const Element& element, float seconds) override;
    AttrValue attribute(const Element& element, const std::string& name) override;
    std::optional<Element> elementAtPosition(float x, float y) override;
    std::optional<int> elementPid(const Element& element) override;
    bool secureEventInputEnabled() override;

  private:
    X11Connection* connection_;
    MainLoop& loop_;
};

}  // namespace ch::platform::x11
