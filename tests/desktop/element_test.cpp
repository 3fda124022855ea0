// Element actions on a real desktop: the helper presses, fills and focuses the fixture's
// widgets through AT-SPI by the node ids of a kept tree; what happened is what the fixture
// itself reports.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "desktop_harness.h"

namespace ch::testing::desktop {
namespace {

const std::string kSecureField = "secure_field: 보안 입력 필드에는 입력할 수 없습니다.";

// The id of the first node (walk order) that `matches`; "" when none does.
std::string findNode(const Json& nodes, const std::function<bool(const Json&)>& matches) {
    for (const Json& node : nodes) {
        if (matches(node)) return node["id"].get<std::string>();
        std::string inner = findNode(node["children"], matches);
        if (!inner.empty()) return inner;
    }
    return "";
}

std::function<bool(const Json&)> roleAndTitle(std::string role, std::string title) {
    return [role, title](const Json& n) { return n["role"] == role && n["title"] == title; };
}

// What a widget took in, as opposed to the focus moving about.
std::vector<Json> changesTo(const std::vector<Json>& events, const std::string& widget) {
    std::vector<Json> out;
    for (const Json& e : events) {
        const std::string name = e.value("event", "");
        if ((name == "text" || name == "focus" || name == "clicked") &&
            e.value("widget", widget) == widget) {
            out.push_back(e);
        }
    }
    return out;
}

class ElementActions : public FixtureInFront {
  protected:
    Json allowed(Json request) {
        request["apps"] = Json::array({fixture.options().appId});
        return request;
    }
    // A kept tree of the fixture: its token and nodes.
    std::pair<std::string, Json> keep() {
        Json tree = helper.ok(allowed({{"op", "ui_tree"}, {"keep", true}, {"depth", 14}}));
        EXPECT_TRUE(tree["tree"].is_string()) << tree.dump().substr(0, 300);
        return {tree.value("tree", ""), tree["nodes"]};
    }
    Json act(const std::string& tree, const std::string& id, const std::string& action,
             Json extra = Json::object()) {
        extra["op"] = "element";
        extra["tree"] = tree;
        extra["element"] = id;
        extra["action"] = action;
        return allowed(std::move(extra));
    }
};

TEST_F(ElementActions, APressByIdClicksTheButton) {
    auto [tree, nodes] = keep();
    const std::string button = findNode(nodes, roleAndTitle("AXButton", "Press"));
    ASSERT_FALSE(button.empty()) << nodes.dump().substr(0, 2000);
    fixture.drain(200ms);
    EXPECT_EQ(helper.ok(act(tree, button, "press")), (Json{{"ok", true}}));
    EXPECT_TRUE(fixture.waitFor("clicked").has_value());
}

TEST_F(ElementActions, SetValueFillsTheEntry) {
    auto [tree, nodes] = keep();
    const std::string entry = findNode(nodes, roleAndTitle("AXTextField", "Entry"));
    ASSERT_FALSE(entry.empty()) << nodes.dump().substr(0, 2000);
    helper.ok(act(tree, entry, "set_value", {{"value", "héllo wörld"}}));
    EXPECT_TRUE(fixture.waitFor([](const Json& e) {
        return e.value("event", "") == "text" && e.value("widget", "") == "entry" &&
               e.value("text", "") == "héllo wörld";
    }));
}

TEST_F(ElementActions, ThePasswordEntryIsNeitherFocusedNorFilled) {
    auto [tree, nodes] = keep();
    // A password field's title is never read.
    const std::string password = findNode(nodes, roleAndTitle("AXTextField", ""));
    ASSERT_FALSE(password.empty()) << nodes.dump().substr(0, 2000);
    fixture.drain(200ms);
    EXPECT_EQ(helper.error(act(tree, password, "focus")), kSecureField);
    EXPECT_EQ(helper.error(act(tree, password, "set_value", {{"value", "hunter2"}})), kSecureField);
    EXPECT_EQ(changesTo(fixture.drain(500ms), "password"), std::vector<Json>{});
    // The same request on the plain entry does reach it: the refusal was the guard's.
    const std::string entry = findNode(nodes, roleAndTitle("AXTextField", "Entry"));
    helper.ok(act(tree, entry, "set_value", {{"value", "x"}}));
    EXPECT_TRUE(fixture.waitFor([](const Json& e) {
        return e.value("event", "") == "text" && e.value("widget", "") == "entry";
    }));
}

TEST_F(ElementActions, FocusMovesTheKeyboardFocus) {
    auto [tree, nodes] = keep();
    const std::string button = findNode(nodes, roleAndTitle("AXButton", "Press"));
    ASSERT_FALSE(button.empty());
    helper.ok(act(tree, button, "focus"));
    EXPECT_TRUE(fixture.waitFor([](const Json& e) {
        return e.value("event", "") == "focus" && e.value("widget", Json()) == "button";
    }));
}

// The picture's marks are where the marks list says, and a mark's element is the widget its box
// surrounds: the button's box holds the button's centre, and pressing that mark clicks it.
TEST_F(ElementActions, MarksBoxTheWidgetsTheirElementsActOn) {
    Json shot = helper.ok(allowed({{"op", "screenshot"}, {"marks", true}, {"depth", 14}}));
    ASSERT_TRUE(shot["tree"].is_string());
    ASSERT_FALSE(shot["marks"].empty()) << shot["marks"].dump();
    auto picture = decodeScreenshot(shot);
    ASSERT_TRUE(picture.has_value());
    if (const char* keepAt = std::getenv("ELEMENT_TEST_SAVE_PNG")) {
        if (FILE* f = std::fopen(keepAt, "wb")) {
            const std::string png = *decodeBase64(shot["png"].get<std::string>());
            std::fwrite(png.data(), 1, png.size(), f);
            std::fclose(f);
        }
    }
    const double scale = shot["scale"].get<double>();
    const double ox = shot["origin"]["x"].get<double>(), oy = shot["origin"]["y"].get<double>();
    const Picture::Rgb magenta{255, 0, 255};
    int64_t n = 0;
    const Json* buttonMark = nullptr;
    const Json* passwordMark = nullptr;
    for (const Json& m : shot["marks"]) {
        EXPECT_EQ(m["n"], ++n);
        const Json& f = m["frame"];
        // Just inside the frame's top and left edges, halfway along, the box shows.
        const int left = static_cast<int>(std::round((f["x"].get<double>() - ox) * scale));
        const int top = static_cast<int>(std::round((f["y"].get<double>() - oy) * scale));
        const int midX = static_cast<int>(
            std::round((f["x"].get<double>() + f["w"].get<double>() / 2 - ox) * scale));
        const int midY = static_cast<int>(
            std::round((f["y"].get<double>() + f["h"].get<double>() / 2 - oy) * scale));
        if (left < 0 || top < 0 || midX >= picture->width || midY >= picture->height) continue;
        EXPECT_TRUE(picture->at(midX, top).near(magenta)) << m.dump();
        EXPECT_TRUE(picture->at(left, midY).near(magenta)) << m.dump();
        if (m["role"] == "AXButton" && m["title"] == "Press") buttonMark = &m;
        if (m["role"] == "AXTextField" && m["title"] == "") passwordMark = &m;
    }
    ASSERT_NE(buttonMark, nullptr) << shot["marks"].dump();
    // The password entry is marked, its title unread.
    ASSERT_NE(passwordMark, nullptr) << shot["marks"].dump();
    const auto surrounds = [](const Json& f, std::pair<int, int> p) {
        return f["x"].get<double>() <= p.first &&
               p.first < f["x"].get<double>() + f["w"].get<double>() &&
               f["y"].get<double>() <= p.second &&
               p.second < f["y"].get<double>() + f["h"].get<double>();
    };
    EXPECT_TRUE(surrounds((*buttonMark)["frame"], fixture.widgetCentre(x, "button")));
    EXPECT_TRUE(surrounds((*passwordMark)["frame"], fixture.widgetCentre(x, "password")));
    fixture.drain(200ms);
    helper.ok(act(shot["tree"], (*buttonMark)["element"], "press"));
    EXPECT_TRUE(fixture.waitFor("clicked").has_value());
}

// A Debian application: gedit's New button pressed by its id opens a second document, as the
// window's title (read from the X server) tells.
TEST(ElementActionsGedit, APressByIdOpensANewDocument) {
    XTestDisplay x;
    Program gedit("/usr/bin/gedit", {"--new-window"});
    auto window = x.waitForWindowOfPid(gedit.process().pid());
    ASSERT_TRUE(window.has_value()) << "gedit showed no window";
    Helper helper;
    const Json apps = {"org.gnome.gedit"};
    Json front;
    ASSERT_TRUE(XTestDisplay::eventually(
        [&] {
            front = helper.request({{"op", "focused"}});
            return front["ok"] == true && front["result"]["app"]["id"] == "org.gnome.gedit";
        },
        10s))
        << front.dump();
    helper.ok({{"op", "request_permission"}, {"kind", "accessibility"}});
    // The New button that shows (the window's headerbar has a second, hidden one for full
    // screen); gedit's elements are on the bus a little after its window shows.
    Json tree;
    std::string button;
    ASSERT_TRUE(XTestDisplay::eventually(
        [&] {
            tree = helper.ok({{"op", "ui_tree"}, {"apps", apps}, {"keep", true}, {"depth", 14}});
            button = findNode(tree["nodes"], [](const Json& n) {
                return n["role"] == "AXButton" && n["title"] == "New" && n["frame"]["w"] > 0;
            });
            return !button.empty();
        },
        10s))
        << tree.dump().substr(0, 2000);
    const auto title = [&] { return x.string(*window, "_NET_WM_NAME").value_or(""); };
    ASSERT_EQ(title().find("Untitled Document 2"), std::string::npos) << title();
    helper.ok({{"op", "element"},
               {"apps", apps},
               {"tree", tree["tree"]},
               {"element", button},
               {"action", "press"}});
    EXPECT_TRUE(XTestDisplay::eventually([&] {
        return title().find("Untitled Document 2") != std::string::npos;
    })) << title();
}

// The tabs Firefox shows, counted over AT-SPI by pyatspi: the test's own reading, not the
// helper's. -1 when it cannot be read.
int firefoxTabs() {
    const char* script =
        "import pyatspi\n"
        "def count(n, depth):\n"
        "    if n is None or depth > 12: return 0\n"
        "    own = 1 if n.getRole() == pyatspi.ROLE_PAGE_TAB else 0\n"
        "    return own + sum(count(c, depth + 1) for c in n)\n"
        "apps = [a for a in pyatspi.Registry.getDesktop(0) if a and 'irefox' in (a.name or '')]\n"
        "print(sum(count(a, 0) for a in apps))\n";
    HelperProcess counter(HelperProcess::Command{"/usr/bin/python3", {"-c", script}});
    auto line = counter.readLine(20s);
    counter.wait();
    return line ? std::atoi(line->c_str()) : -1;
}

// Firefox's own toolbar: its new-tab button pressed by id opens a tab.
TEST(ElementActionsFirefox, APressByIdOpensATab) {
    XTestDisplay x;
    // A fresh profile of its own, removed after Firefox (declared later, so ended first).
    struct Profile {
        std::string path = (std::filesystem::temp_directory_path() / "firefox-XXXXXX").string();
        Profile() {
            if (!mkdtemp(path.data())) path.clear();
        }
        ~Profile() {
            std::error_code ignored;
            if (!path.empty()) std::filesystem::remove_all(path, ignored);
        }
    } profile;
    ASSERT_FALSE(profile.path.empty());
    Program firefox("/usr/bin/firefox-esr",
                    {"--no-remote", "--new-instance", "--profile", profile.path, "about:blank"},
                    {{"GNOME_ACCESSIBILITY", "1"}});
    ASSERT_TRUE(x.waitForWindowOfPid(firefox.process().pid(), 30s).has_value());
    Helper helper;
    const Json apps = {"firefox-esr"};
    helper.ok({{"op", "request_permission"}, {"kind", "accessibility"}});
    std::string button;
    Json tree;
    // The toolbar is on the bus a little after the window shows.
    ASSERT_TRUE(XTestDisplay::eventually(
        [&] {
            tree =
                helper.request({{"op", "ui_tree"}, {"apps", apps}, {"keep", true}, {"depth", 8}});
            if (tree["ok"] != true) return false;
            button = findNode(tree["result"]["nodes"], [](const Json& n) {
                return n["role"] == "AXButton" &&
                       n["title"].get<std::string>().rfind("Open a new tab", 0) == 0 &&
                       n["frame"]["w"] > 0;
            });
            return !button.empty();
        },
        20s))
        << tree.dump().substr(0, 1000);
    const int before = firefoxTabs();
    ASSERT_GT(before, 0);
    helper.ok({{"op", "element"},
               {"apps", apps},
               {"tree", tree["result"]["tree"]},
               {"element", button},
               {"action", "press"}});
    int after = before;
    EXPECT_TRUE(
        XTestDisplay::eventually([&] { return (after = firefoxTabs()) == before + 1; }, 10s))
        << before << " -> " << after;
}

}  // namespace
}  // namespace ch::testing::desktop
