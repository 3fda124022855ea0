#include "platform/x11/atspi_bus.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace ch::platform::x11 {
namespace {

// The path AT-SPI uses for "no object".
constexpr const char* kNullPath = "/org/a11y/atspi/null";

// The match is exact and covers the whole argument list, so a reply with extra arguments fails
// too. A null reply fails as well, which lets the readers take CallBatch::reply unchecked.
bool hasSignature(DBusMessage* reply, const char* signature) {
    return reply && std::strcmp(dbus_message_get_signature(reply), signature) == 0;
}

// Expects the iterator on a struct of a string and an object path, and leaves it there: the caller
// moves on. The two pointers belong to the message, so BusObject copies the text.
std::optional<BusObject> objectAt(DBusMessageIter* structIter) {
    DBusMessageIter fields;
    dbus_message_iter_recurse(structIter, &fields);
    const char* bus = nullptr;
    const char* path = nullptr;
    dbus_message_iter_get_basic(&fields, &bus);
    dbus_message_iter_next(&fields);
    dbus_message_iter_get_basic(&fields, &path);
    if (!bus || !path || !bus[0] || std::strcmp(path, kNullPath) == 0) return std::nullopt;
    return BusObject{bus, path};
}

// Enters the variant of a property reply; false when the reply is not one.
bool enterVariant(DBusMessage* reply, DBusMessageIter* inner, int type) {
    // On this exit `inner` is still uninitialised, so callers must not read it after false.
    if (!hasSignature(reply, "v")) return false;
    DBusMessageIter outer;
    dbus_message_iter_init(reply, &outer);
    dbus_message_iter_recurse(&outer, inner);
    return dbus_message_iter_get_arg_type(inner) == type;
}

// Reads a "(so)" at the iterator and moves past it; none for the null object.
std::optional<BusObject> takeObject(DBusMessageIter* it) {
    std::optional<BusObject> o = objectAt(it);
    dbus_message_iter_next(it);
    return o;
}

// Reads an array of strings and moves the outer iterator past it. Walking `items` does not move
// `it`, hence the separate step at the end. An empty array gives an empty vector.
std::vector<std::string> takeStrings(DBusMessageIter* it) {
    std::vector<std::string> out;
    DBusMessageIter items;
    dbus_message_iter_recurse(it, &items);
    while (dbus_message_iter_get_arg_type(&items) == DBUS_TYPE_STRING) {
        const char* s = nullptr;
        dbus_message_iter_get_basic(&items, &s);
        out.emplace_back(s ? s : "");
        dbus_message_iter_next(&items);
    }
    dbus_message_iter_next(it);
    return out;
}

// T must be the exact wire type of the field, as libdbus writes that many bytes into `v`. For a
// string, T is const char* and the pointer is valid only while the message lives.
template <class T>
T takeBasic(DBusMessageIter* it) {
    T v{};
    dbus_message_iter_get_basic(it, &v);
    dbus_message_iter_next(it);
    return v;
}

}  // namespace

// Objects of one application share the bus name, so the path has to spread them. Both fields take
// part, in keeping with the equality of BusObject.
std::size_t BusObjectHash::operator()(const BusObject& o) const {
    const std::size_t h = std::hash<std::string>()(o.bus);
    return h ^ (std::hash<std::string>()(o.path) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
}

Message methodCall(const BusObject& object, const char* interface, const char* method) {
    // libdbus treats a malformed name or path as a programming error, not as an ordinary failure,
    // so both are checked before it sees them.
    if (!dbus_validate_bus_name(object.bus.c_str(), nullptr) ||
        !dbus_validate_path(object.path.c_str(), nullptr)) {
        return nullptr;
    }
    return Message(
        dbus_message_new_method_call(object.bus.c_str(), object.path.c_str(), interface, method));
}

Message propertyGet(const BusObject& object, const char* interface, const char* property) {
    Message m = methodCall(object, "org.freedesktop.DBus.Properties", "Get");
    // libdbus takes the address of each string pointer, not the pointer itself. The interface here
    // is an argument of Get, the one that owns the property. If appending fails for lack of
    // memory, the half-filled message is dropped.
    if (m && !dbus_message_append_args(m.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING,
                                       &property, DBUS_TYPE_INVALID)) {
        m.reset();
    }
    return m;
}

std::size_t CallBatch::send(Message call, int timeoutMs, DBusConnection* via) {
    DBusConnection* c = via ? via : bus_;
    DBusPendingCall* pending = nullptr;
    if (call && c && !dbus_connection_send_with_reply(c, call.get(), &pending, timeoutMs)) {
        pending = nullptr;
    }
    pending_.emplace_back(pending);
    via_.push_back(c);
    replies_.emplace_back();
    refused_.push_back(false);
    return pending_.size() - 1;
}

void CallBatch::wait() {
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        DBusPendingCall* p = pending_[i].get();
        if (!p) continue;
        DBusConnection* via = via_[i];
        const bool given_up = std::find(timedOut_.begin(), timedOut_.end(), via) != timedOut_.end();
        // NOTE: libdbus counts a blocked call's timeout from the moment of blocking, not of
        // sending. The calls of a batch went out together, so once one of them timed out the
        // rest of that connection's calls are given up as well: a batch to an application that
        // does not answer costs one timeout, not one per call.
        if (given_up && !dbus_pending_call_get_completed(p)) {
            pending_[i].reset();
            continue;
        }
        dbus_pending_call_block(p);
        DBusMessage* reply = dbus_pending_call_steal_reply(p);
        pending_[i].reset();
        if (reply && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
            // libdbus answers a call that timed out with a NoReply error of its own.
            const bool noReply = dbus_message_is_error(reply, DBUS_ERROR_NO_REPLY) ||
                                 dbus_message_is_error(reply, DBUS_ERROR_DISCONNECTED);
            refused_[i] = !noReply;
            if (noReply && !given_up) timedOut_.push_back(via);
            dbus_message_unref(reply);
            reply = nullptr;
        }
        replies_[i].reset(reply);
    }
}

bool CallBatch::timedOutOn(DBusConnection* connection) const {
    return std::find(timedOut_.begin(), timedOut_.end(), connection) != timedOut_.end();
}

bool CallBatch::refused(std::size_t index) const {
    return index < refused_.size() && refused_[index];
}

DBusMessage* CallBatch::reply(std::size_t index) const {
    return index < replies_.size() ? replies_[index].get() : nullptr;
}

std::optional<uint32_t> readUint32(DBusMessage* reply) {
    if (!hasSignature(reply, "u")) return std::nullopt;
    dbus_uint32_t v = 0;
    DBusMessageIter it;
    dbus_message_iter_init(reply, &it);
    dbus_message_iter_get_basic(&it, &v);
    return v;
}

// The first word holds the low 32 bits. Words {5, 1} give (1 << 32) | 5 = 4294967301. The high
// word is widened before the shift, since shifting a 32-bit value by 32 is undefined. Any other
// number of words gives none.
std::optional<uint64_t> readStateSet(DBusMessage* reply) {
    if (!hasSignature(reply, "au")) return std::nullopt;
    DBusMessageIter it, words;
    dbus_message_iter_init(reply, &it);
    dbus_message_iter_recurse(&it, &words);
    const dbus_uint32_t* data = nullptr;
    int count = 0;
    dbus_message_iter_get_fixed_array(&words, &data, &count);
    if (count != 2 || !data) return std::nullopt;
    return (static_cast<uint64_t>(data[1]) << 32) | data[0];
}

std::optional<std::string> readString(DBusMessage* reply) {
    if (!hasSignature(reply, "s")) return std::nullopt;
    const char* s = nullptr;
    DBusMessageIter it;
    dbus_message_iter_init(reply, &it);
    dbus_message_iter_get_basic(&it, &s);
    return std::string(s ? s : "");
}

std::optional<std::vector<std::string>> readStrings(DBusMessage* reply) {
    if (!hasSignature(reply, "as")) return std::nullopt;
    std::vector<std::string> out;
    DBusMessageIter it, items;
    dbus_message_iter_init(reply, &it);
    dbus_message_iter_recurse(&it, &items);
    while (dbus_message_iter_get_arg_type(&items) == DBUS_TYPE_STRING) {
        const char* s = nullptr;
        dbus_message_iter_get_basic(&items, &s);
        out.emplace_back(s ? s : "");
        dbus_message_iter_next(&items);
    }
    return out;
}

std::optional<std::string> readVariantString(DBusMessage* reply) {
    DBusMessageIter inner;
    if (!enterVariant(reply, &inner, DBUS_TYPE_STRING)) return std::nullopt;
    const char* s = nullptr;
    dbus_message_iter_get_basic(&inner, &s);
    return std::string(s ? s : "");
}

std::optional<double> readVariantDouble(DBusMessage* reply) {
    DBusMessageIter inner;
    if (!enterVariant(reply, &inner, DBUS_TYPE_DOUBLE)) return std::nullopt;
    double d = 0;
    dbus_message_iter_get_basic(&inner, &d);
    return d;
}

std::optional<int32_t> readVariantInt32(DBusMessage* reply) {
    DBusMessageIter inner;
    if (!enterVariant(reply, &inner, DBUS_TYPE_INT32)) return std::nullopt;
    dbus_int32_t n = 0;
    dbus_message_iter_get_basic(&inner, &n);
    return n;
}

std::optional<bool> readVariantBool(DBusMessage* reply) {
    DBusMessageIter inner;
    if (!enterVariant(reply, &inner, DBUS_TYPE_BOOLEAN)) return std::nullopt;
    dbus_bool_t b = FALSE;
    dbus_message_iter_get_basic(&inner, &b);
    return b != FALSE;
}

std::optional<std::array<int32_t, 4>> readExtents(DBusMessage* reply) {
    if (!hasSignature(reply, "(iiii)")) return std::nullopt;
    DBusMessageIter it, fields;
    dbus_message_iter_init(reply, &it);
    dbus_message_iter_recurse(&it, &fields);
    std::array<int32_t, 4> out{};
    // The signature guarantees four integers, so the loop needs no type check. The step after the
    // last one merely reports the end.
    for (int32_t& v : out) {
        dbus_int32_t n = 0;
        dbus_message_iter_get_basic(&fields, &n);
        v = n;
        dbus_message_iter_next(&fields);
    }
    return out;
}

std::optional<BusObject> readObject(DBusMessage* reply) {
    if (!hasSignature(reply, "(so)")) return std::nullopt;
    DBusMessageIter it;
    dbus_message_iter_init(reply, &it);
    return objectAt(&it);
}

std::optional<std::vector<BusObject>> readObjects(DBusMessage* reply) {
    if (!hasSignature(reply, "a(so)")) return std::nullopt;
    std::vector<BusObject> out;
    DBusMessageIter it, items;
    dbus_message_iter_init(reply, &it);
    dbus_message_iter_recurse(&it, &items);
    while (dbus_message_iter_get_arg_type(&items) == DBUS_TYPE_STRUCT) {
        // objectAt does not advance, so the step below runs for null objects too.
        if (auto o = objectAt(&items)) out.push_back(std::move(*o));
        dbus_message_iter_next(&items);
    }
    return out;
}

// Fields are taken strictly in signature order, since each take leaves the iterator on the next
// one. Even unwanted fields must be taken, or all later reads would be off by one. The two forms
// differ only after the parent: two integers, or an array of children.
std::optional<std::vector<CacheItem>> readCacheItems(DBusMessage* reply) {
    const bool current = hasSignature(reply, "a((so)(so)(so)iiassusau)");
    if (!current && !hasSignature(reply, "a((so)(so)(so)a(so)assusau)")) return std::nullopt;
    std::vector<CacheItem> out;
    DBusMessageIter it, items;
    dbus_message_iter_init(reply, &it);
    dbus_message_iter_recurse(&it, &items);
    while (dbus_message_iter_get_arg_type(&items) == DBUS_TYPE_STRUCT) {
        DBusMessageIter fields;
        dbus_message_iter_recurse(&items, &fields);
        CacheItem item;
        std::optional<BusObject> object = takeObject(&fields);
        takeObject(&fields);  // the application
        item.parent = takeObject(&fields);
        if (current) {
            item.indexInParent = takeBasic<dbus_int32_t>(&fields);
            item.childCount = takeBasic<dbus_int32_t>(&fields);
        } else {
            std::vector<BusObject> children;
            DBusMessageIter list;
            dbus_message_iter_recurse(&fields, &list);
            while (dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_STRUCT) {
                if (auto child = takeObject(&list)) children.push_back(std::move(*child));
            }
            // `list` walked the array on its own; `fields` still stands on it.
            dbus_message_iter_next(&fields);
            item.children = std::move(children);
        }
        item.interfaces = takeStrings(&fields);
        const char* name = takeBasic<const char*>(&fields);
        item.name = name ? name : "";
        item.role = takeBasic<dbus_uint32_t>(&fields);
        takeBasic<const char*>(&fields);  // the description
        DBusMessageIter words;
        dbus_message_iter_recurse(&fields, &words);
        const dbus_uint32_t* data = nullptr;
        int count = 0;
        dbus_message_iter_get_fixed_array(&words, &data, &count);
        // The null object stands for nothing to describe; a state set that is not two words
        // is not one.
        if (object && count == 2 && data) {
            item.states = (static_cast<uint64_t>(data[1]) << 32) | data[0];
            item.object = std::move(*object);
            out.push_back(std::move(item));
        }
        dbus_message_iter_next(&items);
    }
    return out;
}

// Works in three passes: make the slots, fill them, then keep the lists without a gap or clash.
// The slots must all exist before filling, because a child may come before its parent in `items`.
// With a count of 2, children at indexes 1 and 0 come out as 0, 1; if only index 1 turns up, there
// is no list.
std::unordered_map<BusObject, std::vector<BusObject>, BusObjectHash> completeChildLists(
    const std::vector<CacheItem>& items) {
    std::unordered_map<BusObject, std::vector<BusObject>, BusObjectHash> lists;
    // Each counted parent's slots, filled by the items that name it; a clash or an index out
    // of range spoils the list.
    struct Slots {
        std::vector<const BusObject*> children;
        bool spoilt = false;
    };
    std::unordered_map<BusObject, Slots, BusObjectHash> slots;
    for (const CacheItem& item : items) {
        if (item.children) {
            lists.emplace(item.object, *item.children);
        } else if (item.childCount >= 0) {
            // A count of 0 makes no slots and ends as an empty list, which tells a known leaf from
            // an object with no entry.
            slots[item.object].children.assign(static_cast<std::size_t>(item.childCount), nullptr);
        }
    }
    for (const CacheItem& item : items) {
        if (!item.parent || item.indexInParent < 0) continue;
        auto found = slots.find(*item.parent);
        // The parent gave no count, listed its children itself or is not among the items.
        if (found == slots.end()) continue;
        Slots& s = found->second;
        const auto index = static_cast<std::size_t>(item.indexInParent);
        if (index >= s.children.size() || s.children[index]) {
            s.spoilt = true;
            continue;
        }
        // Points into `items`, which stays unchanged during the call; the objects are copied only
        // for lists that pass.
        s.children[index] = &item.object;
    }
    for (auto& [parent, s] : slots) {
        if (s.spoilt) continue;
        if (std::find(s.children.begin(), s.children.end(), nullptr) != s.children.end()) continue;
        std::vector<BusObject> list;
        list.reserve(s.children.size());
        for (const BusObject* child : s.children) list.push_back(*child);
        lists.emplace(parent, std::move(list));
    }
    return lists;
}

}  // namespace ch::platform::x11
