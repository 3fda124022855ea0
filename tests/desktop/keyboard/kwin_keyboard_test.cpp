// Under KWin, whose Qt clients drop the active window on the focus-out and focus-in that any
// keyboard grab sends: the secure-input check must change nothing there. Ten keyboard and
// pointer requests in a row into a Qt application all arrive (read back from the file it
// saves) and the application stays the active window; another client's keyboard grab still
// counts as secure input. These tests run on a desktop with kwin_x11 as its window manager.

#include <X11/Xlib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "desktop_harness.h"

namespace ch::testing::desktop {
namespace {

const std::string kSecureField = "secure_field: 보안 입력 필드에는 입력할 수 없습니다.";

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The identifier under which the helper lists the process's application; "" when it does not.
std::string listedId(Helper& helper, int pid) {
    std::string id;
    XTestDisplay::eventually(
        [&] {
            Json apps = helper.ok({{"op", "apps"}});
            for (const Json& app : apps.is_array() ? apps : apps.value("apps", Json::array())) {
                if (app.value("pid", 0) == pid) id = app.value("bundleId", app.value("id", ""));
            }
            return !id.empty();
        },
        10s);
    return id;
}

class KWinKeyboard : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_STREQ(std::getenv("VIRTUAL_DESKTOP_WM"), "kwin_x11");
        dir =
            std::filesystem::temp_directory_path() / ("kwin-keyboard-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    XTestDisplay x;
    std::filesystem::path dir;
};

TEST_F(KWinKeyboard, TenRequestsIntoAQtApplicationArriveAndItStaysActive) {
    const auto file = dir / "notes.txt";
    std::ofstream(file).close();
    Program editor("featherpad", {file.string()});
    auto window = x.waitForWindowOfPid(editor.process().pid(), 20s);
    ASSERT_TRUE(window) << "FeatherPad's window did not come up";
    ASSERT_TRUE(x.eventually([&] { return x.activeWindow() == *window; }, 10s));
    Helper helper;
    helper.ok({{"op", "request_permission"}, {"kind", "accessibility"}});
    const std::string id = listedId(helper, editor.process().pid());
    ASSERT_FALSE(id.empty()) << "FeatherPad is not listed";
    // KWin may pass the activation around while a loaded desktop starts FeatherPad: the
    // requests start from FeatherPad in front, as a controller would bring it there.
    helper.ok({{"op", "activate"}, {"app", id}, {"apps", Json::array({id})}});
    ASSERT_TRUE(x.eventually([&] { return x.activeWindow() == *window; }, 10s));
    auto geometry = x.geometry(*window);
    ASSERT_TRUE(geometry);
    const Json requests[] = {
        {{"op", "type"}, {"text", "abc"}},
        {{"op", "key"}, {"keys", {"enter"}}},
        {{"op", "type"}, {"text", "def"}},
        // Below the text: the cursor goes to the end of the last line.
        {{"op", "click"},
         {"x", geometry->x + geometry->width / 2},
         {"y", geometry->y + geometry->height * 3 / 4}},
        {{"op", "key"}, {"keys", {"end"}}},
        {{"op", "type"}, {"text", "ghi"}},
        {{"op", "key"}, {"keys", {"enter"}}},
        {{"op", "type"}, {"text", "xyz"}},
        {{"op", "key"}, {"keys", {"home"}}},
        {{"op", "key"}, {"keys", {"ctrl", "s"}}},
    };
    for (Json request : requests) {
        request["apps"] = Json::array({id});
        helper.ok(request);
        EXPECT_EQ(x.activeWindow(), *window) << "after " << request.dump();
    }
    // FeatherPad ends the file it saves with a line feed.
    EXPECT_TRUE(x.eventually([&] { return readFile(file) == "abc\ndefghi\nxyz\n"; }, 5s))
        << readFile(file);
    EXPECT_EQ(x.activeWindow(), *window);
}

// The test's own client grabs the keyboard, as a password prompt does: nothing is typed, the
// secure-field text comes, and once the grab is gone typing works again.
TEST_F(KWinKeyboard, AnotherClientsKeyboardGrabStillCountsAsSecureInput) {
    Fixture fixture;
    ASSERT_TRUE(fixture.ready());
    ASSERT_TRUE(x.eventually([&] { return x.activeWindow() == fixture.window(); }, 10s));
    Helper helper;
    helper.ok({{"op", "request_permission"}, {"kind", "accessibility"}});
    const Json apps = Json::array({fixture.options().appId});
    const auto [ex, ey] = fixture.widgetCentre(x, "entry");
    helper.ok({{"op", "click"}, {"x", ex}, {"y", ey}, {"apps", apps}});
    fixture.drain(200ms);
    ASSERT_EQ(
        XGrabKeyboard(x.display(), x.root(), False, GrabModeAsync, GrabModeAsync, CurrentTime),
        GrabSuccess);
    XSync(x.display(), False);
    EXPECT_EQ(helper.error({{"op", "type"}, {"text", "secret"}, {"apps", apps}}), kSecureField);
    EXPECT_EQ(helper.error({{"op", "key"}, {"keys", {"a"}}, {"apps", apps}}), kSecureField);
    for (const Json& e : fixture.drain(300ms)) {
        EXPECT_NE(e.value("event", ""), "text") << e.dump();
    }
    XUngrabKeyboard(x.display(), CurrentTime);
    XSync(x.display(), False);
    // The application has its focus back once it has handled the end of the grab.
    fixture.waitFor([](const Json& e) {
        return e.value("event", "") == "window-focus" && e.value("focused", false);
    });
    // KWin may leave no window active after a real grab ends (the prompt's, not the
    // helper's): the controller brings the fixture back, as it would.
    helper.ok({{"op", "activate"}, {"app", fixture.options().appId}, {"apps", apps}});
    ASSERT_TRUE(x.eventually([&] { return x.activeWindow() == fixture.window(); }, 10s));
    // GTK gives its entry the focused state again a moment after the window is active.
    EXPECT_TRUE(XTestDisplay::eventually([&] {
        Json focused = helper.ok({{"op", "focused"}});
        return focused["element"].value("role", "") == "AXTextField";
    })) << "the entry did not get its focus back";
    helper.ok({{"op", "type"}, {"text", "open"}, {"apps", apps}});
    EXPECT_TRUE(fixture.waitFor([](const Json& e) {
        return e.value("event", "") == "text" && e.value("text", "") == "open";
    }));
    EXPECT_EQ(x.activeWindow(), fixture.window());
}

}  // namespace
}  // namespace ch::testing::desktop
