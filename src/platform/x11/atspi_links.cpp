#include "platform/x11/atspi_links.h"

#include <atspi/atspi.h>

// After atspi.h, which brings the GLib and libdbus types it needs.
#include <atspi/atspi-gmain.h>

#include <cstdlib>

#include "platform/diagnostics.h"

namespace ch::platform::x11 {
namespace {

using namespace atspi;

// Calls to an application whose element was given no messaging timeout.
constexpr int kDefaultTimeoutMs = 1000;
// The registry and the bus daemon answer on their own, whatever the applications do.
constexpr int kBusTimeoutMs = 1000;
// How long an application's direct connection is not asked for again after it failed.
constexpr auto kDirectRetry = std::chrono::seconds(5);

Message pidCall(const std::string& busName) {
    Message m = methodCall({kBusDaemon, kBusDaemonPath}, kBusDaemon, "GetConnectionUnixProcessID");
    const char* name = busName.c_str();
    if (m && !dbus_message_append_args(m.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) {
        m.reset();
    }
    return m;
}

}  // namespace

AtspiLinks::AtspiLinks(X11Connection* connection) : connection_(connection) {}

AtspiLinks::~AtspiLinks() {
    if (bus_ && filterWatch_)
        dbus_connection_remove_filter(bus_, &AtspiLinks::busSignal, filterWatch_);
}

DBusConnection* AtspiLinks::bus() {
    if (bus_) return dbus_connection_get_is_connected(bus_) ? bus_ : nullptr;
    if (initTried_) return nullptr;
    initTried_ = true;
    // NOTE: libatspi finds the bus through the display's AT_SPI_BUS property or the session
    // bus; with neither, libdbus would try to autolaunch a session bus. Ask only when there
    // is a display and a named session bus.
    const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!connection_ || !session || !session[0]) return nullptr;
    // NOTE: libatspi gives an application it has just met 15 s per call; the helper wants
    // its own timeouts from the first call on.
    atspi_set_timeout(kDefaultTimeoutMs, 0);
    // atspi_init attaches the accessibility bus to GLib's default main context, which is
    // the helper's main loop. The cached mode stays on: the uncached one deadlocks libdbus.
    const int status = atspi_init();
    if (status > 1) {
        diag("accessibility: no accessibility bus (atspi_init %d)", status);
        return nullptr;
    }
    bus_ = atspi_get_a11y_bus();
    if (!bus_) {
        diag("accessibility: no accessibility bus");
        return nullptr;
    }
    // Not waited for (no error argument): the helper's own cache is checked on use as well.
    dbus_bus_add_match(bus_,
                       "type='signal',sender='org.freedesktop.DBus',"
                       "interface='org.freedesktop.DBus',member='NameOwnerChanged'",
                       nullptr);
    filterWatch_ = new Lifeline<AtspiLinks>::Watch(lifeline_.watch());
    if (!dbus_connection_add_filter(bus_, &AtspiLinks::busSignal, filterWatch_, [](void* watch) {
            delete static_cast<Lifeline<AtspiLinks>::Watch*>(watch);
        })) {
        delete filterWatch_;
        filterWatch_ = nullptr;
    }
    return bus_;
}

DBusHandlerResult AtspiLinks::busSignal(DBusConnection*, DBusMessage* message, void* watch) {
    const char *name = nullptr, *before = nullptr, *after = nullptr;
    if (dbus_message_is_signal(message, kBusDaemon, "NameOwnerChanged") &&
        dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &before,
                              DBUS_TYPE_STRING, &after, DBUS_TYPE_INVALID) &&
        name[0] == ':' && after[0] == '\0') {
        if (AtspiLinks* self =
                Lifeline<AtspiLinks>::lock(*static_cast<Lifeline<AtspiLinks>::Watch*>(watch))) {
            self->nameLeft(name);
        }
    }
    // Others (libatspi) watch the same signal.
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

void AtspiLinks::nameLeft(const char* name) {
    std::erase_if(applications_, [name](const auto& entry) { return entry.second == name; });
    pids_.erase(name);
}

int AtspiLinks::timeoutFor(const std::string& busName) const {
    auto it = timeouts_.find(busName);
    return it == timeouts_.end() ? kDefaultTimeoutMs : it->second;
}

void AtspiLinks::setTimeout(const std::string& busName, int timeoutMs) {
    timeouts_[busName] = timeoutMs;
}

DBusConnection* AtspiLinks::connectionFor(const std::string& busName) {
    DBusConnection* b = bus();
    if (!b) return nullptr;
    DirectLink& link = direct_[busName];
    if (DBusConnection* c = link.connection.get()) {
        // NOTE: libdbus flushes a connection before every blocking wait, without a timeout;
        // a connection still authenticating with an application that stopped would never
        // flush. Until it is authenticated the bus serves.
        if (dbus_connection_get_is_connected(c)) {
            return dbus_connection_get_is_authenticated(c) ? c : b;
        }
        link.connection.reset();
    }
    if (link.asking || std::chrono::steady_clock::now() < link.retryAt) return b;
    link.asking = true;
    askDirect(b, busName);
    return b;
}

void AtspiLinks::askDirect(DBusConnection* bus, const std::string& busName) {
    // Applications offer a direct connection that spares every call the trip through the bus
    // daemon. Asked without waiting, as libatspi does: an application that does not answer
    // must not cost a timeout here, and the bus serves until the answer comes.
    Message m = methodCall({busName, kRootPath}, kApplication, "GetApplicationBusAddress");
    DBusPendingCall* sent = nullptr;
    if (!m || !dbus_connection_send_with_reply(bus, m.get(), &sent, kBusTimeoutMs) || !sent) {
        return;
    }
    PendingCall pending(sent);
    struct Ask {
        Lifeline<AtspiLinks>::Watch links;
        std::string bus;
    };
    const bool set = dbus_pending_call_set_notify(
        pending.get(),
        [](DBusPendingCall* p, void* data) {
            auto* ask = static_cast<Ask*>(data);
            Message reply(dbus_pending_call_steal_reply(p));
            AtspiLinks* self = Lifeline<AtspiLinks>::lock(ask->links);
            if (!self) return;
            std::optional<std::string> address;
            if (reply && dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_ERROR) {
                address = readString(reply.get());
            }
            DirectLink& direct = self->direct_[ask->bus];
            direct.asking = false;
            direct.retryAt = std::chrono::steady_clock::now() + kDirectRetry;
            if (!address || address->empty()) return;
            BusError error;
            PrivateConnection c(dbus_connection_open_private(address->c_str(), error.get()));
            if (!c) {
                diag("accessibility: no direct connection to %s: %s", ask->bus.c_str(),
                     error.message());
                return;
            }
            // On the main loop, so the application's event signals are read and dropped
            // instead of piling up.
            atspi_dbus_connection_setup_with_g_main(c.get(), nullptr);
            direct.connection = std::move(c);
        },
        new Ask{lifeline_.watch(), busName}, [](void* data) { delete static_cast<Ask*>(data); });
    // Not cancelled once its notification is set: the connection keeps the call until it is
    // answered or times out.
    if (set) dbus_pending_call_unref(pending.release());
}

void AtspiLinks::dropDirectAfter(const CallBatch& batch, const std::string& busName) {
    auto it = direct_.find(busName);
    if (it == direct_.end() || !it->second.connection) return;
    if (!batch.timedOutOn(it->second.connection.get())) return;
    // An application that stopped reading would in time fill the socket, and libdbus's
    // flush before each wait would then block for good; the bus daemon queues instead.
    diag("accessibility: %s stopped answering; calls go through the bus", busName.c_str());
    it->second.connection.reset();
    it->second.retryAt = std::chrono::steady_clock::now() + kDirectRetry;
}

std::optional<int> AtspiLinks::pidOfBus(const std::string& busName) {
    if (auto it = pids_.find(busName); it != pids_.end()) return it->second;
    DBusConnection* b = bus();
    if (!b) return std::nullopt;
    CallBatch batch(b);
    batch.send(pidCall(busName), kBusTimeoutMs);
    batch.wait();
    auto pid = readUint32(batch.reply(0));
    if (!pid) return std::nullopt;
    pids_[busName] = static_cast<int>(*pid);
    return static_cast<int>(*pid);
}

std::optional<BusObject> AtspiLinks::applicationOf(int pid) {
    DBusConnection* b = bus();
    if (!b) return std::nullopt;
    if (auto it = applications_.find(pid); it != applications_.end()) {
        return BusObject{it->second, kRootPath};
    }
    CallBatch list(b);
    list.send(methodCall({kRegistry, kRootPath}, kAccessible, "GetChildren"), kBusTimeoutMs);
    list.wait();
    auto apps = readObjects(list.reply(0));
    if (!apps) return std::nullopt;
    // Process ids of applications not met before, asked of the bus daemon in one batch.
    CallBatch pids(b);
    std::vector<std::pair<std::size_t, const BusObject*>> asked;
    for (const BusObject& app : *apps) {
        if (pids_.count(app.bus)) continue;
        asked.emplace_back(pids.send(pidCall(app.bus), kBusTimeoutMs), &app);
    }
    pids.wait();
    for (const auto& [index, app] : asked) {
        if (auto p = readUint32(pids.reply(index))) pids_[app->bus] = static_cast<int>(*p);
    }
    for (const BusObject& app : *apps) {
        auto it = pids_.find(app.bus);
        if (it != pids_.end() && it->second == pid) {
            applications_[pid] = app.bus;
            toolkitOf(app.bus);
            return BusObject{app.bus, kRootPath};
        }
    }
    return std::nullopt;
}

std::optional<BusObject> AtspiLinks::replacedApplication(const BusObject& app) {
    auto pid = pids_.find(app.bus);
    if (pid == pids_.end()) return std::nullopt;
    auto cached = applications_.find(pid->second);
    if (cached == applications_.end() || cached->second != app.bus) return std::nullopt;
    applications_.erase(cached);
    auto found = applicationOf(pid->second);
    if (!found || found->bus == app.bus) return std::nullopt;
    diag("accessibility: process %d is now %s", pid->second, found->bus.c_str());
    return found;
}

const AtspiLinks::Toolkit& AtspiLinks::toolkitOf(const std::string& busName) {
    if (auto it = toolkits_.find(busName); it != toolkits_.end()) return it->second;
    Toolkit& t = toolkits_[busName];
    DBusConnection* b = bus();
    if (!b) return t;
    const BusObject root{busName, kRootPath};
    const int timeout = timeoutFor(busName);
    DBusConnection* via = connectionFor(busName);
    CallBatch batch(b);
    const std::size_t name =
        batch.send(propertyGet(root, kApplication, "ToolkitName"), timeout, via);
    const std::size_t version =
        batch.send(propertyGet(root, kApplication, "Version"), timeout, via);
    // NOTE: Chromium switches its accessibility on for the whole browser once a client asks
    // for an element's attributes or relations, which screen readers do and few others; it
    // watches nothing else. Asked of every application met: an answer costs nothing.
    batch.send(methodCall(root, kAccessible, "GetAttributes"), timeout, via);
    batch.wait();
    dropDirectAfter(batch, busName);
    const std::optional<std::string> toolkit = readVariantString(batch.reply(name));
    const std::optional<std::string> release = readVariantString(batch.reply(version));
    t.gtk4 = toolkit == "GTK" && release && release->starts_with("4.");
    t.chromium = toolkit == "Chromium";
    if (t.chromium) woken_[busName] = std::chrono::steady_clock::now();
    diag("accessibility: %s is %s %s", busName.c_str(), toolkit ? toolkit->c_str() : "?",
         release ? release->c_str() : "?");
    return t;
}

std::optional<std::chrono::steady_clock::time_point> AtspiLinks::wokenAt(
    const std::string& busName) const {
    auto it = woken_.find(busName);
    if (it == woken_.end()) return std::nullopt;
    return it->second;
}

}  // namespace ch::platform::x11
