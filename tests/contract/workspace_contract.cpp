// Workspace: the running applications are the world's, each once, by its identity; the
// frontmost application is the one in front, alone active; activation brings an application
// to the front and is refused for a process that is none.

#include <unistd.h>

#include <algorithm>

#include "contract.h"

namespace ch::contract {
namespace {

using platform::RunningApp;

const AppPlan kNotes{"org.example.ContractNotes", {100, 120, 480, 300}, {0xcc, 0x22, 0x11}};
const AppPlan kMail{"org.example.ContractMail", {700, 500, 520, 340}, {0x11, 0x44, 0xdd}};

std::vector<const RunningApp*> withPid(const std::vector<RunningApp>& apps, int pid) {
    std::vector<const RunningApp*> found;
    for (const auto& app : apps) {
        if (app.pid == pid) found.push_back(&app);
    }
    return found;
}

std::optional<int> frontPid(const Desktop& d) {
    const auto front = d.workspace->frontmostApplication();
    return front ? std::optional<int>(front->pid) : std::nullopt;
}

// The running applications agree with the frontmost one: it alone is active among them.
void expectAloneActive(const Desktop& d, int pid) {
    const auto front = d.workspace->frontmostApplication();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->pid, pid);
    EXPECT_TRUE(front->active);
    for (const auto& app : d.workspace->runningApplications()) {
        EXPECT_EQ(app.active, app.pid == pid) << "pid " << app.pid;
    }
}

TEST_P(ContractTest, RunningApplicationsListEachApplicationOnceByItsIdentity) {
    const WorldApp notes = world().launch(kNotes);
    const WorldApp mail = world().launch(kMail);
    ASSERT_FALSE(HasFailure());
    const auto apps = desktop().workspace->runningApplications();
    for (const WorldApp& expected : {notes, mail}) {
        const auto found = withPid(apps, expected.pid);
        ASSERT_EQ(found.size(), 1u) << expected.id;
        const RunningApp& app = *found[0];
        EXPECT_EQ(app.bundleId, expected.id);
        EXPECT_TRUE(app.name && !app.name->empty()) << expected.id;
        EXPECT_EQ(app.activationPolicy, 0) << expected.id << " is an ordinary application";
        EXPECT_FALSE(app.terminated) << expected.id;
    }
    // The order is the workspace's own, but it holds from one read to the next.
    std::vector<int> first, second;
    for (const auto& app : apps) first.push_back(app.pid);
    for (const auto& app : desktop().workspace->runningApplications()) second.push_back(app.pid);
    EXPECT_EQ(first, second);
}

TEST_P(ContractTest, FrontmostIsTheApplicationInFrontAndAloneActive) {
    const WorldApp notes = world().launch(kNotes);
    const WorldApp mail = world().launch(kMail);
    ASSERT_FALSE(HasFailure());
    for (const WorldApp& app : {notes, mail, notes}) {
        world().bringToFront(app);
        ASSERT_TRUE(eventually([&] { return frontPid(desktop()) == app.pid; }))
            << app.id << " brought to the front, the frontmost is "
            << frontPid(desktop()).value_or(0);
        expectAloneActive(desktop(), app.pid);
    }
}

TEST_P(ContractTest, ActivateBringsTheApplicationToTheFront) {
    const WorldApp notes = world().launch(kNotes);
    const WorldApp mail = world().launch(kMail);
    ASSERT_FALSE(HasFailure());
    world().bringToFront(notes);
    ASSERT_TRUE(eventually([&] { return frontPid(desktop()) == notes.pid; }));
    for (const WorldApp& app : {mail, notes}) {
        ASSERT_TRUE(desktop().workspace->activate(app.pid)) << app.id;
        EXPECT_TRUE(eventually([&] { return frontPid(desktop()) == app.pid; }))
            << app.id << " activated, the frontmost is " << frontPid(desktop()).value_or(0);
        expectAloneActive(desktop(), app.pid);
    }
}

// A process that is no application of the workspace: this test itself (it shows no window)
// and a pid no process can have.
TEST_P(ContractTest, ActivateRefusesAProcessThatIsNoApplication) {
    const WorldApp notes = world().launch(kNotes);
    ASSERT_FALSE(HasFailure());
    world().bringToFront(notes);
    ASSERT_TRUE(eventually([&] { return frontPid(desktop()) == notes.pid; }));
    for (const int pid : {static_cast<int>(getpid()), 2'000'000'000}) {
        EXPECT_FALSE(desktop().workspace->activate(pid)) << "pid " << pid;
        EXPECT_TRUE(withPid(desktop().workspace->runningApplications(), pid).empty());
    }
    EXPECT_EQ(frontPid(desktop()), notes.pid);
}

// An application that ended is never listed as a live one: it is gone from the list or marked
// terminated, and its windows are gone from the capture's content.
TEST_P(ContractTest, AnApplicationThatQuitIsNoLongerRunning) {
    const WorldApp notes = world().launch(kNotes);
    const WorldApp mail = world().launch(kMail);
    ASSERT_FALSE(HasFailure());
    world().bringToFront(notes);
    ASSERT_TRUE(eventually([&] { return frontPid(desktop()) == notes.pid; }));
    world().quit(notes);
    const auto running = [&](const WorldApp& app) {
        const auto apps = desktop().workspace->runningApplications();
        const auto found = withPid(apps, app.pid);
        return std::any_of(found.begin(), found.end(), [](auto* a) { return !a->terminated; });
    };
    EXPECT_TRUE(eventually([&] { return !running(notes); })) << notes.id << " still runs";
    EXPECT_TRUE(running(mail)) << mail.id;
    EXPECT_TRUE(eventually([&] {
        const auto windows = content().windows;
        return std::none_of(windows.begin(), windows.end(),
                            [&](const auto& w) { return w.frame == notes.frame; });
    })) << notes.id
        << "'s window is still listed";
    EXPECT_NE(frontPid(desktop()), notes.pid) << "an application that ended is not in front";
}

}  // namespace
}  // namespace ch::contract
