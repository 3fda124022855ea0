// Accessibility of the toolkits beside GTK 3, each as Debian ships it: GTK 4 (no Collection
// interface, extents relative to the window), Qt (texts refused when asked past their end),
// Chromium started as users start it (its accessibility off until an assistive technology
// shows up) and LibreOffice (hundreds of menu items that nobody opened before its document).
// Effects are read back without the helper: AT-SPI through pyatspi, the window title through X.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "desktop_harness.h"

namespace ch::testing::desktop {
namespace {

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

std::pair<int, int> centreOf(const Json& node) {
    const Json& f = node["frame"];
    return {int(f["x"].get<double>() + f["w"].get<double>() / 2),
            int(f["y"].get<double>() + f["h"].get<double>() / 2)};
}

// What a command prints on its standard output.
std::string output(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// The text of the focused text element of that process, read through AT-SPI by pyatspi.
std::string focusedTextOf(int pid) {
    const std::string script =
        "import pyatspi\n"
        "def find(a):\n"
        "    if a.getState().contains(pyatspi.STATE_FOCUSED):\n"
        "        return a\n"
        "    for c in a:\n"
        "        if c is not None:\n"
        "            f = find(c)\n"
        "            if f: return f\n"
        "for app in pyatspi.Registry.getDesktop(0):\n"
        "    if app is not None and app.get_process_id() == " +
        std::to_string(pid) +
        ":\n"
        "        f = find(app)\n"
        "        if f: print(f.queryText().getText(0, -1), end='')\n";
    const std::string path = ::testing::TempDir() + "focused_text.py";
    std::ofstream(path) << script;
    return output("/usr/bin/python3 " + path + " 2>/dev/null");
}

TEST(Gtk4, CalculatorTakesTypedTextAndItsFramesAreOnScreen) {
    XTestDisplay x;
    Helper helper;
    helper.ok({{"op", "request_permission"}, {"kind", "accessibility"}});
    Program calculator("/usr/bin/gnome-calculator");
    const int pid = calculator.process().pid();
    auto window = x.waitForWindowOfPid(pid);
    ASSERT_TRUE(window.has_value()) << "gnome-calculator showed no window";
    ASSERT_TRUE(x.eventually([&] { return x.activeWindow() == *window; }, 10s));
    const Json apps = {"org.gnome.Calculator"};

    // The focus is found although GTK 4 offers no Collection interface.
    Json focused;
    ASSERT_TRUE(x.eventually(
        [&] {
            focused = helper.request({{"op", "focused"}, {"apps", apps}});
            return focused.value("ok", false) && focused["result"]["element"]["role"] != "";
        },
        10s))
        << focused.dump();
    EXPECT_EQ(focused["result"]["element"], (Json{{"role", "AXTextField"}, {"secure", false}}));

    helper.ok({{"op", "type"}, {"text", "12+30"}, {"apps", apps}});
    EXPECT_TRUE(x.eventually([&] { return focusedTextOf(pid) == "12+30"; })) << focusedTextOf(pid);

    // The frames are where the window is: the window's node sits centred in its X window
    // (GTK's even border around it), and a click at the centre of a button's frame presses
    // that button.
    // The keypad lies 8 levels down.
    const std::vector<Json> nodes = nodesOf(helper.ok(
        {{"op", "ui_tree"}, {"app", "org.gnome.Calculator"}, {"apps", apps}, {"depth", 12}}));
    const Json* top = findNode(nodes, "AXWindow", "Calculator");
    ASSERT_NE(top, nullptr);
    auto client = x.geometry(*window);
    ASSERT_TRUE(client.has_value());
    auto [wx, wy] = centreOf(*top);
    EXPECT_NEAR(wx, client->x + client->width / 2, 1) << (*top)["frame"].dump();
    EXPECT_NEAR(wy, client->y + client->height / 2, 1) << (*top)["frame"].dump();
    EXPECT_GT((*top)["frame"]["w"].get<double>(), 100);
    const Json* seven = findNode(nodes, "AXButton", "7 7");
    ASSERT_NE(seven, nullptr);
    auto [sx, sy] = centreOf(*seven);
    x.click(sx, sy);
    EXPECT_TRUE(x.eventually([&] { return focusedTextOf(pid) == "12+307"; }))
        << focusedTextOf(pid) << " after a click at " << sx << "," << sy;
}

TEST(Qt, FeatherPadsTextFieldHoldsItsText) {
    std::string text;
    for (int i = 1; i <= 300; ++i) {
        text += "Line " + std::to_string(i) + " of the document, with some words after it.\n";
    }
    const std::string path = ::testing::TempDir() + "featherpad.txt";
    std::ofstream(path) << text;
    XTestDisplay x;
    Helper helper;
    helper.ok({{"op", "request_permission"}, {"kind", "accessibility"}});
    Program pad("/usr/bin/featherpad", {path});
    ASSERT_TRUE(x.waitForWindowOfPid(pad.process().pid()).has_value());
    const Json apps = {"featherpad"};
    // The document lies 7 levels down.
    const std::string expected = text.substr(0, 4000);
    Json tree;
    bool found = false;
    x.eventually(
        [&] {
            tree = helper.request(
                {{"op", "ui_tree"}, {"app", "featherpad"}, {"apps", apps}, {"depth", 12}});
            if (!tree.value("ok", false)) return false;
            for (const Json& n : nodesOf(tree["result"])) {
                if (n["role"] == "AXTextField" && n.value("value", Json()) == expected)
                    found = true;
            }
            return found;
        },
        10s);
    EXPECT_TRUE(found) << tree.dump().substr(0, 3000);
}

// Chromium as users start it, without --force-renderer-accessibility: one started while the
// session's accessibility was off never joins the accessibility bus, and says so; one started
// after it was switched on takes text typed into its page.
TEST(Chromium, StartedWithoutTheFlagItsPageFieldTakesTypedText) {
    const std::string dir = ::testing::TempDir() + "chromium-" + std::to_string(getpid());
    ASSERT_EQ(std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str()), 0);
    std::ofstream(dir + "/page.html")
        << "<html><head><title>Form</title></head><body><p>A form</p>"
           "<input type=text aria-label=Field oninput=\"document.title=this.value\">"
           "</body></html>";
    auto argsFor = [&](const std::string& profile) {
        std::vector<std::string> args = {"--no-first-run",
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         "--user-data-dir=" + dir + "/" + profile,
                                         "file://" + dir + "/page.html"};
        if (geteuid() == 0) args.insert(args.begin(), "--no-sandbox");
        return args;
    };
    XTestDisplay x;
    Helper helper;
    const Json apps = {"chromium"};
    {
        Program early("/usr/bin/chromium", argsFor("early"));
        ASSERT_TRUE(x.waitForWindowOfPid(early.process().pid(), 30s).has_value());
        ASSERT_TRUE(x.eventually([&] { return !x.windowsTitled("Form - Chromium").empty(); }, 30s));
        helper.ok({{"op", "request_permission"}, {"kind", "accessibility"}});
        const std::string off = "focus_unavailable: 앱의 접근성이 꺼져 있습니다.";
        EXPECT_EQ(helper.error({{"op", "focused"}, {"apps", apps}}), off);
        EXPECT_EQ(helper.error({{"op", "type"}, {"text", "lost"}, {"apps", apps}}), off);
    }
    ASSERT_TRUE(x.eventually([&] { return x.windowsTitled("Form - Chromium").empty(); }, 10s));

    Program browser("/usr/bin/chromium", argsFor("profile"));
    ASSERT_TRUE(x.waitForWindowOfPid(browser.process().pid(), 30s).has_value());
    ASSERT_TRUE(x.eventually([&] { return !x.windowsTitled("Form - Chromium").empty(); }, 30s));

    // The page's field shows in the tree once the browser's accessibility is awake.
    const Json* field = nullptr;
    std::vector<Json> nodes;
    x.eventually(
        [&] {
            Json tree = helper.request(
                {{"op", "ui_tree"}, {"app", "chromium"}, {"apps", apps}, {"depth", 12}});
            if (!tree.value("ok", false)) return false;
            nodes = nodesOf(tree["result"]);
            field = findNode(nodes, "AXTextField", "Field");
            return field != nullptr;
        },
        15s);
    ASSERT_NE(field, nullptr);
    auto [fx, fy] = centreOf(*field);
    x.click(fx, fy);
    Json focused;
    ASSERT_TRUE(x.eventually(
        [&] {
            focused = helper.request({{"op", "focused"}, {"apps", apps}});
            return focused.value("ok", false) &&
                   focused["result"]["element"]["role"] == "AXTextField";
        },
        10s))
        << focused.dump();
    EXPECT_EQ(focused["result"]["element"]["secure"], false);
    helper.ok({{"op", "type"}, {"text", "typed"}, {"apps", apps}});
    EXPECT_TRUE(x.eventually([&] { return !x.windowsTitled("typed - Chromium").empty(); }, 10s));
}

TEST(LibreOffice, WritersTreeHoldsItsDocumentsParagraph) {
    const std::string dir = ::testing::TempDir() + "writer-" + std::to_string(getpid());
    ASSERT_EQ(std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str()), 0);
    const std::string paragraph = "A paragraph that the walk must reach.";
    std::ofstream(dir + "/document.txt") << paragraph << "\n";
    XTestDisplay x;
    Helper helper;
    helper.ok({{"op", "request_permission"}, {"kind", "accessibility"}});
    Program writer("/usr/bin/libreoffice",
                   {"--writer", "--norestore", "-env:UserInstallation=file://" + dir + "/profile",
                    dir + "/document.txt"});
    std::vector<Window> windows;
    ASSERT_TRUE(x.eventually(
        [&] {
            windows = x.windowsTitled("document.txt - LibreOffice Writer");
            return !windows.empty();
        },
        60s));
    // The window's process: the launcher is a script that starts it.
    auto pid = x.cardinals(windows[0], "_NET_WM_PID");
    ASSERT_TRUE(pid && !pid->empty());
    std::string id;
    for (const Json& app : helper.ok({{"op", "apps"}})) {
        if (app["pid"] == (*pid)[0]) id = app["id"];
    }
    ASSERT_FALSE(id.empty());
    // The paragraph lies 8 levels down, beyond the line protocol's default depth of 6; the
    // node budget is the default one, which the menus alone would spend.
    Json tree;
    bool found = false;
    x.eventually(
        [&] {
            tree = helper.request(
                {{"op", "ui_tree"}, {"app", id}, {"apps", Json::array({id})}, {"depth", 12}});
            if (!tree.value("ok", false)) return false;
            for (const Json& n : nodesOf(tree["result"])) {
                if (n["role"] == "AXParagraph" && n.value("value", Json()) == paragraph)
                    found = true;
            }
            return found;
        },
        30s);
    EXPECT_TRUE(found) << tree.dump().substr(0, 3000);
}

}  // namespace
}  // namespace ch::testing::desktop
