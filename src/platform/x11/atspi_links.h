#pragma once

// The ways to the applications on the accessibility bus: the bus itself, each application's
// direct connection, which process each application is, what toolkit it is built with, and
// the timeout its calls get.

#include <dbus/dbus.h>

#include <chrono>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/x11/atspi_bus.h"
#include "platform/x11/x11_connection.h"

namespace ch::platform::x11 {

class AtspiLinks {
  public:
    // `connection` is null when there is no display.
    explicit AtspiLinks(X11Connection* connection);
    ~AtspiLinks();
    AtspiLinks(const AtspiLinks&) = delete;
    AtspiLinks& operator=(const AtspiLinks&) = delete;

    // The accessibility bus, connected on first use; null when there is none or it broke.
    DBusConnection* bus();

    // The timeout of calls into the application of that bus name, in ms.
    int timeoutFor(const std::string& busName) const;
    // The timeout holds for every call into that application.
    void setTimeout(const std::string& busName, int timeoutMs);

    // The application's direct connection once it has one, else the accessibility bus.
    DBusConnection* connectionFor(const std::string& busName);
    // Gives up the application's direct connection after a call on it timed out.
    void dropDirectAfter(const CallBatch& batch, const std::string& busName);

    // The process of that bus name; none when the bus daemon cannot tell.
    std::optional<int> pidOfBus(const std::string& busName);
    // The root of the application of that process, from the registry; none when it has none.
    std::optional<BusObject> applicationOf(int pid);
    // After a call to an application met through the pid cache failed: the application that
    // the registry names for the same process now, when that is another one.
    std::optional<BusObject> replacedApplication(const BusObject& app);

    // What the application's toolkit is, asked once per application; the first contact also
    // wakes a browser whose accessibility waits for an assistive technology.
    struct Toolkit {
        // GTK 4 marks only its windows as showing and their descendants as visible, and
        // reports extents relative to the window.
        bool gtk4 = false;
        bool chromium = false;
    };
    const Toolkit& toolkitOf(const std::string& busName);
    // When a browser's accessibility was woken: its tree fills in over the next moments.
    std::optional<std::chrono::steady_clock::time_point> wokenAt(const std::string& busName) const;

  private:
    // A bus name that left the bus no longer stands for its process.
    static DBusHandlerResult busSignal(DBusConnection*, DBusMessage* message, void* watch);
    void nameLeft(const char* name);
    // Asks the application for its direct connection, without waiting.
    void askDirect(DBusConnection* bus, const std::string& busName);

    X11Connection* connection_;
    bool initTried_ = false;
    // libatspi's connection, which it keeps.
    DBusConnection* bus_ = nullptr;
    std::unordered_map<std::string, int> timeouts_;  // per application bus name, in ms
    std::unordered_map<std::string, int> pids_;      // unique bus names are never reused
    // Each process's application bus name as last found in the registry, kept while that
    // name stays on the bus: the registry is asked again only for processes not met yet.
    std::unordered_map<int, std::string> applications_;
    std::unordered_map<std::string, Toolkit> toolkits_;  // per application bus name
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> woken_;
    struct DirectLink {
        bool asking = false;
        PrivateConnection connection;  // closed when it breaks
        std::chrono::steady_clock::time_point retryAt;
    };
    std::unordered_map<std::string, DirectLink> direct_;  // per application bus name
    Lifeline<AtspiLinks> lifeline_{this};
    // The bus filter's own copy of the watch, removed with the filter.
    Lifeline<AtspiLinks>::Watch* filterWatch_ = nullptr;
};

}  // namespace ch::platform::x11
