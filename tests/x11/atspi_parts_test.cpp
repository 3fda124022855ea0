// The parts of the AT-SPI backend that need no bus: the role table and its naming rule, the
// readers of the replies applications send, and the child lists made from an application's
// cache.

#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include <map>

#include "platform/x11/atspi_bus.h"
#include "platform/x11/atspi_roles.h"

namespace ch::platform::x11 {
namespace {

// Checks the bus-free parts of the AT-SPI backend against expected values held in tables and
// literals. Replies are built in memory by reply(), whose callers append the arguments through
// libdbus iterators, and are then handed straight to the reader under test. For the cache tests,
// cacheReply() turns ItemSpec rows into one such message, readCacheItems() parses it, and
// listsByPath() reduces the resulting child lists to plain paths that can be compared. The tests
// share no state, so they can run in any order.
struct RoleCase {
    AtspiRole atspi;
    const char* role;
    const char* subrole;  // null: none
};

TEST(AtspiRoles, TableAndCamelCaseRule) {
    const RoleCase cases[] = {
        {ATSPI_ROLE_PUSH_BUTTON, "AXButton", nullptr},
        {ATSPI_ROLE_ENTRY, "AXTextField", nullptr},
        {ATSPI_ROLE_TEXT, "AXTextField", nullptr},
        {ATSPI_ROLE_PASSWORD_TEXT, "AXTextField", "AXSecureTextField"},
        {ATSPI_ROLE_FRAME, "AXWindow", "AXStandardWindow"},
        {ATSPI_ROLE_DIALOG, "AXWindow", "AXDialog"},
        {ATSPI_ROLE_APPLICATION, "AXApplication", nullptr},
        {ATSPI_ROLE_TOGGLE_BUTTON, "AXCheckBox", "AXToggle"},
        {ATSPI_ROLE_PAGE_TAB, "AXRadioButton", "AXTabButton"},
        {ATSPI_ROLE_FILLER, "AXGroup", nullptr},
        {ATSPI_ROLE_SCROLL_PANE, "AXScrollArea", nullptr},
        // Roles without a counterpart: "AX" and the AT-SPI name in CamelCase.
        {ATSPI_ROLE_STATUS_BAR, "AXStatusBar", nullptr},
        {ATSPI_ROLE_TABLE_COLUMN_HEADER, "AXTableColumnHeader", nullptr},
        {ATSPI_ROLE_LIST_ITEM, "AXListItem", nullptr},
        {ATSPI_ROLE_UNKNOWN, "AXUnknown", nullptr},
    };
    for (const RoleCase& c : cases) {
        AxRole r = axRoleFor(static_cast<uint32_t>(c.atspi));
        EXPECT_EQ(r.role, c.role) << c.atspi;
        // The null test must come first, since building a std::string from a null pointer is
        // undefined. A null in the table therefore demands that no subrole is set, not that it is
        // an empty string.
        EXPECT_EQ(r.subrole, c.subrole ? std::optional<std::string>(c.subrole) : std::nullopt)
            << c.atspi;
    }
    // A role number libatspi does not know still gets a name, never an empty one.
    EXPECT_FALSE(axRoleFor(100000).role.empty());
    // Spaces and hyphens both end a word and are dropped: tearoff, menu and item each get a
    // capital and follow the AX prefix.
    EXPECT_EQ(camelCaseRole("tearoff menu-item"), "AXTearoffMenuItem");
    // With no letters to work from, the rule would leave a bare "AX", so empty and null names both
    // fall back to AXUnknown.
    EXPECT_EQ(camelCaseRole(""), "AXUnknown");
    EXPECT_EQ(camelCaseRole(nullptr), "AXUnknown");
}

// A method return with the arguments `append` adds.
template <class F>
Message reply(F append) {
    Message m(dbus_message_new(DBUS_MESSAGE_TYPE_METHOD_RETURN));
    DBusMessageIter it;
    dbus_message_iter_init_append(m.get(), &it);
    // The callback works on the top-level iterator and must close every container it opens before
    // it returns, or the message stays unfinished.
    append(it);
    return m;
}

// Appends one (so) pair, a bus name and an object path, the form in which AT-SPI refers to an
// accessible. libdbus wants a null signature for a struct, because the fields define it, and takes
// the address of each value, hence the pointer to a pointer for strings. The path must be a valid
// D-Bus object path.
void appendObject(DBusMessageIter& into, const char* bus, const char* path) {
    DBusMessageIter s;
    dbus_message_iter_open_container(&into, DBUS_TYPE_STRUCT, nullptr, &s);
    dbus_message_iter_append_basic(&s, DBUS_TYPE_STRING, &bus);
    dbus_message_iter_append_basic(&s, DBUS_TYPE_OBJECT_PATH, &path);
    dbus_message_iter_close_container(&into, &s);
}

TEST(AtspiReplies, ObjectsStatesAndVariantsAreReadOnlyInTheirOwnShape) {
    Message children = reply([](DBusMessageIter& it) {
        DBusMessageIter a;
        dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "(so)", &a);
        appendObject(a, ":1.5", "/org/a11y/atspi/accessible/12");
        appendObject(a, ":1.5", "/org/a11y/atspi/null");  // the null object: left out
        appendObject(a, ":1.5", "/org/a11y/atspi/accessible/13");
        dbus_message_iter_close_container(&it, &a);
    });
    auto objects = readObjects(children.get());
    ASSERT_TRUE(objects.has_value());
    // Three references went in and two come out: the null object is dropped and the others keep
    // their order.
    EXPECT_EQ(*objects, (std::vector<BusObject>{{":1.5", "/org/a11y/atspi/accessible/12"},
                                                {":1.5", "/org/a11y/atspi/accessible/13"}}));
    // The same reply is not a single object, a state set or a string.
    EXPECT_FALSE(readObject(children.get()).has_value());
    // An array alone is not enough: the elements here are structs, while a state set is an array
    // of unsigned words.
    EXPECT_FALSE(readStateSet(children.get()).has_value());
    EXPECT_FALSE(readString(children.get()).has_value());

    Message states = reply([](DBusMessageIter& it) {
        DBusMessageIter a;
        dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "u", &a);
        // A state set travels as two 32-bit words, low word first. States from 32 up go into the
        // second word at their number less 32; shifting a 32-bit value by the full number would be
        // undefined.
        const dbus_uint32_t low = 1u << ATSPI_STATE_FOCUSED,
                            high = 1u << (ATSPI_STATE_READ_ONLY - 32);
        dbus_message_iter_append_basic(&a, DBUS_TYPE_UINT32, &low);
        dbus_message_iter_append_basic(&a, DBUS_TYPE_UINT32, &high);
        dbus_message_iter_close_container(&it, &a);
    });
    // The expected value is built from 64-bit ones because the read-only state lies above bit 31.
    // It also fails if the two words are joined in the wrong order.
    EXPECT_EQ(readStateSet(states.get()),
              (uint64_t(1) << ATSPI_STATE_FOCUSED) | (uint64_t(1) << ATSPI_STATE_READ_ONLY));

    Message oneWord = reply([](DBusMessageIter& it) {
        DBusMessageIter a;
        dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "u", &a);
        // The value does not matter; the array is refused for its length.
        const dbus_uint32_t w = 7;
        dbus_message_iter_append_basic(&a, DBUS_TYPE_UINT32, &w);
        dbus_message_iter_close_container(&it, &a);
    });
    EXPECT_FALSE(readStateSet(oneWord.get()).has_value()) << "a state set has two words";

    Message name = reply([](DBusMessageIter& it) {
        DBusMessageIter v;
        const char* s = "Press";
        dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "s", &v);
        dbus_message_iter_append_basic(&v, DBUS_TYPE_STRING, &s);
        dbus_message_iter_close_container(&it, &v);
    });
    EXPECT_EQ(readVariantString(name.get()), "Press");
    // The type inside the variant is checked as well, so a string gives no value rather than a
    // zero.
    EXPECT_FALSE(readVariantDouble(name.get()).has_value());

    Message extents = reply([](DBusMessageIter& it) {
        DBusMessageIter s;
        dbus_message_iter_open_container(&it, DBUS_TYPE_STRUCT, nullptr, &s);
        // The negative number shows that the sign survives, as it must for something placed left
        // of or above the origin.
        for (dbus_int32_t v : {10, -20, 300, 40}) {
            dbus_message_iter_append_basic(&s, DBUS_TYPE_INT32, &v);
        }
        dbus_message_iter_close_container(&it, &s);
    });
    EXPECT_EQ(readExtents(extents.get()), (std::array<int32_t, 4>{10, -20, 300, 40}));
    // A null reply is what CallBatch::reply() gives for a call that got no answer, so a reader has
    // to take it and report no value.
    EXPECT_FALSE(readExtents(nullptr).has_value());
}

TEST(AtspiReplies, ABatchWithoutABusHasNoReplies) {
    CallBatch batch(nullptr);
    // send() hands back an index even when no call can be made, and that index is later used to
    // ask for the reply.
    std::size_t i =
        batch.send(methodCall({":1.5", "/a"}, "org.a11y.atspi.Accessible", "GetRole"), 100);
    // A name that is no bus name makes no call at all.
    std::size_t j =
        batch.send(methodCall({"not a name", "/a"}, "org.a11y.atspi.Accessible", "GetRole"), 100);
    // Nothing is pending here, so this has to return rather than wait for answers that cannot
    // come.
    batch.wait();
    EXPECT_EQ(batch.reply(i), nullptr);
    EXPECT_EQ(batch.reply(j), nullptr);
    // An index that send() never gave out yields null too, instead of reading past the end.
    EXPECT_EQ(batch.reply(99), nullptr);
}

// One cache item as an application sends it, in the current form (`children` null) or the
// older one.
struct ItemSpec {
    const char* path;
    const char* parent;  // null: the null object
    // Place among the parent's children, from 0; -1 means the element has none. Like the count, it
    // is written only in the current form.
    int32_t index;
    // Number of children the element claims, which may differ from the items really present; -1
    // means it does not say.
    int32_t count;
    std::vector<const char*> children;  // the older form only
    const char* name;
    uint32_t role;
};

// Writes the fields in exactly the order of the signature: object, application, parent, then the
// child array (older) or index and count (current), then interfaces, name, role, description and
// states. A change to the order or to a type must be made in both signature strings too.
Message cacheReply(const std::vector<ItemSpec>& items, bool older) {
    // Capturing by reference is fine because reply() runs the lambda before it returns.
    return reply([&](DBusMessageIter& it) {
        DBusMessageIter array;
        dbus_message_iter_open_container(
            &it, DBUS_TYPE_ARRAY, older ? "((so)(so)(so)a(so)assusau)" : "((so)(so)(so)iiassusau)",
            &array);
        for (const ItemSpec& item : items) {
            // One iterator serves each inner array in turn, so an array must be closed before the
            // next is opened or another field is added to the struct.
            DBusMessageIter s, list;
            dbus_message_iter_open_container(&array, DBUS_TYPE_STRUCT, nullptr, &s);
            appendObject(s, ":1.7", item.path);
            appendObject(s, ":1.7", "/org/a11y/atspi/accessible/root");
            appendObject(s, ":1.7", item.parent ? item.parent : "/org/a11y/atspi/null");
            if (older) {
                dbus_message_iter_open_container(&s, DBUS_TYPE_ARRAY, "(so)", &list);
                for (const char* child : item.children) appendObject(list, ":1.7", child);
                dbus_message_iter_close_container(&s, &list);
            } else {
                dbus_message_iter_append_basic(&s, DBUS_TYPE_INT32, &item.index);
                dbus_message_iter_append_basic(&s, DBUS_TYPE_INT32, &item.count);
            }
            dbus_message_iter_open_container(&s, DBUS_TYPE_ARRAY, "s", &list);
            const char* component = "org.a11y.atspi.Component";
            dbus_message_iter_append_basic(&list, DBUS_TYPE_STRING, &component);
            dbus_message_iter_close_container(&s, &list);
            dbus_message_iter_append_basic(&s, DBUS_TYPE_STRING, &item.name);
            dbus_message_iter_append_basic(&s, DBUS_TYPE_UINT32, &item.role);
            // Needed to fill its slot in the signature, though no test looks at it.
            const char* description = "ignored";
            dbus_message_iter_append_basic(&s, DBUS_TYPE_STRING, &description);
            dbus_message_iter_open_container(&s, DBUS_TYPE_ARRAY, "u", &list);
            const dbus_uint32_t low = 1u << ATSPI_STATE_SHOWING,
                                high = 1u << (ATSPI_STATE_READ_ONLY - 32);
            dbus_message_iter_append_basic(&list, DBUS_TYPE_UINT32, &low);
            dbus_message_iter_append_basic(&list, DBUS_TYPE_UINT32, &high);
            dbus_message_iter_close_container(&s, &list);
            dbus_message_iter_close_container(&array, &s);
        }
        dbus_message_iter_close_container(&it, &array);
    });
}

// The complete child lists by path, for comparing.
std::map<std::string, std::vector<std::string>> listsByPath(const std::vector<CacheItem>& items) {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& [parent, children] : completeChildLists(items)) {
        // The entry is created before the loop, so a parent known to have no children shows up
        // with an empty list, while a parent whose list is not known is missing altogether. Bus
        // names can be dropped because cacheReply() uses a single one.
        std::vector<std::string>& paths = out[parent.path];
        for (const BusObject& child : children) paths.push_back(child.path);
    }
    return out;
}

TEST(AtspiCache, BothFormsOfTheAnswerAreReadFieldForField) {
    const uint32_t frame = ATSPI_ROLE_FRAME;
    for (bool older : {false, true}) {
        SCOPED_TRACE(older ? "older form" : "current form");
        // Each row carries both the child paths and the index and count, and cacheReply() writes
        // only those its form has. The same two elements can thus be checked in both forms.
        Message m = cacheReply({{"/a/root", nullptr, -1, 1, {"/a/1"}, "App", frame},
                                {"/a/1", "/a/root", 0, 0, {}, "Window \xc3\xa9", frame}},
                               older);
        auto items = readCacheItems(m.get());
        // Stops the test before the optional is dereferenced below.
        ASSERT_TRUE(items.has_value());
        ASSERT_EQ(items->size(), 2u);
        const CacheItem& w = (*items)[1];
        EXPECT_EQ(w.object, (BusObject{":1.7", "/a/1"}));
        EXPECT_EQ(w.parent, (BusObject{":1.7", "/a/root"}));
        EXPECT_FALSE((*items)[0].parent.has_value()) << "the null object is no parent";
        // The two escaped bytes are one accented letter in UTF-8, which must come through
        // unchanged.
        EXPECT_EQ(w.name, "Window \xc3\xa9");
        EXPECT_EQ(w.role, frame);
        EXPECT_EQ(w.interfaces, std::vector<std::string>{"org.a11y.atspi.Component"});
        EXPECT_EQ(w.states,
                  (uint64_t(1) << ATSPI_STATE_SHOWING) | (uint64_t(1) << ATSPI_STATE_READ_ONLY));
        if (older) {
            EXPECT_EQ((*items)[0].children, (std::vector<BusObject>{{":1.7", "/a/1"}}));
        } else {
            EXPECT_EQ(w.indexInParent, 0);
            EXPECT_EQ((*items)[0].childCount, 1);
            // No value here means the form carries no child array, which differs from an array
            // that is empty.
            EXPECT_FALSE(w.children.has_value());
        }
        // Both forms must lead to the same lists, whether children were named outright or worked
        // out from index and count.
        EXPECT_EQ(listsByPath(*items), (std::map<std::string, std::vector<std::string>>{
                                           {"/a/root", {"/a/1"}}, {"/a/1", {}}}));
    }
    // Another reply is not a cache.
    Message objects = reply([](DBusMessageIter& it) {
        DBusMessageIter a;
        dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "(so)", &a);
        appendObject(a, ":1.5", "/org/a11y/atspi/accessible/12");
        dbus_message_iter_close_container(&it, &a);
    });
    // This is also an array of structs, but with the wrong fields, so the element type must be
    // checked and not just the outer array.
    EXPECT_FALSE(readCacheItems(objects.get()).has_value());
    EXPECT_FALSE(readCacheItems(nullptr).has_value());
}

TEST(AtspiCache, AChildListIsKnownOnlyWhenEveryPlaceIsFilledOnce) {
    struct Case {
        const char* what;
        std::vector<ItemSpec> items;
        // Expected lists by path. A path left out means its children are not known; an empty list
        // means it is known to have none.
        std::map<std::string, std::vector<std::string>> lists;
    };
    const uint32_t r = ATSPI_ROLE_PANEL;
    // For example, a count of 2 with only index 1 present leaves place 0 open, so /p has no list.
    // With a count of 1, index 0 fills the only place, yet a further child at index 5 still makes
    // the list unknown, whereas one at index -1 is passed over and /p keeps /c0.
    const Case cases[] = {
        {"in index order whatever the order of the items",
         {{"/p", nullptr, -1, 3, {}, "", r},
          {"/c2", "/p", 2, 0, {}, "", r},
          {"/c0", "/p", 0, 0, {}, "", r},
          {"/c1", "/p", 1, 0, {}, "", r}},
         {{"/p", {"/c0", "/c1", "/c2"}}, {"/c0", {}}, {"/c1", {}}, {"/c2", {}}}},
        {"a child the cache leaves out",
         {{"/p", nullptr, -1, 2, {}, "", r}, {"/c1", "/p", 1, 0, {}, "", r}},
         {{"/c1", {}}}},
        {"two children claiming one place",
         {{"/p", nullptr, -1, 2, {}, "", r},
          {"/c0", "/p", 0, 0, {}, "", r},
          {"/x", "/p", 0, 0, {}, "", r},
          {"/c1", "/p", 1, 0, {}, "", r}},
         {{"/c0", {}}, {"/x", {}}, {"/c1", {}}}},
        {"an index beyond the count",
         {{"/p", nullptr, -1, 1, {}, "", r},
          {"/c0", "/p", 0, 0, {}, "", r},
          {"/c5", "/p", 5, 0, {}, "", r}},
         {{"/c0", {}}, {"/c5", {}}}},
        {"an element that does not give its count (it manages its descendants)",
         {{"/p", nullptr, -1, -1, {}, "", r}, {"/c0", "/p", 0, 0, {}, "", r}},
         {{"/c0", {}}}},
        {"a child without an index in a full list (an element that left it)",
         {{"/p", nullptr, -1, 1, {}, "", r},
          {"/c0", "/p", 0, 0, {}, "", r},
          {"/gone", "/p", -1, 0, {}, "", r}},
         {{"/p", {"/c0"}}, {"/c0", {}}, {"/gone", {}}}},
    };
    for (const Case& c : cases) {
        // Only the current form is used, as it is the one where lists have to be pieced together
        // from indexes and counts.
        Message m = cacheReply(c.items, false);
        auto items = readCacheItems(m.get());
        // A failure here ends the whole test, so later cases do not run; a mismatch in the lists
        // below is reported and the loop goes on.
        ASSERT_TRUE(items.has_value()) << c.what;
        EXPECT_EQ(listsByPath(*items), c.lists) << c.what;
    }
}

}  // namespace
}  // namespace ch::platform::x11
