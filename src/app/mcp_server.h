#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/computer_helper.h"
#include "app/envelope.h"
#include "platform/lifeline.h"
#include "platform/line_io.h"
#include "platform/platform.h"
#include "platform/task.h"

namespace ch::mcp {

// The protocol versions this server agrees to in `initialize`, newest first. 2025-03-26 is
// not among them: it requires JSON-RPC batches, which this server does not take.
inline const std::vector<std::string> kProtocolVersions = {"2025-11-25", "2025-06-18",
                                                           "2024-11-05"};
// The stateless revisions: no initialize, every request names its version in its _meta and
// `server/discover` tells what the server speaks.
inline const std::vector<std::string> kStatelessVersions = {"2026-07-28"};

struct ServerOptions {
    // The applications every tool call may look at or act on, fixed for the session.
    std::vector<std::string> allow;
    std::string name;
    std::string version;
    // Why the desktop cannot be reached, as the error text of every tool call, and what the
    // user can do about it; empty when it can.
    std::string noDesktop;
    std::string noDesktopHint;
    // The same for the session bus, which the accessibility tools need.
    std::string noBus;
    std::string noBusHint;
};

// One MCP session over JSON-RPC lines. Tool calls become requests of the line protocol and
// run through `ComputerHelper::handle`, with `apps` always set from the session's allow list.
// Tool calls run one at a time, in the order they came, while every other message is
// answered at once: a ping during a long call, or the cancellation of a call.
class Session {
  public:
    Session(ServerOptions options, LineWriter writeLine);

    // Takes one input line: answers it at once, or queues its tool call. Never throws.
    platform::Task<void> serve(RequestLine line, ComputerHelper& helper);

    // Subscribed to the helper's stop signal: tells the client in a log notification, so that
    // nothing but MCP messages reaches the output.
    void stopped();

  private:
    struct Call {
        Json id;
        Json params;
        Json progressToken;  // null without one
        bool stateless = false;
        std::uint64_t number = 0;
    };

    platform::Task<Json> callTool(const Json& params, bool structured, ComputerHelper& helper);
    platform::Task<void> runCalls(ComputerHelper& helper);
    void cancel(const Json& requestId, ComputerHelper& helper);
    void tickProgress(ComputerHelper& helper, std::uint64_t number, Json token, int ticks);
    Json dispatchSync(const std::string& method, const Json& params, bool stateless);
    Json discover() const;
    void send(const Json& message);

    ServerOptions options_;
    Json allow_;
    LineWriter writeLine_;
    std::string version_;  // the negotiated protocol version; empty before initialize
    int logLevel_ = 0;     // index into the syslog levels; messages below it are not sent
    std::deque<Call> queued_;
    std::optional<Call> running_;
    bool runnerActive_ = false;
    bool runningCancelled_ = false;
    std::uint64_t calls_ = 0;
    platform::Lifeline<Session> lifeline_{this};
};

// Runs the helper as an MCP server until end of input: shows the Stop panel for the whole
// session, then answers one message at a time, like the line protocol's loop.
void runServer(platform::Desktop desktop, platform::LineSource& input, LineWriter writeLine,
               ServerOptions options, std::function<void(ComputerHelper&)> onCreated = {});

}  // namespace ch::mcp
