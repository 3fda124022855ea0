#pragma once

// The session's accessibility switch: org.a11y.Status IsEnabled, kept by the accessibility
// bus launcher on the session bus.

#include <dbus/dbus.h>

#include <optional>

#include "platform/x11/atspi_bus.h"

namespace ch::platform::x11 {

class AtspiSwitch {
  public:
    AtspiSwitch();
    ~AtspiSwitch();
    AtspiSwitch(const AtspiSwitch&) = delete;
    AtspiSwitch& operator=(const AtspiSwitch&) = delete;

    // The switch: read once, then kept up to date by its change signal; false when there is
    // no session bus or the launcher does not answer.
    bool enabled();
    // Switches accessibility on for the session.
    void requestEnable();

  private:
    // The session bus, connected (and watched) on first use; null when there is none.
    DBusConnection* session();
    static DBusHandlerResult signal(DBusConnection*, DBusMessage* message, void* watch);
    void changed(DBusMessage* message);

    PrivateConnection session_;
    bool sessionTried_ = false;
    std::optional<bool> enabled_;
    Lifeline<AtspiSwitch> lifeline_{this};
    // The filter's own copy of the watch, removed with the filter.
    Lifeline<AtspiSwitch>::Watch* filterWatch_ = nullptr;
};

}  // namespace ch::platform::x11
