// Running applications and activation on a real desktop: the identifiers and names controllers
// put into their allow lists, which applications count, and what activation really does.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "desktop_harness.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_windows.h"
#include "platform/x11/x11_workspace.h"

namespace ch::testing::desktop {
namespace {

// The entry of `apps` for a process, or null.
Json entryOf(const Json& apps, int pid) {
    for (const auto& app : apps) {
        if (app.value("pid", 0) == pid) return app;
    }
    return nullptr;
}

// Another fixture application beside the default one.
const FixtureOptions kSecondFixture{
    .appId = "dev.computerhelper.Second", .title = "Second", .geometry = "480x400+300+200"};

// A private XDG_DATA_HOME whose applications folder holds the given desktop files.
class DesktopFiles {
  public:
    explicit DesktopFiles(const std::map<std::string, std::string>& files) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "desktop-files-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        std::filesystem::create_directories(dir_ + "/applications");
        for (const auto& [id, body] : files) {
            std::ofstream(dir_ + "/applications/" + id + ".desktop")
                << "[Desktop Entry]\nType=Application\n"
                << body;
        }
    }
    ~DesktopFiles() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::string& dir() const { return dir_; }

  private:
    std::string dir_;
};

TEST(Apps, ListsTheFixtureAndGeditWithTheirIdentifiersButNeverTheHelper) {
    XTestDisplay x;
    Fixture fixture;
    ASSERT_TRUE(fixture.ready());
    Program gedit("/usr/bin/gedit", {"--new-window"});
    auto geditWindow = x.waitForWindowOfPid(gedit.process().pid());
    ASSERT_TRUE(geditWindow.has_value()) << "gedit showed no window";

    Helper helper;
    // With its panel on screen the helper owns a window too; it is still no application.
    helper.ok({{"op", "indicator"}, {"on", true}});
    Json apps;
    ASSERT_TRUE(XTestDisplay::eventually([&] {
        apps = helper.ok({{"op", "apps"}});
        // Both listed, and gedit, which came last, activated by the window manager.
        const Json geditEntry = entryOf(apps, gedit.process().pid());
        return geditEntry.is_object() && geditEntry.value("active", false) &&
               !entryOf(apps, fixture.pid()).is_null();
    })) << apps.dump();
    EXPECT_EQ(entryOf(apps, fixture.pid()), (Json{{"id", "dev.computerhelper.Fixture"},
                                                  {"name", "Desktop-fixture"},
                                                  {"pid", fixture.pid()},
                                                  {"active", false}}));
    EXPECT_EQ(entryOf(apps, gedit.process().pid()), (Json{{"id", "org.gnome.gedit"},
                                                          {"name", "gedit"},
                                                          {"pid", gedit.process().pid()},
                                                          {"active", true}}))
        << "gedit came last and has the focus";
    EXPECT_TRUE(entryOf(apps, helper.process().pid()).is_null()) << apps.dump();
    EXPECT_EQ(apps.size(), 2u) << apps.dump();

    // The list keeps the order in which the applications were first seen.
    Fixture later({.appId = "dev.computerhelper.Later", .title = "Later"});
    ASSERT_TRUE(later.ready());
    // The window manager activates the new window a moment after it is drawn.
    EXPECT_TRUE(XTestDisplay::eventually([&] {
        apps = helper.ok({{"op", "apps"}});
        return apps.size() == 3 && apps[2]["active"] == true;
    })) << apps.dump();
    ASSERT_EQ(apps.size(), 3u) << apps.dump();
    EXPECT_EQ(apps[2]["pid"], later.pid());
}

struct IdentityCase {
    const char* rule;
    bool applicationId;  // whether the window carries _GTK_APPLICATION_ID
    std::map<std::string, std::string> desktopFiles;
    const char* id;
    const char* name;
};

void PrintTo(const IdentityCase& c, std::ostream* out) {
    *out << c.rule;
}

class AppIdentity : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(AppIdentity, FollowsTheDocumentedOrder) {
    const IdentityCase& c = GetParam();
    std::map<std::string, std::string> files;
    for (auto [id, body] : c.desktopFiles) {
        // Desktop files whose program does not exist are ignored: point them at the fixture.
        auto at = body.find("@FIXTURE@");
        if (at != std::string::npos) body.replace(at, 9, fixtureBinary());
        // Another program in the fixture's folder, as a launcher script beside its binary.
        at = body.find("@BESIDE@");
        if (at != std::string::npos) {
            body.replace(at, 8,
                         (std::filesystem::path(fixtureBinary()).parent_path() / "intruder-window")
                             .string());
        }
        files[id] = body;
    }
    DesktopFiles desktopFiles(files);
    XTestDisplay x;
    Fixture fixture({.appId = c.applicationId ? "dev.computerhelper.Identity" : ""});
    ASSERT_TRUE(fixture.ready());
    EXPECT_EQ(x.string(fixture.window(), "_GTK_APPLICATION_ID").has_value(), c.applicationId);

    Helper helper({{"XDG_DATA_HOME", desktopFiles.dir()}, {"XDG_DATA_DIRS", desktopFiles.dir()}});
    Json entry = entryOf(helper.ok({{"op", "apps"}}), fixture.pid());
    EXPECT_EQ(entry.value("id", "?"), c.id) << entry.dump();
    EXPECT_EQ(entry.value("name", "?"), c.name) << entry.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Rules, AppIdentity,
    ::testing::Values(
        IdentityCase{
            "GtkIdWithoutDesktopFile", true, {}, "dev.computerhelper.Identity", "Desktop-fixture"},
        IdentityCase{"GtkIdNamedByItsDesktopFile",
                     true,
                     {{"dev.computerhelper.Identity", "Name=Identity Probe\nExec=@FIXTURE@\n"}},
                     "dev.computerhelper.Identity",
                     "Identity Probe"},
        IdentityCase{"DesktopFileByStartupWMClass",
                     false,
                     {{"dev.example.ByClass",
                       "Name=By Class\nExec=@FIXTURE@\nStartupWMClass=Desktop-fixture\n"}},
                     "dev.example.ByClass",
                     "By Class"},
        // A launcher in the program's own folder starts it (LibreOffice's soffice and
        // soffice.bin).
        IdentityCase{"DesktopFileOfALauncherBesideTheExecutable",
                     false,
                     {{"dev.example.Launcher",
                       "Name=Launcher\nExec=@BESIDE@\nStartupWMClass=Desktop-fixture\n"}},
                     "dev.example.Launcher",
                     "Launcher"},
        // The class is only a claim: a desktop file of another program does not name it.
        IdentityCase{"StartupWMClassOfAnotherProgram",
                     false,
                     {{"dev.example.ByClass",
                       "Name=By Class\nExec=/bin/true\nStartupWMClass=Desktop-fixture\n"}},
                     "Desktop-fixture",
                     "Desktop-fixture"},
        // An id without a desktop file of its own takes its name from its class's
        // (LibreOffice's org.libreoffice and libreoffice-writer.desktop).
        IdentityCase{"GtkIdNamedByTheDesktopFileOfItsClass",
                     true,
                     {{"dev.example.ClassName",
                       "Name=Class Name\nExec=/bin/true\nStartupWMClass=Desktop-fixture\n"}},
                     "dev.computerhelper.Identity",
                     "Class Name"},
        IdentityCase{"DesktopFileByExecutable",
                     false,
                     {{"dev.example.ByProgram", "Name=By Program\nExec=@FIXTURE@ --flag\n"}},
                     "dev.example.ByProgram",
                     "By Program"},
        IdentityCase{"WmClassAlone", false, {}, "Desktop-fixture", "Desktop-fixture"}),
    [](const auto& param) { return std::string(param.param.rule); });

TEST(Activate, BringsEachApplicationToTheFront) {
    XTestDisplay x;
    Fixture fixture;
    ASSERT_TRUE(fixture.ready());
    Program gedit("/usr/bin/gedit", {"--new-window"});
    auto geditWindow = x.waitForWindowOfPid(gedit.process().pid());
    ASSERT_TRUE(geditWindow.has_value());
    ASSERT_TRUE(XTestDisplay::eventually([&] { return x.activeWindow() == *geditWindow; }));

    Helper helper;
    const bool granted = helper.ok({{"op", "permissions"}}).value("accessibility", false);
    const Json allowed = {"dev.computerhelper.Fixture", "org.gnome.gedit"};
    for (auto [id, window] : {std::pair{"dev.computerhelper.Fixture", fixture.window()},
                              {"org.gnome.gedit", *geditWindow},
                              {"dev.computerhelper.Fixture", fixture.window()}}) {
        Json response = helper.request({{"op", "activate"}, {"app", id}, {"apps", allowed}});
        if (!granted) {
            // Activation asks for the accessibility permission first, as on every platform.
            EXPECT_EQ(response.value("error", ""),
                      "permission_denied: 시스템 설정에서 손쉬운 사용을 허용하세요.");
            continue;
        }
        EXPECT_EQ(response.value("result", Json()), (Json{{"ok", true}})) << response.dump();
        EXPECT_TRUE(XTestDisplay::eventually([&] { return x.activeWindow() == window; }))
            << id << " did not come to the front";
        Json apps = helper.ok({{"op", "apps"}});
        for (const auto& app : apps) EXPECT_EQ(app["active"], app["id"] == id) << apps.dump();
    }
}

// Below the permission gate: the backend's own activation request, as the window manager
// takes it.
TEST(Activate, TheWindowManagerHonoursTheBackendsRequest) {
    XTestDisplay x;
    Fixture first;
    ASSERT_TRUE(first.ready());
    Fixture second(kSecondFixture);
    ASSERT_TRUE(second.ready());
    ASSERT_TRUE(XTestDisplay::eventually([&] { return x.activeWindow() == second.window(); }));

    auto connection = platform::x11::X11Connection::open();
    ASSERT_TRUE(connection);
    platform::x11::X11Workspace workspace(connection.get());
    for (const Fixture* target : {&first, &second, &first}) {
        ASSERT_TRUE(workspace.activate(target->pid()));
        EXPECT_TRUE(XTestDisplay::eventually([&] { return x.activeWindow() == target->window(); }))
            << target->options().appId;
        auto front = workspace.frontmostApplication();
        ASSERT_TRUE(front.has_value());
        EXPECT_EQ(front->pid, target->pid());
    }
    EXPECT_FALSE(workspace.activate(999999)) << "a process without windows";
}

// The workspace reads the managed windows alone, in fewer requests than the full listing that
// capture and the hit test use. Both must describe them alike, in the same order, or `apps`
// and a screenshot would disagree about whose a window is.
TEST(Windows, TheClientListDescribesTheManagedWindowsAsTheFullListingDoes) {
    using namespace platform::x11;
    XTestDisplay x;
    Fixture first;
    ASSERT_TRUE(first.ready());
    Fixture second(kSecondFixture);
    ASSERT_TRUE(second.ready());
    // Poses as the first fixture: the server names another maker, so it is nobody's.
    Intruder impostor({"--geometry", "160x120+40+40", "--claim-pid", std::to_string(first.pid()),
                       "--app-id", "dev.computerhelper.Fixture"});
    // No window manager handles it: neither listing counts it as managed.
    Intruder popup({"--geometry", "100x80+600+500", "--popup"});

    auto connection = X11Connection::open();
    ASSERT_TRUE(connection);
    X11Workspace workspace(connection.get());
    auto describe = [](const TopLevel& w) {
        return Json{{"frame", w.frame},
                    {"client", w.client},
                    {"pid", w.pid},
                    {"claimedPid", w.claimedPid},
                    {"disputed", w.ownerDisputed},
                    {"type", int(w.type)},
                    {"transientFor", w.transientFor},
                    {"skipTaskbar", w.skipTaskbar},
                    {"hidden", w.hidden},
                    {"instance", w.wmInstance},
                    {"class", w.wmClass},
                    {"appId", w.gtkApplicationId ? Json(*w.gtkApplicationId) : Json()}};
    };
    for (const Fixture* front : {&first, &second, &first}) {
        ASSERT_TRUE(workspace.activate(front->pid()));
        ASSERT_TRUE(XTestDisplay::eventually([&] { return x.activeWindow() == front->window(); }))
            << front->options().appId;
        Json clients, full;
        ClientList list;
        // Compared once the desktop holds still between the two readings.
        EXPECT_TRUE(XTestDisplay::eventually([&] {
            list = listClients(*connection);
            clients = full = Json::array();
            for (const TopLevel& w : list.windows) clients.push_back(describe(w));
            for (const TopLevel& w : listTopLevels(*connection)) {
                if (w.client != None) full.push_back(describe(w));
            }
            return clients == full;
        })) << "client list "
            << clients.dump() << "\nfull listing " << full.dump();
        EXPECT_EQ(list.active, front->window());
        ASSERT_EQ(list.windows.size(), 3u) << clients.dump();
        EXPECT_EQ(list.windows.front().client, front->window()) << "the active one is on top";
        EXPECT_EQ(std::count_if(list.windows.begin(), list.windows.end(),
                                [&](const TopLevel& w) {
                                    return w.client == impostor.window() && w.ownerDisputed &&
                                           w.pid == 0 && w.claimedPid == first.pid();
                                }),
                  1)
            << clients.dump();
    }
}

}  // namespace
}  // namespace ch::testing::desktop
