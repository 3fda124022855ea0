// This main-loop turn's reads of elements, and what the core names to be read ahead: what a
// request reads of an element is read once, in batches, and forgotten at the next turn of the
// loop.

#include <atspi/atspi.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <unordered_set>

#include "common/grapheme.h"
#include "platform/diagnostics.h"
#include "platform/x11/atspi_accessibility.h"
#include "platform/x11/atspi_element.h"
#include "platform/x11/x11_windows.h"

namespace ch::platform::x11 {
namespace {

using namespace atspi;

// Text read of a text element: enough for the longest value anyone shows (4000
// user-perceived characters) unless they average more than eight code points each.
constexpr int kTextChunk = 32000;
// Extents beyond this are an application's placeholder, not a place on any screen.
constexpr int32_t kAbsurdCoordinate = 1 << 20;
// A batch slower than this is worth a diagnostic line.
constexpr auto kSlowBatch = std::chrono::milliseconds(100);

}  // namespace

void AtspiAccessibility::forgetSoon() {
    if (forgetScheduled_) return;
    forgetScheduled_ = true;
    // High priority: the next turn of the loop, before any other request is read.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer watch) {
            auto* a = Lifeline<AtspiAccessibility>::lock(
                *static_cast<Lifeline<AtspiAccessibility>::Watch*>(watch));
            if (!a) return gboolean(G_SOURCE_REMOVE);
            a->records_.clear();
            a->parents_.clear();
            a->origins_.clear();
            a->caches_.clear();
            a->keyboardGrabbed_.reset();
            a->forgetScheduled_ = false;
            return gboolean(G_SOURCE_REMOVE);
        },
        new Lifeline<AtspiAccessibility>::Watch(lifeline_.watch()),
        [](gpointer watch) { delete static_cast<Lifeline<AtspiAccessibility>::Watch*>(watch); });
}

AtspiAccessibility::Record& AtspiAccessibility::emptyRecord(const BusObject& object) {
    auto [it, inserted] = records_.try_emplace(keyOf(object));
    if (inserted) {
        it->second.object = object;
        forgetSoon();
    }
    return it->second;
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
    CallBatch batch(links_.bus());
    batch.send(methodCall(object, kAccessible, "GetRole"), links_.timeoutFor(object.bus),
               links_.connectionFor(object.bus));
    batch.wait();
    links_.dropDirectAfter(batch, object.bus);
    r.role = readUint32(batch.reply(0));
    return r;
}

void AtspiAccessibility::fetch(const std::vector<Record*>& records) {
    DBusConnection* b = links_.bus();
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
        const int t = links_.timeoutFor(r->object.bus);
        DBusConnection* via = links_.connectionFor(r->object.bus);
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
    for (const Calls& c : calls) links_.dropDirectAfter(batch, c.r->object.bus);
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
    const auto took = std::chrono::steady_clock::now() - started;
    if (took > kSlowBatch) {
        diag("accessibility: reading %zu element(s) of %s took %lld ms", calls.size(),
             calls.front().r->object.bus.c_str(),
             static_cast<long long>(
                 std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    }
}

std::vector<AtspiAccessibility::ValueAsk> AtspiAccessibility::askValues(
    CallBatch& batch, const std::vector<Record*>& records) {
    std::vector<ValueAsk> asks;
    const dbus_int32_t start = 0, end = kTextChunk;
    for (Record* r : records) {
        if (r->valueFetched) continue;
        r->valueFetched = true;
        // The text of a password field is never asked for, whoever asks.
        if (r->role == static_cast<uint32_t>(ATSPI_ROLE_PASSWORD_TEXT)) continue;
        const bool number = hasInterface(*r, kValue);
        if (!number && !hasInterface(*r, kText)) continue;
        const int t = links_.timeoutFor(r->object.bus);
        DBusConnection* via = links_.connectionFor(r->object.bus);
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
    return asks;
}

void AtspiAccessibility::fetchValues(const std::vector<Record*>& records) {
    CallBatch batch(links_.bus());
    const std::vector<ValueAsk> asks = askValues(batch, records);
    if (asks.empty()) return;
    batch.wait();
    takeValues(batch, asks);
}

void AtspiAccessibility::takeValues(const CallBatch& batch, const std::vector<ValueAsk>& asks) {
    std::vector<Record*> empty;
    const dbus_int32_t start = 0;
    for (const ValueAsk& ask : asks) links_.dropDirectAfter(batch, ask.r->object.bus);
    for (const ValueAsk& ask : asks) {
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
            CallBatch all(links_.connectionFor(r.object.bus));
            Message rest = methodCall(r.object, kText, "GetText");
            const dbus_int32_t to = -1;
            if (rest) {
                dbus_message_append_args(rest.get(), DBUS_TYPE_INT32, &start, DBUS_TYPE_INT32, &to,
                                         DBUS_TYPE_INVALID);
            }
            all.send(std::move(rest), links_.timeoutFor(r.object.bus));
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
    CallBatch counts(links_.bus());
    std::vector<std::size_t> calls;
    for (Record* r : records) {
        calls.push_back(counts.send(propertyGet(r->object, kText, "CharacterCount"),
                                    links_.timeoutFor(r->object.bus),
                                    links_.connectionFor(r->object.bus)));
    }
    counts.wait();
    CallBatch texts(links_.bus());
    std::vector<std::pair<Record*, std::size_t>> asked;
    for (std::size_t i = 0; i < records.size(); ++i) {
        Record* r = records[i];
        links_.dropDirectAfter(counts, r->object.bus);
        const std::optional<int32_t> count = readVariantInt32(counts.reply(calls[i]));
        if (!count || *count <= 0) continue;
        Message m = methodCall(r->object, kText, "GetText");
        const dbus_int32_t start = 0, end = std::min(*count, kTextChunk);
        if (m) {
            dbus_message_append_args(m.get(), DBUS_TYPE_INT32, &start, DBUS_TYPE_INT32, &end,
                                     DBUS_TYPE_INVALID);
        }
        asked.emplace_back(r, texts.send(std::move(m), links_.timeoutFor(r->object.bus),
                                         links_.connectionFor(r->object.bus)));
    }
    if (asked.empty()) return;
    texts.wait();
    for (const auto& [r, call] : asked) {
        links_.dropDirectAfter(texts, r->object.bus);
        if (auto text = readString(texts.reply(call))) r->value = std::move(*text);
    }
}

const AtspiAccessibility::AppCache* AtspiAccessibility::cacheOf(const std::string& bus) {
    auto [it, inserted] = caches_.try_emplace(bus);
    if (!inserted) return it->second ? &*it->second : nullptr;
    forgetSoon();
    // Asked afresh every turn: the cache says what the application is now.
    CallBatch ask(links_.bus());
    ask.send(methodCall({bus, kCachePath}, kCache, "GetItems"), links_.timeoutFor(bus),
             links_.connectionFor(bus));
    ask.wait();
    links_.dropDirectAfter(ask, bus);
    std::optional<std::vector<CacheItem>> items = readCacheItems(ask.reply(0));
    if (!items) {
        // NOTE: an application builds its cache when a client first asks for its direct
        // connection, which may take longer than the timeout once; reads element by element
        // serve then.
        diag("accessibility: no cache from %s (%s); reading element by element", bus.c_str(),
             ask.refused(0) ? "refused" : "no answer");
        return nullptr;
    }
    AppCache& cache = it->second.emplace();
    cache.items = std::move(*items);
    cache.lists = completeChildLists(cache.items);
    cache.byObject.reserve(cache.items.size());
    for (const CacheItem& item : cache.items) cache.byObject.emplace(item.object, &item);
    diag("accessibility: %zu cached element(s) of %s", cache.items.size(), bus.c_str());
    return &cache;
}

bool AtspiAccessibility::fillFromCache(Record& r) {
    if (r.fromCache) return true;
    const AppCache* cache = useCache_ ? cacheOf(r.object.bus) : nullptr;
    if (!cache) return false;
    auto found = cache->byObject.find(r.object);
    if (found == cache->byObject.end()) return false;
    const CacheItem& item = *found->second;
    r.fromCache = true;
    r.role = item.role;
    r.states = item.states;
    r.name = item.name;
    r.interfaces = item.interfaces;
    if (auto list = cache->lists.find(r.object); list != cache->lists.end()) {
        r.children = list->second;
        r.childrenAsked = true;
        noteChildren(r);
    }
    return true;
}

AtspiAccessibility::Record& AtspiAccessibility::recordFor(const BusObject& object, bool frames,
                                                          bool lists) {
    Record& r = emptyRecord(object);
    if (r.fetched) return r;
    if (!r.fromCache) {
        fetch({&r});
    } else if ((frames && !r.extentsAsked) || (lists && !r.childrenAsked)) {
        Fields fields;
        if (frames) fields = fields | Field::position;
        if (lists) fields = fields | Field::children;
        completeCached({{&r, fields}});
    }
    return r;
}

AtspiAccessibility::Record& AtspiAccessibility::stateRecord(const BusObject& object) {
    Record& r = emptyRecord(object);
    if (!r.fetched && !r.fromCache) fetch({&r});
    return r;
}

void AtspiAccessibility::completeCached(const std::vector<Completion>& records) {
    struct Asked {
        Record* r;
        std::optional<std::size_t> extents, children;
    };
    const dbus_uint32_t screen = ATSPI_COORD_TYPE_SCREEN;
    CallBatch batch(links_.bus());
    std::vector<Asked> asked;
    std::vector<Record*> values;
    for (const auto& [r, fields] : records) {
        const int timeout = links_.timeoutFor(r->object.bus);
        DBusConnection* via = links_.connectionFor(r->object.bus);
        Asked a{r, std::nullopt, std::nullopt};
        if (fields.has(Field::children) && !r->childrenAsked) {
            r->childrenAsked = true;
            a.children =
                batch.send(methodCall(r->object, kAccessible, "GetChildren"), timeout, via);
        }
        if ((fields.has(Field::position) || fields.has(Field::size)) && !r->extentsAsked) {
            r->extentsAsked = true;
            // Extents count only for what is showing.
            if (hasInterface(*r, kComponent) && shows(*r)) {
                Message m = methodCall(r->object, kComponent, "GetExtents");
                if (m) {
                    dbus_message_append_args(m.get(), DBUS_TYPE_UINT32, &screen, DBUS_TYPE_INVALID);
                }
                a.extents = batch.send(std::move(m), timeout, via);
            }
        }
        r->fetched = r->extentsAsked && r->childrenAsked;
        if (a.extents || a.children) asked.push_back(a);
        if (fields.has(Field::value)) values.push_back(r);
    }
    // The values go in the same batch.
    const std::vector<ValueAsk> valueAsks = askValues(batch, values);
    if (batch.size() == 0) return;
    batch.wait();
    for (const Asked& a : asked) links_.dropDirectAfter(batch, a.r->object.bus);
    for (const Asked& a : asked) {
        Record& r = *a.r;
        if (a.extents) r.extents = readExtents(batch.reply(*a.extents));
        if (a.children) {
            r.children = readObjects(batch.reply(*a.children));
            noteChildren(r);
        }
    }
    takeValues(batch, valueAsks);
}

void AtspiAccessibility::readAhead(std::span<const ReadRequest> requests) {
    if (!links_.bus() || requests.empty()) return;
    const auto started = std::chrono::steady_clock::now();
    // What the application's cache gives (role, states, name, interfaces and the child lists
    // it holds whole) is taken from it; what it lacks of the fields named is asked in one
    // batch, and the elements it lacks are read whole in another.
    std::vector<Completion> cached;
    std::vector<Record*> uncached, values;
    for (const ReadRequest& request : requests) {
        auto* e = request.element.as<AtspiElement>();
        if (!e) continue;
        Record& r = emptyRecord(e->object());
        if (request.fields.has(Field::value)) values.push_back(&r);
        if (r.fetched && !r.fromCache) continue;
        if (r.fromCache || fillFromCache(r)) {
            cached.push_back({&r, request.fields});
        } else {
            uncached.push_back(&r);
        }
    }
    completeCached(cached);
    fetch(uncached);
    // The values of the elements read whole.
    fetchValues(values);
    const auto took = std::chrono::steady_clock::now() - started;
    if (took > kSlowBatch) {
        diag(
            "accessibility: reading ahead %zu element(s), %zu of them outside the cache, took "
            "%lld ms",
            requests.size(), uncached.size(),
            static_cast<long long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    }
}

bool AtspiAccessibility::shows(const Record& r) {
    // The application itself has no place on screen and stands for all its windows.
    if (r.object.path == kRootPath || !r.states) return true;
    if (hasState(*r.states, ATSPI_STATE_SHOWING)) return true;
    return links_.toolkitOf(r.object.bus).gtk4 && hasState(*r.states, ATSPI_STATE_VISIBLE);
}

void AtspiAccessibility::noteChildren(const Record& r) {
    if (!r.children) return;
    const std::string parent = keyOf(r.object);
    for (const BusObject& child : *r.children) parents_.try_emplace(keyOf(child), parent);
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
    if (links_.toolkitOf(r.object.bus).gtk4) {
        const std::optional<Point> window = windowOrigin(r);
        if (!window) return std::nullopt;
        rootX += window->x;
        rootY += window->y;
    }
    Point origin = connection_ ? connection_->toGlobal(rootX, rootY) : Point{rootX, rootY};
    return Rect{origin.x, origin.y, double(w), double(h)};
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
    const std::optional<int> pid = links_.pidOfBus(window->object.bus);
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

}  // namespace ch::platform::x11
