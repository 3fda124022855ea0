#include "platform/x11/atspi_switch.h"

#include <atspi/atspi.h>

// After atspi.h, which brings the GLib and libdbus types it needs.
#include <atspi/atspi-gmain.h>

#include <cstdlib>
#include <cstring>

#include "platform/diagnostics.h"

namespace ch::platform::x11 {
namespace {

constexpr const char* kLauncher = "org.a11y.Bus";
constexpr const char* kLauncherPath = "/org/a11y/bus";
constexpr const char* kStatus = "org.a11y.Status";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// The launcher answers on its own, whatever the applications do.
constexpr int kLauncherTimeoutMs = 1000;

// A call on the launcher that must not start one where none runs.
Message launcherCall(const char* method) {
    Message m(dbus_message_new_method_call(kLauncher, kLauncherPath, kProperties, method));
    if (m) dbus_message_set_auto_start(m.get(), FALSE);
    return m;
}

}  // namespace

AtspiSwitch::AtspiSwitch() = default;

AtspiSwitch::~AtspiSwitch() {
    if (session_ && filterWatch_) {
        dbus_connection_remove_filter(session_.get(), &AtspiSwitch::signal, filterWatch_);
    }
}

DBusConnection* AtspiSwitch::session() {
    if (session_ || sessionTried_) return session_.get();
    sessionTried_ = true;
    // Without a named session bus libdbus would try to start one; there is nothing to ask then.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !address[0]) return nullptr;
    BusError error;
    PrivateConnection c(dbus_bus_get_private(DBUS_BUS_SESSION, error.get()));
    if (!c) {
        diag("accessibility: no session bus: %s", error.message());
        return nullptr;
    }
    // The helper outlives a session bus that goes away; the switch then reads as off.
    dbus_connection_set_exit_on_disconnect(c.get(), FALSE);
    // On the main loop, so that the change signals are read between requests.
    atspi_dbus_connection_setup_with_g_main(c.get(), nullptr);
    filterWatch_ = new Lifeline<AtspiSwitch>::Watch(lifeline_.watch());
    if (!dbus_connection_add_filter(c.get(), &AtspiSwitch::signal, filterWatch_, [](void* watch) {
            delete static_cast<Lifeline<AtspiSwitch>::Watch*>(watch);
        })) {
        delete filterWatch_;
        filterWatch_ = nullptr;
    }
    // Watched before the first read, so that no change can fall between the two: the rules
    // reach the bus daemon ahead of the read on the same connection.
    dbus_bus_add_match(c.get(),
                       "type='signal',sender='org.a11y.Bus',path='/org/a11y/bus',"
                       "interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
                       "arg0='org.a11y.Status'",
                       nullptr);
    dbus_bus_add_match(c.get(),
                       "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                       "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
                       "arg0='org.a11y.Bus'",
                       nullptr);
    session_ = std::move(c);
    return session_.get();
}

DBusHandlerResult AtspiSwitch::signal(DBusConnection*, DBusMessage* message, void* watch) {
    AtspiSwitch* self =
        Lifeline<AtspiSwitch>::lock(*static_cast<Lifeline<AtspiSwitch>::Watch*>(watch));
    if (self) self->changed(message);
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

void AtspiSwitch::changed(DBusMessage* message) {
    if (dbus_message_is_signal(message, "org.freedesktop.DBus", "NameOwnerChanged")) {
        const char* name = nullptr;
        if (dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID) &&
            std::strcmp(name, kLauncher) == 0) {
            // Another launcher keeps its own switch: read it afresh.
            enabled_.reset();
        }
        return;
    }
    if (!dbus_message_is_signal(message, kProperties, "PropertiesChanged") ||
        !dbus_message_has_path(message, kLauncherPath)) {
        return;
    }
    if (std::strcmp(dbus_message_get_signature(message), "sa{sv}as") != 0) {
        enabled_.reset();
        return;
    }
    DBusMessageIter args;
    dbus_message_iter_init(message, &args);
    const char* interface = nullptr;
    dbus_message_iter_get_basic(&args, &interface);
    if (!interface || std::strcmp(interface, kStatus) != 0) return;
    dbus_message_iter_next(&args);
    DBusMessageIter changes;
    dbus_message_iter_recurse(&args, &changes);
    while (dbus_message_iter_get_arg_type(&changes) == DBUS_TYPE_DICT_ENTRY) {
        DBusMessageIter entry, value;
        dbus_message_iter_recurse(&changes, &entry);
        const char* name = nullptr;
        dbus_message_iter_get_basic(&entry, &name);
        dbus_message_iter_next(&entry);
        dbus_message_iter_recurse(&entry, &value);
        if (name && std::strcmp(name, "IsEnabled") == 0 &&
            dbus_message_iter_get_arg_type(&value) == DBUS_TYPE_BOOLEAN) {
            dbus_bool_t on = FALSE;
            dbus_message_iter_get_basic(&value, &on);
            enabled_ = on != FALSE;
            diag("accessibility switched %s", *enabled_ ? "on" : "off");
            return;
        }
        dbus_message_iter_next(&changes);
    }
    dbus_message_iter_next(&args);
    DBusMessageIter invalidated;
    dbus_message_iter_recurse(&args, &invalidated);
    while (dbus_message_iter_get_arg_type(&invalidated) == DBUS_TYPE_STRING) {
        const char* name = nullptr;
        dbus_message_iter_get_basic(&invalidated, &name);
        if (name && std::strcmp(name, "IsEnabled") == 0) enabled_.reset();
        dbus_message_iter_next(&invalidated);
    }
}

bool AtspiSwitch::enabled() {
    if (enabled_) return *enabled_;
    DBusConnection* c = session();
    if (!c) return false;
    Message get = launcherCall("Get");
    const char* interface = kStatus;
    const char* property = "IsEnabled";
    if (get && !dbus_message_append_args(get.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING,
                                         &property, DBUS_TYPE_INVALID)) {
        get.reset();
    }
    CallBatch batch(c);
    batch.send(std::move(get), kLauncherTimeoutMs);
    batch.wait();
    // Kept until the launcher says it changed: a request asks no one.
    enabled_ = readVariantBool(batch.reply(0));
    if (!enabled_) {
        diag("accessibility: IsEnabled unreadable: %s", batch.refused(0) ? "refused" : "no answer");
    }
    return enabled_.value_or(false);
}

void AtspiSwitch::requestEnable() {
    DBusConnection* c = session();
    if (!c) return;
    enabled();  // the switch is watched from here on
    Message set = launcherCall("Set");
    bool built = false;
    if (set) {
        DBusMessageIter args, variant;
        const char* interface = kStatus;
        const char* property = "IsEnabled";
        const dbus_bool_t on = TRUE;
        dbus_message_iter_init_append(set.get(), &args);
        built = dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &interface) &&
                dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &property) &&
                dbus_message_iter_open_container(&args, DBUS_TYPE_VARIANT, "b", &variant) &&
                dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &on) &&
                dbus_message_iter_close_container(&args, &variant);
    }
    if (!built) set.reset();
    CallBatch batch(c);
    batch.send(std::move(set), kLauncherTimeoutMs);
    batch.wait();
    if (batch.reply(0)) {
        // The change signal may come after the next request; the launcher has it already.
        enabled_ = true;
    } else {
        diag("accessibility: IsEnabled could not be set: %s",
             batch.refused(0) ? "refused" : "no answer");
    }
}

}  // namespace ch::platform::x11
