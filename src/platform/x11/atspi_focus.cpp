// The focused element and the hit test over AT-SPI and the X server.

#include <atspi/atspi.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "platform/diagnostics.h"
#include "platform/x11/atspi_accessibility.h"
#include "platform/x11/atspi_element.h"
#include "platform/x11/x11_focus.h"
#include "platform/x11/x11_grab.h"
#include "platform/x11/x11_windows.h"

namespace ch::platform::x11 {
namespace {

using namespace atspi;

// Elements looked at for the focus in an application without the Collection interface.
constexpr std::size_t kFocusSearchLimit = 2000;
// How long after its accessibility was woken a browser may still be building its tree, and
// how long the focus is looked for meanwhile.
constexpr auto kWakingTime = std::chrono::seconds(3);
constexpr auto kFocusWait = std::chrono::milliseconds(1500);
// NOTE: GTK 3 reports a newly focused widget as focused only from an idle callback after the
// focus moved, so a request that comes right after a click can find no focused element; the
// application is asked again for this long while it finds none.
constexpr auto kFocusSettle = std::chrono::milliseconds(250);
constexpr auto kFocusRetry = std::chrono::milliseconds(20);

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

}  // namespace

std::optional<Element> AtspiAccessibility::focusOf(const BusObject& app) {
    std::optional<Element> found = findFocus(app);
    if (found) return found;
    // A browser woken a moment ago is still building its tree: its focus shows once the
    // tree is there. Any other application that answered gets the moment its toolkit takes
    // to report a focus that just moved.
    const auto now = std::chrono::steady_clock::now();
    const auto woken = links_.wokenAt(app.bus);
    const bool waking = woken && now < *woken + kWakingTime;
    if (!waking && !focusAnswered_) return found;
    const auto until =
        waking ? std::min(*woken + kWakingTime, now + kFocusWait) : now + kFocusSettle;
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
    DBusConnection* b = links_.bus();
    if (!b) return std::nullopt;
    // Asked afresh every time: the application searches its own tree for the element in the
    // focused state, so no event the helper might have missed can leave it stale.
    Message m = methodCall(app, kCollection, "GetMatches");
    if (m && !appendFocusRule(m.get())) m.reset();
    CallBatch batch(links_.connectionFor(app.bus));
    batch.send(std::move(m), links_.timeoutFor(app.bus));
    batch.wait();
    links_.dropDirectAfter(batch, app.bus);
    if (!batch.reply(0)) {
        if (auto replaced = links_.replacedApplication(app)) return findFocus(*replaced);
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
             batch.timedOutOn(links_.connectionFor(app.bus)) ? " in time" : "");
        return std::nullopt;
    }
    // Toolkits without the Collection interface (GTK 4): their cache holds every element's
    // state, one call for all of them. One element in the focused state is the focus; with
    // none or several, or no cache, the tree is searched.
    if (useCache_) {
        CallBatch ask(b);
        ask.send(methodCall({app.bus, kCachePath}, kCache, "GetItems"), links_.timeoutFor(app.bus),
                 links_.connectionFor(app.bus));
        ask.wait();
        links_.dropDirectAfter(ask, app.bus);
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
        fetch(records);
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

std::optional<HitOwner> AtspiAccessibility::hitTest(float x, float y) {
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
        return HitOwner{static_cast<int>(getpid())};
    }
    // NOTE: the owner is the process, which the window there decides. Descending the
    // application's tree to the deepest element there would cost a round trip to the
    // application per level (half of a click's time on gedit) and could only name the same
    // process.
    return HitOwner{owner.pid};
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
