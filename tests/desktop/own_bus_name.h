// The test programs' GTK application id, owned on the session bus as a unique GApplication
// owns it: the helper takes an application id as this process's only when the process owns
// that name. A name another process owns already is left to it (not queued for).
#pragma once

#include <gio/gio.h>

#include <cstdlib>
#include <string>

inline void ownBusName(const std::string& id) {
    if (id.empty() || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) return;
    // The connection stays open, and the name with it, while the process lives.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", id.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
}
