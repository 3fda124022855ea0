// The helper without a desktop and after its desktop went away: it keeps answering every
// request, never crashes or spins, and ends normally at the end of its input.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "desktop_harness.h"

namespace ch::testing::desktop {
namespace {

constexpr const char* kNoScreen = "permission_denied: 시스템 설정에서 화면 기록을 허용하세요.";

// CPU time (user + system) the process has used so far, in clock ticks.
long cpuTicks(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command name, which is in parentheses and may hold spaces.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

// Whether the idle process stays calm: less than a fifth of a core over a second.
bool staysCalm(int pid) {
    long before = cpuTicks(pid);
    std::this_thread::sleep_for(1s);
    return cpuTicks(pid) - before < sysconf(_SC_CLK_TCK) / 5;
}

// The requests a controller may send, and what each must answer once there is no desktop.
struct Expectation {
    Json request;
    Json result;        // the expected result, or null
    std::string error;  // the expected error text, or empty
};

const std::vector<Expectation>& withoutDesktop() {
    static const std::vector<Expectation> list = {
        {{{"op", "permissions"}}, {{"accessibility", false}, {"screen", false}}, ""},
        {{{"op", "apps"}}, Json::array(), ""},
        {{{"op", "screenshot"}, {"apps", {"dev.computerhelper.Fixture"}}}, nullptr, kNoScreen},
        {{{"op", "focused"}}, nullptr, "focus_unavailable: 활성 앱이 없습니다."},
        {{{"op", "activate"},
          {"app", "dev.computerhelper.Fixture"},
          {"apps", {"dev.computerhelper.Fixture"}}},
         nullptr,
         "not_allowed: 허용되지 않은 앱입니다: 알 수 없음"},
        {{{"op", "click"}, {"x", 10}, {"y", 10}, {"apps", {"dev.computerhelper.Fixture"}}},
         nullptr,
         "not_allowed: 허용되지 않은 앱입니다: 알 수 없음"},
        {{{"op", "indicator"}, {"on", false}}, {{"ok", true}}, ""},
    };
    return list;
}

void expectAnswers(Helper& helper) {
    for (const auto& e : withoutDesktop()) {
        Json response = helper.request(e.request);
        if (e.error.empty()) {
            EXPECT_EQ(response.value("result", Json()), e.result) << response.dump();
        } else {
            EXPECT_EQ(response.value("error", ""), e.error) << response.dump();
        }
    }
    // Commands with a panel or a permission request are answered too, whatever they say.
    for (const Json& request : {Json{{"op", "indicator"}, {"on", true}},
                                Json{{"op", "request_permission"}, {"kind", "screen"}}}) {
        EXPECT_TRUE(helper.request(request).contains("ok")) << request.dump();
    }
}

TEST(Lifecycle, WithoutADisplayEveryRequestIsAnsweredAndEndOfInputExitsZero) {
    Helper helper({{"DISPLAY", std::nullopt}});
    expectAnswers(helper);
    EXPECT_TRUE(staysCalm(helper.process().pid()));
    helper.process().closeInput();
    EXPECT_EQ(helper.process().wait(), 0) << helper.process().stderrText();
}

// The child processes of a process's main thread, zombies included.
std::vector<int> childrenOf(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<int> children;
    for (int child; in >> child;) children.push_back(child);
    return children;
}

// A display of the test's own, so that it can be killed under the helper.
class OwnXServer {
  public:
    OwnXServer()
        : process_(HelperProcess::Command{
              "/usr/bin/Xvfb",
              {"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"}}) {
        auto number = process_.readLine(20s);
        if (number) display_ = ":" + *number;
    }
    const std::string& display() const { return display_; }
    void kill() {
        process_.signal(SIGKILL);
        process_.wait();
    }

  private:
    HelperProcess process_;
    std::string display_;
};

TEST(Lifecycle, AfterTheXServerIsKilledEveryRequestIsStillAnswered) {
    OwnXServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb reported no display";
    Helper helper({{"DISPLAY", server.display()}, {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}},
                  {"--verbose"});
    EXPECT_EQ(helper.ok({{"op", "permissions"}})["screen"], true);
    // The panel's process has a display connection of its own to lose as well.
    helper.ok({{"op", "indicator"}, {"on", true}});
    helper.ok({{"op", "apps"}});
    ASSERT_EQ(childrenOf(helper.process().pid()).size(), 1u) << "no panel process";

    server.kill();
    // Idle while the server dies: both connections notice on their own.
    EXPECT_TRUE(staysCalm(helper.process().pid())) << "busy after the server went away";
    expectAnswers(helper);
    ASSERT_FALSE(::testing::Test::HasFailure()) << helper.process().stderrText();
    // The panel's process ended with its display and was waited for; none was started anew.
    EXPECT_TRUE(XTestDisplay::eventually([&] {
        return childrenOf(helper.process().pid()).empty();
    })) << "the panel process is left over";
    EXPECT_TRUE(staysCalm(helper.process().pid())) << "busy after the server went away";
    helper.process().closeInput();
    EXPECT_EQ(helper.process().wait(), 0) << helper.process().stderrText();
}

}  // namespace
}  // namespace ch::testing::desktop
