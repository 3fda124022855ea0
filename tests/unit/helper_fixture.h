#pragma once

// An in-process helper on a simulated desktop built from a scenario in code.

#include <string>
#include <vector>

#include "app/computer_helper.h"
#include "app/envelope.h"
#include "platform/main_loop.h"
#include "platform/sim/sim_desktop.h"

namespace ch::testing {

class HelperFixture {
  public:
    explicit HelperFixture(const Json& scenario = Json::object())
        : desktop(platform::sim::Scenario::fromJson(scenario), loop),
          helper(desktop.desktop(), [this](std::string_view line) { lines.emplace_back(line); }) {
        desktop.setStopHandler([this] { helper.stopPressed(); });
    }

    // Serves one request line to completion (timers included) and returns the parsed
    // response line. Event lines written meanwhile stay in `lines`.
    Json serve(const std::string& line) {
        size_t before = lines.size();
        bool done = false;
        platform::spawn(serveOne(line, done));
        while (!done) {
            loop.post([] {});  // wake the loop so it notices `done` after each item
            loop.runPending();
            if (!done) runUntilNextTimer();
        }
        for (size_t i = before; i < lines.size(); ++i) {
            Json parsed = Json::parse(lines[i]);
            if (parsed.contains("id")) return parsed;
        }
        return Json();
    }
    Json serve(const Json& request) { return serve(request.dump()); }

    // The whole "error" text of a failing request, or "" when it succeeded.
    std::string error(const Json& request) {
        Json r = serve(request);
        return r.value("error", std::string());
    }

    platform::StdMainLoop loop;
    platform::sim::SimDesktop desktop;
    std::vector<std::string> lines;
    ComputerHelper helper;

  private:
    platform::Task<void> serveOne(std::string line, bool& done) {
        RequestLine request{std::move(line), false};
        co_await serveRequest(std::move(request), helper);
        done = true;
    }
    void runUntilNextTimer() {
        // Blocks until a timer is due, then runs what is due.
        loop.addTimer(std::chrono::milliseconds(1), [this] { loop.quit(); });
        loop.run();
    }
};

}  // namespace ch::testing
