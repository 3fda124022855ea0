// Accessibility over AT-SPI on the virtual desktop: the real helper reads the fixture
// application's widgets (roles, titles, values, frames), follows the keyboard focus as it
// moves, withholds the password field, survives an application that stops answering, and
// reports the accessibility switch of the session. A tree read through the application's
// cache is the tree read element by element.

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "desktop_harness.h"

namespace ch::testing::desktop {
namespace {

const std::string kPermissionDenied =
    "permission_denied: 시스템 설정에서 손쉬운 사용을 허용하세요.";

// Every node of a ui_tree result, in pre-order.
void flatten(const Json& node, std::vector<Json>& out) {
    out.push_back(node);
    for (const Json& child : node["children"]) flatten(child, out);
}

std::vector<Json> nodesOf(const Json& tree) {
    std::vector<Json> out;
    if (tree.contains("nodes") && !tree["nodes"].empty()) flatten(tree["nodes"][0], out);
    return out;
}

const Json* findNode(const std::vector<Json>& nodes, const std::string& role,
                     const std::string& title) {
    for (const Json& n : nodes) {
        if (n["role"] == role && n["title"] == title) return &n;
    }
    return nullptr;
}

// The window manager's frame around a client window: its ancestor that is a child of the
// root, with the border counted in.
std::optional<Box> frameGeometry(XTestDisplay& x, Window client) {
    Window w = client;
    for (int i = 0; i < 8; ++i) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(x.display(), w, &root, &parent, &children, &count)) return std::nullopt;
        if (children) XFree(children);
        if (parent == root) break;
        w = parent;
    }
    Window root = 0;
    int gx = 0, gy = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(x.display(), w, &root, &gx, &gy, &width, &height, &border, &depth)) {
        return std::nullopt;
    }
    return Box{gx, gy, int(width + 2 * border), int(height + 2 * border)};
}

void expectFrame(const Json& node, const Box& box, const char* what) {
    const Json& f = node["frame"];
    EXPECT_NEAR(f["x"].get<double>(), box.x, 1) << what;
    EXPECT_NEAR(f["y"].get<double>(), box.y, 1) << what;
    EXPECT_NEAR(f["w"].get<double>(), box.width, 1) << what;
    EXPECT_NEAR(f["h"].get<double>(), box.height, 1) << what;
}

class AtspiDesktop : public FixtureInFront {
  protected:
    Json uiTree() {
        const std::string id = fixture.options().appId;
        return helper.ok({{"op", "ui_tree"}, {"app", id}, {"apps", Json::array({id})}});
    }

    // Puts the focus into a widget with a real click (XTest); the fixture reports the press
    // on that widget, which GTK handles together with the focus change.
    void focusByClick(const std::string& widget) {
        auto [cx, cy] = fixture.widgetCentre(x, widget);
        x.click(cx, cy);
        ASSERT_TRUE(fixture.waitFor([&](const Json& e) {
            return e.value("event", "") == "button" && e.value("widget", Json()) == widget;
        })) << widget;
    }
};

TEST_F(AtspiDesktop, UiTreeListsTheWidgetsWithTableRolesAndTheirRealFrames) {
    focusByClick("entry");
    const Json tree = uiTree();
    ASSERT_FALSE(tree.is_null());
    EXPECT_EQ(tree["app"]["id"], fixture.options().appId);
    EXPECT_EQ(tree["app"]["pid"], fixture.pid());
    const std::vector<Json> nodes = nodesOf(tree);
    ASSERT_FALSE(nodes.empty());
    EXPECT_EQ(nodes[0]["role"], "AXApplication");

    auto client = x.geometry(fixture.window());
    auto frame = frameGeometry(x, fixture.window());
    ASSERT_TRUE(client && frame);
    auto inWindow = [&](const std::string& name) {
        Box w = fixture.widget(name);
        return Box{client->x + w.x, client->y + w.y, w.width, w.height};
    };

    const Json* window = findNode(nodes, "AXWindow", fixture.options().title);
    ASSERT_NE(window, nullptr) << tree.dump();
    // GTK reports a top-level's extents with the window manager's decorations.
    expectFrame(*window, *frame, "window");

    const Json* entry = findNode(nodes, "AXTextField", "Entry");
    ASSERT_NE(entry, nullptr) << tree.dump();
    expectFrame(*entry, inWindow("entry"), "entry");
    EXPECT_TRUE((*entry)["enabled"].get<bool>());
    EXPECT_TRUE((*entry)["focused"].get<bool>());
    EXPECT_TRUE((*entry)["value"].is_string());

    const Json* button = findNode(nodes, "AXButton", "Press");
    ASSERT_NE(button, nullptr) << tree.dump();
    expectFrame(*button, inWindow("button"), "button");
    EXPECT_FALSE((*button)["focused"].get<bool>());

    const Json* log = findNode(nodes, "AXTextField", "Log view");
    ASSERT_NE(log, nullptr) << tree.dump();
    const Box logBox = inWindow("log");
    EXPECT_NEAR((*log)["frame"]["x"].get<double>(), logBox.x, 1);
    EXPECT_NEAR((*log)["frame"]["y"].get<double>(), logBox.y, 1);

    // The password entry: listed with its role and frame, but no title, value or children.
    const Box passwordBox = inWindow("password");
    const Json* password = nullptr;
    for (const Json& n : nodes) {
        if (n["role"] == "AXTextField" &&
            std::abs(n["frame"]["y"].get<double>() - passwordBox.y) < 1 &&
            std::abs(n["frame"]["x"].get<double>() - passwordBox.x) < 1) {
            password = &n;
        }
    }
    ASSERT_NE(password, nullptr) << tree.dump();
    expectFrame(*password, passwordBox, "password");
    EXPECT_EQ((*password)["title"], "");
    EXPECT_FALSE(password->contains("value"));
    EXPECT_TRUE((*password)["children"].empty());
}

TEST_F(AtspiDesktop, FocusedFollowsTheFocusFromTheEntryToThePasswordEntry) {
    focusByClick("entry");
    Json first = helper.ok({{"op", "focused"}});
    EXPECT_EQ(first["app"]["pid"], fixture.pid());
    EXPECT_EQ(first["element"], (Json{{"role", "AXTextField"}, {"secure", false}}));

    // The focus moves between two reads: a later read sees it where it is now. (On a busy
    // machine GTK's accessibility side lags the move itself: for a moment the application
    // reports no focused element at all, which the helper rightly calls unknown and secure.)
    auto expectFocusReaches = [&](const std::string& widget, const Json& expected) {
        std::vector<Json> skipped;
        ASSERT_TRUE(fixture.waitFor(
            [&](const Json& e) {
                return e.value("event", "") == "focus" && e.value("widget", Json()) == widget;
            },
            5s, &skipped))
            << widget << "; the fixture reported instead: " << Json(skipped).dump();
        Json seen;
        EXPECT_TRUE(XTestDisplay::eventually([&] {
            seen = helper.ok({{"op", "focused"}})["element"];
            return seen == expected;
        })) << widget
            << ": last read " << seen.dump();
    };
    x.key(XK_Tab);
    expectFocusReaches("password", Json{{"role", "AXTextField"}, {"secure", true}});
    x.key(XK_Tab);
    expectFocusReaches("button", Json{{"role", "AXButton"}, {"secure", false}});
}

// Reading the focus probes for another client's keyboard grab with a grab of the helper's
// own. A key that the user (here: another X client) presses once the answer is out must
// reach the application, not a grab that the server has not yet released.
TEST_F(AtspiDesktop, KeysPressedRightAfterAFocusedReadReachTheApplication) {
    focusByClick("entry");
    int lost = 0;
    for (int round = 0; round < 40; ++round) {
        helper.ok({{"op", "focused"}});
        x.key(XK_a);
        if (!fixture.waitFor([](const Json& e) { return e.value("event", "") == "key"; }, 2s)) {
            ++lost;
        }
    }
    EXPECT_EQ(lost, 0) << "of 40 keys";
}

// The helper remembers each process's name on the accessibility bus. An application that
// leaves the bus and joins it again under a new name must still be found.
TEST_F(AtspiDesktop, AnApplicationThatRejoinsTheAccessibilityBusIsFoundUnderItsNewName) {
    auto entryOf = [&](const Json& tree) {
        const std::vector<Json> nodes = nodesOf(tree);
        const Json* entry = findNode(nodes, "AXTextField", "Entry");
        return entry ? *entry : Json();
    };
    const Json before = entryOf(uiTree());
    ASSERT_TRUE(before.is_object()) << "no entry before";
    ASSERT_GT(before["frame"].value("w", 0.0), 0) << before.dump();
    for (int rejoin = 0; rejoin < 2; ++rejoin) {
        // The same process joins again under a new name (the fixture starts afresh).
        ASSERT_EQ(kill(fixture.pid(), SIGUSR1), 0);
        ASSERT_TRUE(fixture.waitFor("accessibility-reconnected", 15s));
        // Read from the old name, the tree would be the application element alone.
        Json after;
        EXPECT_TRUE(XTestDisplay::eventually([&] {
            after = entryOf(uiTree());
            return after.is_object();
        })) << "rejoin "
            << rejoin;
        EXPECT_EQ(after.value("frame", Json()), before["frame"]);
    }
}

TEST_F(AtspiDesktop, AStoppedApplicationGivesItsOneNodeAndTheHelperStaysResponsive) {
    ASSERT_FALSE(nodesOf(uiTree()).empty());
    ASSERT_EQ(kill(fixture.pid(), SIGSTOP), 0);
    struct Resume {
        int pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume{fixture.pid()};

    const auto started = Clock::now();
    const Json tree = uiTree();
    const auto took = Clock::now() - started;
    // The walk's budget is 8 s; an application that answers nothing costs one 0.2 s timeout
    // per batch of reads, far inside it.
    EXPECT_LT(took, 8s);
    const std::vector<Json> nodes = nodesOf(tree);
    ASSERT_EQ(nodes.size(), 1u) << tree.dump();
    EXPECT_EQ(nodes[0]["role"], "");
    EXPECT_EQ(nodes[0]["title"], "");
    EXPECT_EQ(nodes[0]["frame"], (Json{{"x", 0.0}, {"y", 0.0}, {"w", 0.0}, {"h", 0.0}}));
    EXPECT_TRUE(nodes[0]["children"].empty());

    // Still answering, the stopped application included.
    Json apps = helper.ok({{"op", "apps"}}, 3s);
    bool listed = false;
    for (const Json& a : apps) listed = listed || a["pid"] == fixture.pid();
    EXPECT_TRUE(listed);
    EXPECT_EQ(helper.ok({{"op", "focused"}}, 3s)["element"],
              (Json{{"role", ""}, {"secure", true}}));
}

// The same application's tree through a helper that reads the application's cache and through
// one that reads element by element (COMPUTER_HELPER_ACCESSIBILITY_CACHE=0). The per-element
// tree is read until it stays the same, so that an application still settling cannot make the
// two differ.
void expectTheSameTreeBothWays(const std::string& id, const std::string& mustContain) {
    const Json request = {{"op", "ui_tree"}, {"app", id}, {"apps", Json::array({id})}};
    Helper cached({}, {"--verbose"});
    Helper perElement({{"COMPUTER_HELPER_ACCESSIBILITY_CACHE", "0"}}, {"--verbose"});
    perElement.ok({{"op", "request_permission"}, {"kind", "accessibility"}});
    Json settled = perElement.ok(request);
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(250ms);
        Json again = perElement.ok(request);
        const bool same = again == settled && nodesOf(again).size() > 10;
        settled = std::move(again);
        if (same) break;
    }
    // The first walk also makes the application start its cache.
    cached.ok(request);
    const Json throughCache = cached.ok(request);
    EXPECT_EQ(throughCache, settled);
    EXPECT_EQ(throughCache, perElement.ok(request)) << "the application changed meanwhile";

    const std::vector<Json> nodes = nodesOf(throughCache);
    EXPECT_GT(nodes.size(), 10u) << throughCache.dump();
    EXPECT_NE(throughCache.dump().find(mustContain), std::string::npos) << throughCache.dump();

    // Each helper took the way it was meant to.
    cached.process().closeInput();
    perElement.process().closeInput();
    EXPECT_EQ(cached.process().wait(), 0);
    EXPECT_EQ(perElement.process().wait(), 0);
    const std::string kCacheUsed = "cached element(s)";
    EXPECT_NE(cached.process().stderrText().find(kCacheUsed), std::string::npos)
        << cached.process().stderrText();
    EXPECT_EQ(perElement.process().stderrText().find(kCacheUsed), std::string::npos);
}

TEST_F(AtspiDesktop, TheFixturesTreeIsTheSameThroughItsCacheAndElementByElement) {
    expectTheSameTreeBothWays(fixture.options().appId, "\"title\":\"Press\"");
}

TEST(AtspiCache, GeditsTreeIsTheSameThroughItsCacheAndElementByElement) {
    XTestDisplay x;
    Program gedit("/usr/bin/gedit", {"--new-window"});
    ASSERT_TRUE(x.waitForWindowOfPid(gedit.process().pid()).has_value())
        << "gedit showed no window";
    expectTheSameTreeBothWays("org.gnome.gedit", "\"role\":\"AXTextField\"");
}

TEST(AtspiPermission, StartsDisabledAndRequestPermissionEnablesIt) {
    Fixture fixture;
    ASSERT_TRUE(fixture.ready());
    Helper helper;
    EXPECT_EQ(helper.ok({{"op", "permissions"}})["accessibility"], false);
    const std::string id = fixture.options().appId;
    EXPECT_EQ(helper.error({{"op", "ui_tree"}, {"app", id}, {"apps", Json::array({id})}}),
              kPermissionDenied);

    EXPECT_EQ(helper.ok({{"op", "request_permission"}, {"kind", "accessibility"}}),
              (Json{{"requested", true}}));
    EXPECT_EQ(helper.ok({{"op", "permissions"}})["accessibility"], true);
    EXPECT_FALSE(
        nodesOf(helper.ok({{"op", "ui_tree"}, {"app", id}, {"apps", Json::array({id})}})).empty());
}

// Sets the session's accessibility switch as another client would, through the launcher.
bool setSwitch(bool on) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(on)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

// What the helper says of the permission once it says `wanted`, or after two seconds.
bool permissionBecomes(Helper& helper, bool wanted) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        const bool granted = helper.ok({{"op", "permissions"}})["accessibility"] == true;
        if (granted == wanted || std::chrono::steady_clock::now() > until) return granted;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The helper reads the switch once and then follows its change signal: another client's
// change reaches it without a request asking the launcher.
TEST(AtspiPermission, FollowsTheSwitchAsAnotherClientTurnsItOffAndOn) {
    Fixture fixture;
    ASSERT_TRUE(fixture.ready());
    Helper helper;
    EXPECT_EQ(helper.ok({{"op", "permissions"}})["accessibility"], false);
    ASSERT_TRUE(setSwitch(true));
    EXPECT_TRUE(permissionBecomes(helper, true));
    ASSERT_TRUE(setSwitch(false));
    EXPECT_FALSE(permissionBecomes(helper, false));
    ASSERT_TRUE(setSwitch(true));
    EXPECT_TRUE(permissionBecomes(helper, true));
}

}  // namespace
}  // namespace ch::testing::desktop
