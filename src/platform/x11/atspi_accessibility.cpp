#include "platform/x11/atspi_accessibility.h"

#include <atspi/atspi.h>
#include <gio/gio.h>
#include <unistd.h>

// After atspi.h, which brings the GLib and libdbus types it needs.
#include <atspi/atspi-gmain.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unordered_set>

#include "common/grapheme.h"
#include "platform/diagnostics.h"
#include "platform/x11/atspi_roles.h"
#include "platform/x11/x11_focus.h"
#include "platform/x11/x11_grab.h"
#include "platform/x11/x11_windows.h"

namespace ch::platform::x11 {
namespace {

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kComponent = "org.a11y.atspi.Component";
constexpr const char* kText = "org.a11y.atspi.Text";
constexpr const char* kValue = "org.a11y.atspi.Value";
constexpr const char* kCollection = "org.a11y.atspi.Collection";
constexpr const char* kApplication = "org.a11y.atspi.Application";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr const char* kCache = "org.a11y.atspi.Cache";
constexpr const char* kCachePath = "/org/a11y/atspi/cache";

// Calls to an application whose element was given no messaging timeout.
constexpr int kDefaultTimeoutMs = 1000;
// The registry and the bus daemon answer on their own, whatever the applications do.
constexpr int kBusTimeoutMs = 1000;
// Children read ahead in one batch when a child list is read: the walk asks for them next.
constexpr std::size_t kReadAhead = 48;
// Text read of a text element: enough for the longest value anyone shows (4000
// user-perceived characters) unless they average more than eight code points each.
constexpr int kTextChunk = 32000;
// Extents beyond this are an application's placeholder, not a place on any screen.
constexpr int32_t kAbsurdCoordinate = 1 << 20;
// Elements looked at for the focus in an application without the Collection interface.
constexpr std::size_t kFocusSearchLimit = 2000;
// How long an application's direct connection is not asked for again after it failed.
constexpr auto kDirectRetry = std::chrono::seconds(5);
// How long after its accessibility was woken a browser may still be building its tree, and
// how long the focus is looked for meanwhile.
constexpr auto kWakingTime = std::chrono::seconds(3);
constexpr auto kFocusWait = std::chrono::milliseconds(1500);
// NOTE: GTK 3 reports a newly focused widget as focused only from an idle callback after the
// focus moved, so a request that comes right after a click can find no focused element; the
// application is asked again for this long while it finds none.
constexpr auto kFocusSettle = std::chrono::milliseconds(250);
constexpr auto kFocusRetry = std::chrono::milliseconds(20);
// A batch slower than this is worth a diagnostic line.
constexpr auto kSlowBatch = std::chrono::milliseconds(100);

bool hasState(uint64_t states, AtspiStateType s) {
    return (states >> static_cast<unsigned>(s)) & 1u;
}

bool hasInterface(const AtspiAccessibility::Record& r, const char* name) {
    if (!r.interfaces) return false;
    return std::find(r.interfaces->begin(), r.interfaces->end(), name) != r.interfaces->end();
}

std::string keyOf(const BusObject& o) {
    std::string k = o.bus;
    k += '\n';
    k += o.path;
    return k;
}

// An AT-SPI accessible: the same element wherever it is met, by bus name and path.
class AtspiElement final : public ElementRef {
  public:
    explicit AtspiElement(BusObject object) : object_(std::move(object)) {}
    const BusObject& object() const { return object_; }
    bool equals(const ElementRef& other) const override {
        auto* o = dynamic_cast<const AtspiElement*>(&other);
        return o && o->object_ == object_;
    }
    std::size_t hash() const override {
        std::size_t h = std::hash<std::string>()(object_.bus);
        return h ^ (std::hash<std::string>()(object_.path) + 0x9e3779b97f4a7c15ull + (h << 6) +
                    (h >> 2));
    }

  private:
    BusObject object_;
};

// An application with no accessibility (or the helper itself): every read on it is empty,
// and it belongs to its process.
class EmptyElement final : public ElementRef {
  public:
    explicit EmptyElement(int pid) : pid_(pid) {}
    int pid() const { return pid_; }
    bool equals(const ElementRef& other) const override {
        auto* o = dynamic_cast<const EmptyElement*>(&other);
        return o && o->pid_ == pid_;
    }
    std::size_t hash() const override { return std::hash<int>()(pid_); }

  private:
    int pid_;
};

}  // namespace

std::optional<BusObject> AtspiAccessibility::objectOf(const Element& element) {
    if (const auto* e = element.as<AtspiElement>()) return e->object();
    return std::nullopt;
}

namespace {

Element elementOf(const BusObject& o) {
    return Element(std::make_shared<AtspiElement>(o));
}

// A GetMatches rule that selects the elements in the focused state: "(aiia{ss}iaiiasib)".
bool appendFocusRule(DBusMessage* m) {
    DBusMessageIter args, rule, array;
    dbus_message_iter_init_append(m, &args);
    if (!dbus_message_iter_open_container(&args, DBUS_TYPE_STRUCT, nullptr, &rule)) return false;
    dbus_int32_t states[2] = {0, 0};
    states[ATSPI_STATE_FOCUSED / 32] |= dbus_int32_t(1) << (ATSPI_STATE_FOCUSED % 32);
    const dbus_int32_t* statesPtr = states;
    const dbus_int32_t matchAll = ATSPI_Collection_MATCH_ALL;
    dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, "i", &array);
    dbus_message_iter_append_fixed_array(&array, DBUS_TYPE_INT32, &statesPtr, 2);
    dbus_message_iter_close_container(&rule, &array);
    dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, &matchAll);
    dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, "{ss}", &array);
    dbus_message_iter_close_container(&rule, &array);
    dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, &matchAll);
    dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, "i", &array);
    dbus_message_iter_close_container(&rule, &array);
    dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, &matchAll);
    dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, "s", &array);
    dbus_message_iter_close_container(&rule, &array);
    dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, &matchAll);
    const dbus_bool_t invert = FALSE;
    dbus_message_iter_append_basic(&rule, DBUS_TYPE_BOOLEAN, &invert);
    if (!dbus_message_iter_close_container(&args, &rule)) return false;
    const dbus_uint32_t sortBy = ATSPI_Collection_SORT_ORDER_CANONICAL;
    const dbus_int32_t count = 1;
    const dbus_bool_t traverse = TRUE;
    return dbus_message_append_args(m, DBUS_TYPE_UINT32, &sortBy, DBUS_TYPE_INT32, &count,
                                    DBUS_TYPE_BOOLEAN, &traverse, DBUS_TYPE_INVALID);
}

// ---- org.a11y.Status on the session bus ----------------------------------------------------

GDBusConnection* sessionBus() {
    // Without a named session bus GIO would try to start one; there is nothing to ask then.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !address[0]) return nullptr;
    GError* error = nullptr;
    GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!c) {
        diag("accessibility: no session bus: %s", error ? error->message : "?");
        g_clear_error(&error);
    }
    return c;
}

std::optional<bool> readIsEnabled(GDBusConnection* c) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        c, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusTimeoutMs, nullptr, &error);
    if (!reply) {
        diag("accessibility: IsEnabled unreadable: %s", error ? error->message : "?");
        g_clear_error(&error);
        return std::nullopt;
    }
    GVariant* inner = nullptr;
    g_variant_get(reply, "(v)", &inner);
    std::optional<bool> enabled;
    if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN)) {
        enabled = g_variant_get_boolean(inner);
    }
    if (inner) g_variant_unref(inner);
    g_variant_unref(reply);
    return enabled;
}

}  // namespace

AtspiAccessibility::AtspiAccessibility(X11Connection* connection, MainLoop& loop)
    : connection_(connection), loop_(loop) {
    const char* cache = std::getenv("COMPUTER_HELPER_ACCESSIBILITY_CACHE");
    useCache_ = !(cache && std::strcmp(cache, "0") == 0);
}

AtspiAccessibility::~AtspiAccessibility() {
    if (bus_ && filtering_)
        dbus_connection_remove_filter(bus_, &AtspiAccessibility::busSignal, this);
    if (session_) {
        if (propertiesWatch_) g_dbus_connection_signal_unsubscribe(session_, propertiesWatch_);
        if (ownerWatch_) g_dbus_connection_signal_unsubscribe(session_, ownerWatch_);
        g_object_unref(session_);
    }
}

DBusConnection* AtspiAccessibility::bus() {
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
    filtering_ = dbus_connection_add_filter(bus_, &AtspiAccessibility::busSignal, this, nullptr);
    return bus_;
}

DBusHandlerResult AtspiAccessibility::busSignal(DBusConnection*, DBusMessage* message, void* self) {
    const char *name = nullptr, *before = nullptr, *after = nullptr;
    if (dbus_message_is_signal(message, "org.freedesktop.DBus", "NameOwnerChanged") &&
        dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &before,
                              DBUS_TYPE_STRING, &after, DBUS_TYPE_INVALID) &&
        name[0] == ':' && after[0] == '\0') {
        auto* a = static_cast<AtspiAccessibility*>(self);
        std::erase_if(a->applications_, [name](const auto& entry) { return entry.second == name; });
        a->pids_.erase(name);
    }
    // Others (libatspi) watch the same signal.
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

bool AtspiAccessibility::granted() {
    // The connection breaks when the bus daemon goes away; the main loop notices.
    DBusConnection* b = bus();
    return b && dbus_connection_get_is_connected(b) && enabled();
}

bool AtspiAccessibility::enabled() {
    if (enabled_) return *enabled_;
    if (!session_ && !sessionTried_) {
        sessionTried_ = true;
        session_ = sessionBus();
        if (session_) {
            // Watched before the first read, so that no change can fall between the two.
            propertiesWatch_ = g_dbus_connection_signal_subscribe(
                session_, "org.a11y.Bus", "org.freedesktop.DBus.Properties", "PropertiesChanged",
                "/org/a11y/bus", "org.a11y.Status", G_DBUS_SIGNAL_FLAGS_NONE,
                [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                   GVariant* parameters, gpointer self) {
                    static_cast<AtspiAccessibility*>(self)->switchChanged(parameters);
                },
                this, nullptr);
            ownerWatch_ = g_dbus_connection_signal_subscribe(
                session_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                "/org/freedesktop/DBus", "org.a11y.Bus", G_DBUS_SIGNAL_FLAGS_NONE,
                [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                   GVariant*, gpointer self) {
                    // Another launcher keeps its own switch: read it afresh.
                    static_cast<AtspiAccessibility*>(self)->enabled_.reset();
                },
                this, nullptr);
        }
    }
    if (!session_) return false;
    // Kept until the launcher says it changed: a request asks no one.
    enabled_ = readIsEnabled(session_);
    return enabled_.value_or(false);
}

void AtspiAccessibility::switchChanged(GVariant* parameters) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) {
        enabled_.reset();
        return;
    }
    GVariant* changed = g_variant_get_child_value(parameters, 1);
    GVariant* value = g_variant_lookup_value(changed, "IsEnabled", G_VARIANT_TYPE_BOOLEAN);
    if (value) {
        enabled_ = g_variant_get_boolean(value) != FALSE;
        diag("accessibility switched %s", *enabled_ ? "on" : "off");
        g_variant_unref(value);
    } else {
        const gchar** invalidated = nullptr;
        g_variant_get_child(parameters, 2, "^a&s", &invalidated);
        for (const gchar** name = invalidated; name && *name; ++name) {
            if (std::strcmp(*name, "IsEnabled") == 0) enabled_.reset();
        }
        g_free(invalidated);
    }
    g_variant_unref(changed);
}

void AtspiAccessibility::requestEnable() {
    enabled();  // connects and starts watching the switch
    GDBusConnection* c = session_;
    if (!c) return;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        c, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)),
        nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusTimeoutMs, nullptr, &error);
    if (reply) {
        g_variant_unref(reply);
        // The change signal may come after the next request; the launcher has it already.
        enabled_ = true;
    } else {
        diag("accessibility: IsEnabled could not be set: %s", error ? error->message : "?");
        g_clear_error(&error);
    }
}

int AtspiAccessibility::timeoutFor(const std::string& busName) const {
    auto it = timeouts_.find(busName);
    return it == timeouts_.end() ? kDefaultTimeoutMs : it->second;
}

DBusConnection* AtspiAccessibility::connectionFor(const std::string& busName) {
    DBusConnection* b = bus();
    if (!b) return nullptr;
    DirectLink& link = direct_[busName];
    if (link.connection) {
        // NOTE: libdbus flushes a connection before every blocking wait, without a timeout;
        // a connection still authenticating with an application that stopped would never
        // flush. Until it is authenticated the bus serves.
        if (dbus_connection_get_is_connected(link.connection)) {
            return dbus_connection_get_is_authenticated(link.connection) ? link.connection : b;
        }
        dbus_connection_close(link.connection);
        dbus_connection_unref(link.connection);
        link.connection = nullptr;
    }
    if (link.asking || std::chrono::steady_clock::now() < link.retryAt) return b;
    link.asking = true;
    // Applications offer a direct connection that spares every call the trip through the bus
    // daemon. Asked without waiting, as libatspi does: an application that does not answer
    // must not cost a timeout here, and the bus serves until the answer comes.
    Message m =
        methodCall({busName, kRootPath}, "org.a11y.atspi.Application", "GetApplicationBusAddress");
    DBusPendingCall* pending = nullptr;
    if (!m || !dbus_connection_send_with_reply(b, m.get(), &pending, kBusTimeoutMs) || !pending) {
        return b;
    }
    struct Ask {
        AtspiAccessibility* self;
        std::string bus;
    };
    dbus_pending_call_set_notify(
        pending,
        [](DBusPendingCall* p, void* data) {
            auto* ask = static_cast<Ask*>(data);
            DBusMessage* reply = dbus_pending_call_steal_reply(p);
            std::optional<std::string> address;
            if (reply && dbus_message_get_type(reply) != DBUS_MESSAGE_TYPE_ERROR) {
                address = readString(reply);
            }
            if (reply) dbus_message_unref(reply);
            DirectLink& direct = ask->self->direct_[ask->bus];
            direct.asking = false;
            direct.retryAt = std::chrono::steady_clock::now() + kDirectRetry;
            if (!address || address->empty()) return;
            DBusError error;
            dbus_error_init(&error);
            DBusConnection* c = dbus_connection_open_private(address->c_str(), &error);
            if (!c) {
                diag("accessibility: no direct connection to %s: %s", ask->bus.c_str(),
                     error.message ? error.message : "?");
                dbus_error_free(&error);
                return;
            }
            // On the main loop, so the application's event signals are read and dropped
            // instead of piling up.
            atspi_dbus_connection_setup_with_g_main(c, nullptr);
            if (direct.connection) {
                dbus_connection_close(direct.connection);
                dbus_connection_unref(direct.connection);
            }
            direct.connection = c;
        },
        new Ask{this, busName}, [](void* data) { delete static_cast<Ask*>(data); });
    dbus_pending_call_unref(pending);
    return b;
}

void AtspiAccessibility::dropDirectAfter(const CallBatch& batch, const std::string& busName) {
    auto it = direct_.find(busName);
    if (it == direct_.end() || !it->second.connection) return;
    if (!batch.timedOutOn(it->second.connection)) return;
    // An application that stopped reading would in time fill the socket, and libdbus's
    // flush before each wait would then block for good; the bus daemon queues instead.
    diag("accessibility: %s stopped answering; calls go through the bus", busName.c_str());
    dbus_connection_close(it->second.connection);
    dbus_connection_unref(it->second.connection);
    it->second.connection = nullptr;
    it->second.retryAt = std::chrono::steady_clock::now() + kDirectRetry;
}

std::optional<int> AtspiAccessibility::pidOfBus(const std::string& busName) {
    if (auto it = pids_.find(busName); it != pids_.end()) return it->second;
    DBusConnection* b = bus();
    if (!b) return std::nullopt;
    CallBatch batch(b);
    Message m = methodCall({"org.freedesktop.DBus", "/org/freedesktop/DBus"},
                           "org.freedesktop.DBus", "GetConnectionUnixProcessID");
    const char* name = busName.c_str();
    if (m) dbus_message_append_args(m.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    batch.send(std::move(m), kBusTimeoutMs);
    batch.wait();
    auto pid = readUint32(batch.reply(0));
    if (!pid) return std::nullopt;
    pids_[busName] = static_cast<int>(*pid);
    return static_cast<int>(*pid);
}

std::optional<BusObject> AtspiAccessibility::applicationOf(int pid) {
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
        Message m = methodCall({"org.freedesktop.DBus", "/org/freedesktop/DBus"},
                               "org.freedesktop.DBus", "GetConnectionUnixProcessID");
        const char* name = app.bus.c_str();
        if (m) dbus_message_append_args(m.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
        asked.emplace_back(pids.send(std::move(m), kBusTimeoutMs), &app);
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

void AtspiAccessibility::meetApplication(int pid) {
    if (!granted() || (connection_ && connection_->isOwnProcess(pid))) return;
    if (auto app = applicationOf(pid)) connectionFor(app->bus);
}

std::optional<BusObject> AtspiAccessibility::replacedApplication(const BusObject& app) {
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

Element AtspiAccessibility::applicationElement(int pid) {
    // The helper's own processes are nothing to drive (and a call to itself would wait on the
    // very thread that has to answer it).
    if (connection_ && connection_->isOwnProcess(pid))
        return Element(std::make_shared<EmptyElement>(pid));
    if (auto app = applicationOf(pid)) return elementOf(*app);
    return Element(std::make_shared<EmptyElement>(pid));
}

void AtspiAccessibility::setMessagingTimeout(const Element& element, float seconds) {
    auto* e = element.as<AtspiElement>();
    if (!e || !(seconds > 0)) return;
    // The timeout holds for every call into that application, since an application that
    // stops answering stops for all its elements at once.
    timeouts_[e->object().bus] =
        std::max(1, static_cast<int>(std::ceil(std::min(seconds, 3600.0f) * 1000.0f)));
}

void AtspiAccessibility::forgetSoon() {
    if (forgetScheduled_) return;
    forgetScheduled_ = true;
    // High priority: the next turn of the loop, before any other request is read.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer self) {
            auto* a = static_cast<AtspiAccessibility*>(self);
            a->records_.clear();
            a->parents_.clear();
            a->origins_.clear();
            a->keyboardGrabbed_.reset();
            a->forgetScheduled_ = false;
            return gboolean(G_SOURCE_REMOVE);
        },
        this, nullptr);
}

AtspiAccessibility::Record& AtspiAccessibility::emptyRecord(const BusObject& object) {
    auto [it, inserted] = records_.try_emplace(keyOf(object));
    if (inserted) {
        it->second.object = object;
        forgetSoon();
    }
    return it->second;
}

void AtspiAccessibility::prepareWalk(const Element& root, int64_t depth, int64_t maxNodes) {
    auto* e = root.as<AtspiElement>();
    if (!useCache_ || !e || e->object().path != kRootPath || !bus()) return;
    const BusObject app = e->object();
    const auto started = std::chrono::steady_clock::now();
    const int timeout = timeoutFor(app.bus);
    DBusConnection* via = connectionFor(app.bus);
    // Asked afresh for every walk: the cache says what the application is now.
    CallBatch ask(bus_);
    ask.send(methodCall({app.bus, kCachePath}, kCache, "GetItems"), timeout, via);
    ask.wait();
    dropDirectAfter(ask, app.bus);
    const std::optional<std::vector<CacheItem>> items = readCacheItems(ask.reply(0));
    if (!items) {
        // NOTE: an application builds its cache when a client first asks for its direct
        // connection, which may take longer than the timeout once; the walk's own reads serve
        // then.
        diag("accessibility: no cache from %s (%s); reading element by element", app.bus.c_str(),
             ask.refused(0) ? "refused" : "no answer");
        return;
    }
    const auto lists = completeChildLists(*items);
    std::unordered_map<BusObject, const CacheItem*, BusObjectHash> byObject;
    byObject.reserve(items->size());
    for (const CacheItem& item : *items) byObject.emplace(item.object, &item);

    // The walk's own order: depth-first, pre-order, each element once, within its budgets,
    // what is not shown put aside until everything shown has been met, then each of those
    // with what lies under it.
    // Where the cache leaves an element's children out, or an element out, they are asked for
    // in the round's batch, and the next round goes on below them; a round that asks nothing
    // has found every element the walk will come to.
    struct Step {
        BusObject object;
        int64_t level;
    };
    struct Asked {
        Record* r;
        std::optional<std::size_t> extents, children;
    };
    const dbus_uint32_t screen = ATSPI_COORD_TYPE_SCREEN;
    auto childShows = [&](const BusObject& child) {
        if (auto known = records_.find(keyOf(child));
            known != records_.end() && known->second.states) {
            return shows(known->second);
        }
        auto found = byObject.find(child);
        if (found == byObject.end()) return true;  // learnt in the next round
        Record r;
        r.object = child;
        r.states = found->second->states;
        return shows(r);
    };
    std::vector<Record*> planned;
    std::size_t rounds = 0;
    for (bool more = true; more; ++rounds) {
        planned.clear();
        std::unordered_set<BusObject, BusObjectHash> seen;
        std::vector<Step> stack{{app, 0}};
        std::vector<Step> hidden;
        std::size_t nextHidden = 0;
        CallBatch batch(bus_);
        std::vector<Asked> asked;
        std::vector<Record*> uncached;
        while (static_cast<int64_t>(planned.size()) < maxNodes) {
            if (stack.empty()) {
                if (nextHidden == hidden.size()) break;
                stack.push_back(hidden[nextHidden++]);
            }
            Step step = std::move(stack.back());
            stack.pop_back();
            if (!seen.insert(step.object).second) continue;
            Record& r = emptyRecord(step.object);
            planned.push_back(&r);
            const bool descend = step.level < depth;
            if (!r.fetched) {
                auto found = byObject.find(step.object);
                if (found == byObject.end()) {
                    uncached.push_back(&r);
                    continue;
                }
                const CacheItem& item = *found->second;
                r.role = item.role;
                r.states = item.states;
                r.name = item.name;
                r.interfaces = item.interfaces;
                Asked a{&r, std::nullopt, std::nullopt};
                if (auto list = lists.find(step.object); list != lists.end()) {
                    r.children = list->second;
                    noteChildren(r);
                } else if (descend) {
                    a.children =
                        batch.send(methodCall(r.object, kAccessible, "GetChildren"), timeout, via);
                }
                // Extents count only for what is showing.
                if (hasInterface(r, kComponent) && shows(r)) {
                    Message m = methodCall(r.object, kComponent, "GetExtents");
                    if (m) {
                        dbus_message_append_args(m.get(), DBUS_TYPE_UINT32, &screen,
                                                 DBUS_TYPE_INVALID);
                    }
                    a.extents = batch.send(std::move(m), timeout, via);
                }
                asked.push_back(a);
                if (a.children) continue;
            }
            // The walk reads nothing under a password field.
            if (!descend || !r.children ||
                r.role == static_cast<uint32_t>(ATSPI_ROLE_PASSWORD_TEXT)) {
                continue;
            }
            const bool late = nextHidden > 0;
            if (!late) {
                for (const BusObject& child : *r.children) {
                    if (!seen.count(child) && !childShows(child))
                        hidden.push_back({child, step.level + 1});
                }
            }
            for (auto child = r.children->rbegin(); child != r.children->rend(); ++child) {
                if (!seen.count(*child) && (late || childShows(*child)))
                    stack.push_back({*child, step.level + 1});
            }
        }
        more = false;
        if (!asked.empty()) {
            batch.wait();
            dropDirectAfter(batch, app.bus);
            for (const Asked& a : asked) {
                Record& r = *a.r;
                if (a.extents) r.extents = readExtents(batch.reply(*a.extents));
                if (a.children) {
                    r.children = readObjects(batch.reply(*a.children));
                    noteChildren(r);
                    more = true;
                }
                r.fetched = true;
            }
        }
        if (!uncached.empty()) {
            fetch(uncached, /*values=*/false);
            more = true;
        }
    }
    fetchValues(planned);
    diag(
        "accessibility: %zu cached element(s) of %s; %zu read ahead for the walk in %zu round(s), "
        "%.2f ms",
        items->size(), app.bus.c_str(), planned.size(), rounds,
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count());
}

AtspiAccessibility::Record& AtspiAccessibility::record(const BusObject& object) {
    auto [it, inserted] = records_.try_emplace(keyOf(object));
    Record& r = it->second;
    if (inserted) {
        r.object = object;
        forgetSoon();
    }
    if (!r.fetched) fetch({&r});
    return r;
}

AtspiAccessibility::Record& AtspiAccessibility::roleRecord(const BusObject& object) {
    Record& r = emptyRecord(object);
    if (r.fetched || r.role || r.roleAsked) return r;
    if (!r.roleFirst) {
        fetch({&r});
        return r;
    }
    r.roleAsked = true;
    CallBatch batch(bus());
    batch.send(methodCall(object, kAccessible, "GetRole"), timeoutFor(object.bus),
               connectionFor(object.bus));
    batch.wait();
    dropDirectAfter(batch, object.bus);
    r.role = readUint32(batch.reply(0));
    return r;
}

void AtspiAccessibility::fetch(const std::vector<Record*>& records, bool values) {
    DBusConnection* b = bus();
    const auto started = std::chrono::steady_clock::now();
    CallBatch batch(b);
    struct Calls {
        Record* r;
        std::size_t role, states, name, interfaces, extents, children;
    };
    std::vector<Calls> calls;
    for (Record* r : records) {
        if (r->fetched) continue;
        r->fetched = true;
        const int t = timeoutFor(r->object.bus);
        DBusConnection* via = connectionFor(r->object.bus);
        const BusObject& o = r->object;
        Calls c{r, 0, 0, 0, 0, 0, 0};
        c.role = batch.send(methodCall(o, kAccessible, "GetRole"), t, via);
        c.states = batch.send(methodCall(o, kAccessible, "GetState"), t, via);
        c.name = batch.send(propertyGet(o, kAccessible, "Name"), t, via);
        c.interfaces = batch.send(methodCall(o, kAccessible, "GetInterfaces"), t, via);
        Message extents = methodCall(o, kComponent, "GetExtents");
        const dbus_uint32_t screen = ATSPI_COORD_TYPE_SCREEN;
        if (extents) {
            dbus_message_append_args(extents.get(), DBUS_TYPE_UINT32, &screen, DBUS_TYPE_INVALID);
        }
        // Asked of every element, even those without a component: an error answer costs
        // less than waiting for the interface list first.
        c.extents = batch.send(std::move(extents), t, via);
        c.children = batch.send(methodCall(o, kAccessible, "GetChildren"), t, via);
        calls.push_back(c);
    }
    if (calls.empty()) return;
    batch.wait();
    for (const Calls& c : calls) dropDirectAfter(batch, c.r->object.bus);
    for (const Calls& c : calls) {
        Record& r = *c.r;
        r.role = readUint32(batch.reply(c.role));
        r.states = readStateSet(batch.reply(c.states));
        r.name = readVariantString(batch.reply(c.name));
        r.interfaces = readStrings(batch.reply(c.interfaces));
        if (hasInterface(r, kComponent)) r.extents = readExtents(batch.reply(c.extents));
        r.children = readObjects(batch.reply(c.children));
        noteChildren(r);
    }
    // Read ahead for a walk, which asks every element for its value next: the values of
    // the whole batch in one more batch.
    if (values && calls.size() > 1) {
        std::vector<Record*> read;
        for (const Calls& c : calls) read.push_back(c.r);
        fetchValues(read);
    }
    const auto took = std::chrono::steady_clock::now() - started;
    if (took > kSlowBatch) {
        diag("accessibility: reading %zu element(s) of %s took %lld ms", calls.size(),
             calls.front().r->object.bus.c_str(),
             static_cast<long long>(
                 std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    }
}

void AtspiAccessibility::fetchValues(const std::vector<Record*>& records) {
    struct Ask {
        Record* r;
        bool number;
        std::size_t call;
    };
    std::vector<Ask> asks;
    std::vector<Record*> empty;
    CallBatch batch(bus());
    const dbus_int32_t start = 0, end = kTextChunk;
    for (Record* r : records) {
        if (r->valueFetched) continue;
        r->valueFetched = true;
        // The text of a password field is never asked for, whoever asks.
        if (r->role == static_cast<uint32_t>(ATSPI_ROLE_PASSWORD_TEXT)) continue;
        const bool number = hasInterface(*r, kValue);
        if (!number && !hasInterface(*r, kText)) continue;
        const int t = timeoutFor(r->object.bus);
        DBusConnection* via = connectionFor(r->object.bus);
        if (number) {
            asks.push_back(
                {r, true, batch.send(propertyGet(r->object, kValue, "CurrentValue"), t, via)});
            continue;
        }
        Message m = methodCall(r->object, kText, "GetText");
        if (m) {
            dbus_message_append_args(m.get(), DBUS_TYPE_INT32, &start, DBUS_TYPE_INT32, &end,
                                     DBUS_TYPE_INVALID);
        }
        asks.push_back({r, false, batch.send(std::move(m), t, via)});
    }
    if (asks.empty()) return;
    batch.wait();
    for (const Ask& ask : asks) dropDirectAfter(batch, ask.r->object.bus);
    for (const Ask& ask : asks) {
        Record& r = *ask.r;
        if (ask.number) {
            if (auto v = readVariantDouble(batch.reply(ask.call))) r.value = *v;
            continue;
        }
        auto s = readString(batch.reply(ask.call));
        if (!s) continue;
        // A full chunk of unusually long characters: read the rest so the value's cut stays
        // the only cut.
        if (g_utf8_strlen(s->c_str(), static_cast<gssize>(s->size())) >= kTextChunk &&
            graphemePrefixBytes(*s, 4000) == s->size()) {
            CallBatch all(connectionFor(r.object.bus));
            Message rest = methodCall(r.object, kText, "GetText");
            const dbus_int32_t to = -1;
            if (rest) {
                dbus_message_append_args(rest.get(), DBUS_TYPE_INT32, &start, DBUS_TYPE_INT32, &to,
                                         DBUS_TYPE_INVALID);
            }
            all.send(std::move(rest), timeoutFor(r.object.bus));
            all.wait();
            if (auto whole = readString(all.reply(0))) s = std::move(whole);
        }
        if (s->empty()) empty.push_back(&r);
        r.value = std::move(*s);
    }
    if (!empty.empty()) readShortTexts(empty);
}

void AtspiAccessibility::readShortTexts(const std::vector<Record*>& records) {
    // NOTE: Qt answers "" when the range asked for runs past the end of the text. Its length
    // says whether an empty answer was the text or that refusal; only those not empty are
    // asked again, for exactly their length.
    CallBatch counts(bus());
    std::vector<std::size_t> calls;
    for (Record* r : records) {
        calls.push_back(counts.send(propertyGet(r->object, kText, "CharacterCount"),
                                    timeoutFor(r->object.bus), connectionFor(r->object.bus)));
    }
    counts.wait();
    CallBatch texts(bus());
    std::vector<std::pair<Record*, std::size_t>> asked;
    for (std::size_t i = 0; i < records.size(); ++i) {
        Record* r = records[i];
        dropDirectAfter(counts, r->object.bus);
        const std::optional<int32_t> count = readVariantInt32(counts.reply(calls[i]));
        if (!count || *count <= 0) continue;
        Message m = methodCall(r->object, kText, "GetText");
        const dbus_int32_t start = 0, end = std::min(*count, kTextChunk);
        if (m) {
            dbus_message_append_args(m.get(), DBUS_TYPE_INT32, &start, DBUS_TYPE_INT32, &end,
                                     DBUS_TYPE_INVALID);
        }
        asked.emplace_back(
            r, texts.send(std::move(m), timeoutFor(r->object.bus), connectionFor(r->object.bus)));
    }
    if (asked.empty()) return;
    texts.wait();
    for (const auto& [r, call] : asked) {
        dropDirectAfter(texts, r->object.bus);
        if (auto text = readString(texts.reply(call))) r->value = std::move(*text);
    }
}

std::optional<Rect> AtspiAccessibility::frameOf(const Record& r) {
    // A widget that is not on screen keeps stale or placeholder extents.
    if (!r.extents || !r.states || !shows(r)) return std::nullopt;
    const auto& [x, y, w, h] = *r.extents;
    if (w < 0 || h < 0 || std::abs(x) > kAbsurdCoordinate || std::abs(y) > kAbsurdCoordinate ||
        w > kAbsurdCoordinate || h > kAbsurdCoordinate) {
        return std::nullopt;
    }
    double rootX = x, rootY = y;
    if (toolkitOf(r.object.bus).gtk4) {
        const std::optional<Point> window = windowOrigin(r);
        if (!window) return std::nullopt;
        rootX += window->x;
        rootY += window->y;
    }
    Point origin = connection_ ? connection_->toGlobal(rootX, rootY) : Point{rootX, rootY};
    return Rect{origin.x, origin.y, double(w), double(h)};
}

const AtspiAccessibility::Toolkit& AtspiAccessibility::toolkitOf(const std::string& busName) {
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

bool AtspiAccessibility::shows(const Record& r) {
    // The application itself has no place on screen and stands for all its windows.
    if (r.object.path == kRootPath || !r.states) return true;
    if (hasState(*r.states, ATSPI_STATE_SHOWING)) return true;
    return toolkitOf(r.object.bus).gtk4 && hasState(*r.states, ATSPI_STATE_VISIBLE);
}

bool AtspiAccessibility::offersAccessibility(const Element& application) {
    // An application found on the accessibility bus is an AtspiElement; the helper's own
    // processes stand for the helper, which has nothing to offer anyway.
    auto* empty = application.as<EmptyElement>();
    if (!empty || !bus()) return true;
    return connection_ && connection_->isOwnProcess(empty->pid());
}

bool AtspiAccessibility::showing(const Element& element) {
    auto* e = element.as<AtspiElement>();
    if (!e || !bus()) return true;
    return shows(record(e->object()));
}

void AtspiAccessibility::noteChildren(const Record& r) {
    if (!r.children) return;
    const std::string parent = keyOf(r.object);
    for (const BusObject& child : *r.children) parents_.try_emplace(keyOf(child), parent);
}

std::optional<Point> AtspiAccessibility::windowOrigin(const Record& r) {
    // The window is the element whose parent is the application.
    std::string key = keyOf(r.object);
    const Record* window = nullptr;
    for (int level = 0; level < 256; ++level) {
        auto parent = parents_.find(key);
        if (parent == parents_.end()) break;
        auto above = records_.find(parent->second);
        if (above == records_.end()) break;
        if (above->second.object.path == kRootPath) {
            auto self = records_.find(key);
            if (self != records_.end()) window = &self->second;
            break;
        }
        key = parent->second;
    }
    if (!window || !window->extents || !connection_ || !connection_->alive()) return std::nullopt;
    const std::string windowKey = keyOf(window->object);
    if (auto known = origins_.find(windowKey); known != origins_.end()) return known->second;
    std::optional<Point>& origin = origins_[windowKey];
    const std::optional<int> pid = pidOfBus(window->object.bus);
    if (!pid) return std::nullopt;
    // The application's one client window of the window's size: the toolkit names no X
    // window, and two windows of the same size cannot be told apart. GTK draws a window's
    // shadow or resize border inside its X window: _GTK_FRAME_EXTENTS gives it when there is
    // a compositor, and without one it is an even border all round.
    Display* dpy = connection_->display();
    const auto& [wx, wy, ww, wh] = *window->extents;
    std::optional<Point> found;
    int matches = 0;
    for (const TopLevel& w : listTopLevels(*connection_)) {
        if (w.pid != *pid || w.client == None || !w.onScreen()) continue;
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(dpy, w.client, &attributes)) continue;
        int left = (attributes.width - ww) / 2, top = (attributes.height - wh) / 2;
        int right = left, bottom = top;
        if (auto extents = readCardinals(*connection_, w.client, "_GTK_FRAME_EXTENTS");
            extents && extents->size() == 4) {
            left = int((*extents)[0]);
            right = int((*extents)[1]);
            top = int((*extents)[2]);
            bottom = int((*extents)[3]);
        }
        if (left < 0 || top < 0 || attributes.width - left - right != ww ||
            attributes.height - top - bottom != wh) {
            continue;
        }
        int rootX = 0, rootY = 0;
        Window child = None;
        if (!XTranslateCoordinates(dpy, w.client, DefaultRootWindow(dpy), left, top, &rootX, &rootY,
                                   &child)) {
            continue;
        }
        ++matches;
        found = Point{double(rootX - wx), double(rootY - wy)};
    }
    if (matches == 1) origin = found;
    if (matches != 1) {
        diag("accessibility: %d window(s) of process %d fit %s", matches, *pid,
             window->object.path.c_str());
    }
    return origin;
}

std::optional<Element> AtspiAccessibility::focusedElement(const BusObject& app) {
    std::optional<Element> found = findFocus(app);
    if (found) return found;
    // A browser woken a moment ago is still building its tree: its focus shows once the
    // tree is there. Any other application that answered gets the moment its toolkit takes
    // to report a focus that just moved.
    const auto now = std::chrono::steady_clock::now();
    auto woken = woken_.find(app.bus);
    const bool waking = woken != woken_.end() && now < woken->second + kWakingTime;
    if (!waking && !focusAnswered_) return found;
    const auto until = waking ? std::min(woken->second + kWakingTime, now + kFocusWait)
                              : now + kFocusSettle;
    const auto pause = waking ? std::chrono::milliseconds(100) : kFocusRetry;
    while (!found && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(pause);
        records_.clear();
        parents_.clear();
        found = findFocus(app);
    }
    return found;
}

std::optional<Element> AtspiAccessibility::findFocus(const BusObject& app) {
    DBusConnection* b = bus();
    if (!b) return std::nullopt;
    // Asked afresh every time: the application searches its own tree for the element in the
    // focused state, so no event the helper might have missed can leave it stale.
    Message m = methodCall(app, kCollection, "GetMatches");
    if (m && !appendFocusRule(m.get())) m.reset();
    CallBatch batch(connectionFor(app.bus));
    batch.send(std::move(m), timeoutFor(app.bus));
    // The password guard asks for the keyboard grab probe next: it runs on the X server while
    // the application searches.
    secureEventInputEnabled();
    batch.wait();
    dropDirectAfter(batch, app.bus);
    if (!batch.reply(0)) {
        if (auto replaced = replacedApplication(app)) return findFocus(*replaced);
    }
    focusAnswered_ = false;
    if (auto found = readObjects(batch.reply(0))) {
        if (found->empty()) diag("accessibility: %s has no focused element", app.bus.c_str());
        focusAnswered_ = found->empty();
        if (found->empty()) return std::nullopt;
        emptyRecord(found->front()).roleFirst = true;
        return elementOf(found->front());
    }
    if (!batch.refused(0)) {
        diag("accessibility: the focused element of %s could not be read%s", app.bus.c_str(),
             batch.timedOutOn(connectionFor(app.bus)) ? " in time" : "");
        return std::nullopt;
    }
    // Toolkits without the Collection interface (GTK 4): their cache holds every element's
    // state, one call for all of them. One element in the focused state is the focus; with
    // none or several, or no cache, the tree is searched.
    if (useCache_) {
        CallBatch ask(b);
        ask.send(methodCall({app.bus, kCachePath}, kCache, "GetItems"), timeoutFor(app.bus),
                 connectionFor(app.bus));
        ask.wait();
        dropDirectAfter(ask, app.bus);
        if (const auto items = readCacheItems(ask.reply(0))) {
            const CacheItem* focus = nullptr;
            int focused = 0;
            for (const CacheItem& item : *items) {
                if (!hasState(item.states, ATSPI_STATE_FOCUSED)) continue;
                ++focused;
                focus = &item;
            }
            if (focused == 1) {
                Record& r = emptyRecord(focus->object);
                r.roleFirst = true;
                if (!r.fetched) r.role = focus->role;
                return elementOf(focus->object);
            }
        }
    }
    // Otherwise the focused state is looked for level by level through what is showing, a
    // batch per level.
    std::vector<BusObject> level{app};
    std::size_t seen = 0;
    while (!level.empty() && seen < kFocusSearchLimit) {
        std::vector<Record*> records;
        for (const BusObject& o : level) {
            auto [it, inserted] = records_.try_emplace(keyOf(o));
            if (inserted) {
                it->second.object = o;
                forgetSoon();
            }
            records.push_back(&it->second);
        }
        fetch(records, /*values=*/false);
        seen += records.size();
        std::vector<BusObject> next;
        for (const Record* r : records) {
            if (!r->states) continue;
            if (hasState(*r->states, ATSPI_STATE_FOCUSED)) return elementOf(r->object);
            if (r->children && shows(*r)) {
                next.insert(next.end(), r->children->begin(), r->children->end());
            }
        }
        level = std::move(next);
    }
    return std::nullopt;
}

AttrValue AtspiAccessibility::attribute(const Element& element, const std::string& name) {
    auto* e = element.as<AtspiElement>();
    if (!e || !bus()) return {};
    const BusObject& object = e->object();
    if (name == "AXFocusedUIElement") {
        if (object.path != kRootPath) return {};
        if (auto f = focusedElement(object)) return *f;
        // NOTE: while a client holds the keyboard grab, no element of the application need
        // be in the focused state (GTK's menus have none until an item is chosen; a prompt's
        // grab takes the state from the application's widgets), yet the keys go to the
        // grabbing client. The element then stands for the application's process: with the
        // application's own menu holding the keyboard it is no password field, and with
        // another client's grab secure input is on.
        if (connection_ && keyboardGrabbedElsewhere(*connection_)) {
            if (const auto pid = pidOfBus(object.bus); pid && *pid > 0) {
                return Element(std::make_shared<EmptyElement>(*pid));
            }
        }
        return {};
    }
    if (name == "AXRole" || name == "AXSubrole") {
        const Record& r = roleRecord(object);
        if (!r.role) return {};
        AxRole role = axRoleFor(*r.role);
        if (name == "AXRole") return role.role;
        if (role.subrole) return *role.subrole;
        return {};
    }
    Record& r = record(object);
    if (name == "AXTitle") return r.name ? AttrValue(*r.name) : AttrValue();
    if (name == "AXEnabled") {
        if (!r.states) return {};
        return hasState(*r.states, ATSPI_STATE_ENABLED) ||
               hasState(*r.states, ATSPI_STATE_SENSITIVE);
    }
    if (name == "AXFocused") {
        if (!r.states) return {};
        return hasState(*r.states, ATSPI_STATE_FOCUSED);
    }
    if (name == "AXPosition") {
        if (auto f = frameOf(r)) return Point{f->x, f->y};
        return {};
    }
    if (name == "AXSize") {
        if (auto f = frameOf(r)) return Size{f->width, f->height};
        return {};
    }
    if (name == "AXValue") {
        fetchValues({&r});
        return r.value;
    }
    if (name == "AXChildren") {
        if (!r.children) return {};
        // Copied first: reading ahead may add records while we hold `r`.
        const std::vector<BusObject> children = *r.children;
        std::vector<Record*> ahead;
        for (const BusObject& child : children) {
            if (ahead.size() >= kReadAhead) break;
            auto [it, inserted] = records_.try_emplace(keyOf(child));
            if (inserted) it->second.object = child;
            if (!it->second.fetched) ahead.push_back(&it->second);
        }
        fetch(ahead);
        AttrArray out;
        out.reserve(children.size());
        for (const BusObject& child : children) out.emplace_back(elementOf(child));
        return out;
    }
    return {};
}

std::optional<Element> AtspiAccessibility::elementAtPosition(float x, float y) {
    if (!connection_ || !connection_->alive()) return std::nullopt;
    // The window that takes pointer events at the point decides the application, by the same
    // rule as the check made when the events are sent: AT-SPI knows no stacking order, input
    // shapes or InputOnly windows, and would name any of the windows that overlap there.
    const Point root = connection_->toRoot({x, y});
    const PointerOwner owner = pointerOwnerAt(*connection_, static_cast<int>(std::floor(root.x)),
                                              static_cast<int>(std::floor(root.y)));
    if (!owner.window) return std::nullopt;
    // A window of no application (a window manager's frame, a window whose claimed owner is
    // not its maker) is nobody's: pid 0 matches no target.
    if (owner.pid > 0 && connection_->isOwnProcess(owner.pid)) {
        // The panel's process stands for the helper.
        return Element(std::make_shared<EmptyElement>(static_cast<int>(getpid())));
    }
    // NOTE: the helper asks an element at a point only for its process, which the window
    // there decides. Descending the application's tree to the deepest element there would
    // cost a round trip to the application per level (half of a click's time on gedit) and
    // could only name the same process.
    return Element(std::make_shared<EmptyElement>(owner.pid));
}

std::optional<int> AtspiAccessibility::elementPid(const Element& element) {
    if (auto* empty = element.as<EmptyElement>()) return empty->pid();
    auto* e = element.as<AtspiElement>();
    if (!e) return std::nullopt;
    return pidOfBus(e->object().bus);
}

bool AtspiAccessibility::secureEventInputEnabled() {
    // X has no secure input switch; password prompts grab the keyboard instead. The focused
    // application's own grab (its open menu) keeps the keys with it and is not one. Probed once
    // per request: a tree walk asks for every element, and each probe costs three round trips
    // to the X server.
    if (!connection_) return false;
    if (!keyboardGrabbed_) {
        keyboardGrabbed_ = keysGoElsewhere(*connection_);
        forgetSoon();
    }
    return *keyboardGrabbed_;
}

}  // namespace ch::platform::x11
