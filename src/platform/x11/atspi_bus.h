#pragma once

// Method calls on the accessibility bus, sent together and awaited together. libatspi's own
// calls block on one reply at a time; a node of the tree needs half a dozen reads, so the
// backend sends them all at once and pays about one round trip per batch instead of one per
// read.

#include <dbus/dbus.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/lifeline.h"

namespace ch::platform::x11 {

// An object on the accessibility bus: its application's unique bus name and its path.
struct BusObject {
    std::string bus;
    std::string path;
    bool operator==(const BusObject&) const = default;
};

struct BusObjectHash {
    std::size_t operator()(const BusObject& o) const;
};

struct MessageUnref {
    void operator()(DBusMessage* m) const {
        if (m) dbus_message_unref(m);
    }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// A private connection (an application's direct link, the session bus): closed before its
// last reference goes, as libdbus requires of private connections.
struct ConnectionClose {
    void operator()(DBusConnection* c) const {
        if (!c) return;
        dbus_connection_close(c);
        dbus_connection_unref(c);
    }
};
using PrivateConnection = std::unique_ptr<DBusConnection, ConnectionClose>;

// A call awaiting its reply; given up when it goes unanswered.
struct PendingCallRelease {
    void operator()(DBusPendingCall* p) const {
        if (!p) return;
        dbus_pending_call_cancel(p);
        dbus_pending_call_unref(p);
    }
};
using PendingCall = std::unique_ptr<DBusPendingCall, PendingCallRelease>;

// An error libdbus may fill in, freed with it.
class BusError {
  public:
    BusError() { dbus_error_init(&error_); }
    ~BusError() { dbus_error_free(&error_); }
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    DBusError* get() { return &error_; }
    const char* message() const { return error_.message ? error_.message : "?"; }

  private:
    DBusError error_;
};

// The names AT-SPI and the bus daemon answer to.
namespace atspi {
inline constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
inline constexpr const char* kAction = "org.a11y.atspi.Action";
inline constexpr const char* kApplication = "org.a11y.atspi.Application";
inline constexpr const char* kCache = "org.a11y.atspi.Cache";
inline constexpr const char* kCachePath = "/org/a11y/atspi/cache";
inline constexpr const char* kCollection = "org.a11y.atspi.Collection";
inline constexpr const char* kComponent = "org.a11y.atspi.Component";
inline constexpr const char* kEditableText = "org.a11y.atspi.EditableText";
inline constexpr const char* kRegistry = "org.a11y.atspi.Registry";
inline constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
inline constexpr const char* kText = "org.a11y.atspi.Text";
inline constexpr const char* kValue = "org.a11y.atspi.Value";
inline constexpr const char* kBusDaemon = "org.freedesktop.DBus";
inline constexpr const char* kBusDaemonPath = "/org/freedesktop/DBus";
}  // namespace atspi

// A method call on the object, or null when libdbus cannot make one (bad name or path).
Message methodCall(const BusObject& object, const char* interface, const char* method);
// org.freedesktop.DBus.Properties.Get of one property.
Message propertyGet(const BusObject& object, const char* interface, const char* property);

class CallBatch {
  public:
    explicit CallBatch(DBusConnection* bus) : bus_(bus) {}
    CallBatch(const CallBatch&) = delete;
    CallBatch& operator=(const CallBatch&) = delete;

    // Queues the call with its own timeout, on `via` when given (an application's direct
    // connection) or else on the batch's bus; its index for `reply`. A call that cannot be
    // sent simply has no reply.
    std::size_t send(Message call, int timeoutMs, DBusConnection* via = nullptr);
    // Waits until every call is answered or has timed out.
    void wait();
    // The successful reply of that call; null for an error reply, a timeout or no call.
    DBusMessage* reply(std::size_t index) const;
    // True when that call was refused with an error reply (an application that answers but
    // does not know the method), as opposed to answered, timed out or never sent.
    bool refused(std::size_t index) const;
    std::size_t size() const { return pending_.size(); }
    // True when a call on that connection timed out (or the connection broke).
    bool timedOutOn(DBusConnection* connection) const;

  private:
    DBusConnection* bus_;
    std::vector<DBusConnection*> via_;       // per call
    std::vector<DBusConnection*> timedOut_;  // connections on which a call timed out
    std::vector<PendingCall> pending_;
    std::vector<Message> replies_;
    std::vector<bool> refused_;
};

// Reply readers: none when there is no reply or it has another signature.
std::optional<uint32_t> readUint32(DBusMessage* reply);
// A state set: the two 32-bit words of "au" as one 64-bit set.
std::optional<uint64_t> readStateSet(DBusMessage* reply);
std::optional<std::string> readString(DBusMessage* reply);
std::optional<std::vector<std::string>> readStrings(DBusMessage* reply);
// A property reply (a variant) holding a string or a double.
std::optional<std::string> readVariantString(DBusMessage* reply);
std::optional<double> readVariantDouble(DBusMessage* reply);
std::optional<int32_t> readVariantInt32(DBusMessage* reply);
std::optional<bool> readVariantBool(DBusMessage* reply);
// "(iiii)": x, y, width, height.
std::optional<std::array<int32_t, 4>> readExtents(DBusMessage* reply);
// "(so)", with the null object read as none.
std::optional<BusObject> readObject(DBusMessage* reply);
// "a(so)"; null objects are left out.
std::optional<std::vector<BusObject>> readObjects(DBusMessage* reply);

// One object of an application's accessibility cache (org.a11y.atspi.Cache GetItems), as the
// application describes it at the moment it answers.
struct CacheItem {
    BusObject object;
    std::optional<BusObject> parent;
    int32_t indexInParent = -1;  // -1 when the application does not say
    int32_t childCount = -1;     // -1 when the application does not say (its children unlisted)
    // The older form of the answer lists the children themselves.
    std::optional<std::vector<BusObject>> children;
    std::vector<std::string> interfaces;
    std::string name;
    uint32_t role = 0;
    uint64_t states = 0;
};

// The answer to GetItems in either form: "a((so)(so)(so)iiassusau)" (parent, index in the
// parent and child count) or the older "a((so)(so)(so)a(so)assusau)" (the children listed).
std::optional<std::vector<CacheItem>> readCacheItems(DBusMessage* reply);

// The child lists that the items give completely, in order. An older item lists its children
// itself. Otherwise an object's list is complete when it gives its child count and, among the
// items naming it as parent, each index from 0 to count - 1 belongs to exactly one and no
// index lies beyond; an object whose children the application leaves out of its cache (say,
// one that manages its descendants) has no list here and must be asked for its children.
std::unordered_map<BusObject, std::vector<BusObject>, BusObjectHash> completeChildLists(
    const std::vector<CacheItem>& items);

}  // namespace ch::platform::x11
