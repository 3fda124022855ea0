// Chromium under KWin: ten keyboard and pointer requests in a row into a page field all
// arrive and the browser stays the active window. The page writes its field's text and caret
// into its title after every input, key and click, and the test reads that title through X.
// This test runs on a desktop with kwin_x11 as its window manager.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "desktop_harness.h"

namespace ch::testing::desktop {
namespace {

void flatten(const Json& node, std::vector<Json>& out) {
    out.push_back(node);
    for (const Json& child : node["children"]) flatten(child, out);
}

// The frame of the first element with that role and title in the tree; none when it has none.
std::optional<Json> frameOf(const Json& tree, const std::string& role, const std::string& title) {
    std::vector<Json> nodes;
    if (tree.contains("nodes") && !tree["nodes"].empty()) flatten(tree["nodes"][0], nodes);
    for (const Json& n : nodes) {
        if (n["role"] == role && n["title"] == title) return n["frame"];
    }
    return std::nullopt;
}

class KWinChromium : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_STREQ(std::getenv("VIRTUAL_DESKTOP_WM"), "kwin_x11");
        dir =
            std::filesystem::temp_directory_path() / ("kwin-chromium-" + std::to_string(getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    XTestDisplay x;
    std::filesystem::path dir;
};

TEST_F(KWinChromium, TenRequestsIntoAPageFieldArriveAndItStaysActive) {
    std::ofstream(dir / "page.html")
        << "<html><head><title>Form</title></head><body><p>A form</p>"
           "<input id=f type=text aria-label=Field style=\"width:400px\">"
           "<script>"
           "function show(){document.title='v:'+f.value+':'+f.selectionStart}"
           "for(const e of ['input','keyup','click'])f.addEventListener(e,show)"
           "</script></body></html>";
    // Accessibility is on before the browser starts, so that it joins the accessibility bus.
    Helper helper;
    helper.ok({{"op", "request_permission"}, {"kind", "accessibility"}});
    std::vector<std::string> args = {"--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + (dir / "profile").string(),
                                     "file://" + (dir / "page.html").string()};
    if (geteuid() == 0) args.insert(args.begin(), "--no-sandbox");
    Program browser("/usr/bin/chromium", args);
    auto window = x.waitForWindowOfPid(browser.process().pid(), 30s);
    ASSERT_TRUE(window) << "Chromium's window did not come up";
    ASSERT_TRUE(x.eventually([&] { return !x.windowsTitled("Form - Chromium").empty(); }, 30s));
    const Json apps = {"chromium"};
    // KWin may pass the activation around while a loaded desktop starts the browser: the
    // requests start from it in front, as a controller would bring it there.
    helper.ok({{"op", "activate"}, {"app", "chromium"}, {"apps", apps}});
    ASSERT_TRUE(x.eventually([&] { return x.activeWindow() == *window; }, 10s));

    // The page's field shows in the tree once the browser's accessibility is awake.
    std::optional<Json> field;
    x.eventually(
        [&] {
            Json tree = helper.request(
                {{"op", "ui_tree"}, {"app", "chromium"}, {"apps", apps}, {"depth", 12}});
            if (tree.value("ok", false)) field = frameOf(tree["result"], "AXTextField", "Field");
            return field.has_value();
        },
        15s);
    ASSERT_TRUE(field) << "the page's field is not in the tree";
    const int y = int((*field)["y"].get<double>() + (*field)["h"].get<double>() / 2);
    const int left = int((*field)["x"].get<double>() + 10);
    const int right = int((*field)["x"].get<double>() + (*field)["w"].get<double>() - 10);

    // Each request and the title the page shows after it: the field's text and caret.
    const std::pair<Json, std::string> steps[] = {
        {{{"op", "click"}, {"x", left}, {"y", y}}, "v::0"},
        {{{"op", "type"}, {"text", "abc"}}, "v:abc:3"},
        {{{"op", "key"}, {"keys", {"left"}}}, "v:abc:2"},
        {{{"op", "type"}, {"text", "X"}}, "v:abXc:3"},
        {{{"op", "key"}, {"keys", {"home"}}}, "v:abXc:0"},
        {{{"op", "type"}, {"text", "1"}}, "v:1abXc:1"},
        // Right of the text: the caret goes to its end.
        {{{"op", "click"}, {"x", right}, {"y", y}}, "v:1abXc:5"},
        {{{"op", "key"}, {"keys", {"backspace"}}}, "v:1abX:4"},
        {{{"op", "key"}, {"keys", {"ctrl", "a"}}}, "v:1abX:0"},
        {{{"op", "type"}, {"text", "z"}}, "v:z:1"},
    };
    for (auto [request, title] : steps) {
        request["apps"] = apps;
        helper.ok(request);
        EXPECT_TRUE(
            x.eventually([&] { return !x.windowsTitled(title + " - Chromium").empty(); }, 5s))
            << "no title " << title << " after " << request.dump();
        EXPECT_EQ(x.activeWindow(), *window) << "after " << request.dump();
    }
}

}  // namespace
}  // namespace ch::testing::desktop
