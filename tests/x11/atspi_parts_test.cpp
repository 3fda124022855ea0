// The parts of the AT-SPI backend that need no bus: the role table and its naming rule, and
// the readers of the replies applications send.

#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include "platform/x11/atspi_bus.h"
#include "platform/x11/atspi_roles.h"

namespace ch::platform::x11 {
namespace {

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
        EXPECT_EQ(r.subrole, c.subrole ? std::optional<std::string>(c.subrole) : std::nullopt)
            << c.atspi;
    }
    // A role number libatspi does not know still gets a name, never an empty one.
    EXPECT_FALSE(axRoleFor(100000).role.empty());
    EXPECT_EQ(camelCaseRole("tearoff menu-item"), "AXTearoffMenuItem");
    EXPECT_EQ(camelCaseRole(""), "AXUnknown");
    EXPECT_EQ(camelCaseRole(nullptr), "AXUnknown");
}

// A method return with the arguments `append` adds.
template <class F>
Message reply(F append) {
    Message m(dbus_message_new(DBUS_MESSAGE_TYPE_METHOD_RETURN));
    DBusMessageIter it;
    dbus_message_iter_init_append(m.get(), &it);
    append(it);
    return m;
}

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
    EXPECT_EQ(*objects, (std::vector<BusObject>{{":1.5", "/org/a11y/atspi/accessible/12"},
                                                {":1.5", "/org/a11y/atspi/accessible/13"}}));
    // The same reply is not a single object, a state set or a string.
    EXPECT_FALSE(readObject(children.get()).has_value());
    EXPECT_FALSE(readStateSet(children.get()).has_value());
    EXPECT_FALSE(readString(children.get()).has_value());

    Message states = reply([](DBusMessageIter& it) {
        DBusMessageIter a;
        dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "u", &a);
        const dbus_uint32_t low = 1u << ATSPI_STATE_FOCUSED,
                            high = 1u << (ATSPI_STATE_READ_ONLY - 32);
        dbus_message_iter_append_basic(&a, DBUS_TYPE_UINT32, &low);
        dbus_message_iter_append_basic(&a, DBUS_TYPE_UINT32, &high);
        dbus_message_iter_close_container(&it, &a);
    });
    EXPECT_EQ(readStateSet(states.get()),
              (uint64_t(1) << ATSPI_STATE_FOCUSED) | (uint64_t(1) << ATSPI_STATE_READ_ONLY));

    Message oneWord = reply([](DBusMessageIter& it) {
        DBusMessageIter a;
        dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "u", &a);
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
    EXPECT_FALSE(readVariantDouble(name.get()).has_value());

    Message extents = reply([](DBusMessageIter& it) {
        DBusMessageIter s;
        dbus_message_iter_open_container(&it, DBUS_TYPE_STRUCT, nullptr, &s);
        for (dbus_int32_t v : {10, -20, 300, 40}) {
            dbus_message_iter_append_basic(&s, DBUS_TYPE_INT32, &v);
        }
        dbus_message_iter_close_container(&it, &s);
    });
    EXPECT_EQ(readExtents(extents.get()), (std::array<int32_t, 4>{10, -20, 300, 40}));
    EXPECT_FALSE(readExtents(nullptr).has_value());
}

TEST(AtspiReplies, ABatchWithoutABusHasNoReplies) {
    CallBatch batch(nullptr);
    std::size_t i =
        batch.send(methodCall({":1.5", "/a"}, "org.a11y.atspi.Accessible", "GetRole"), 100);
    // A name that is no bus name makes no call at all.
    std::size_t j =
        batch.send(methodCall({"not a name", "/a"}, "org.a11y.atspi.Accessible", "GetRole"), 100);
    batch.wait();
    EXPECT_EQ(batch.reply(i), nullptr);
    EXPECT_EQ(batch.reply(j), nullptr);
    EXPECT_EQ(batch.reply(99), nullptr);
}

}  // namespace
}  // namespace ch::platform::x11
