#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/computer_helper.h"
#include "app/envelope.h"
#include "platform/line_io.h"
#include "platform/platform.h"
#include "platform/task.h"

namespace ch::mcp {

// The protocol versions this server speaks, newest first.
inline const std::vector<std::string> kProtocolVersions = {"2025-06-18", "2025-03-26",
                                                           "2024-11-05"};

struct ServerOptions {
    // The applications every tool call may look at or act on, fixed for the session.
    std::vector<std::string> allow;
    std::string name;
    std::string version;
};

// One MCP session over JSON-RPC lines. Tool calls become requests of the line protocol and
// run through `ComputerHelper::handle`, with `apps` always set from the session's allow list.
class Session {
  public:
    Session(ServerOptions options, LineWriter writeLine);

    // Answers one input line (at most one output line, none for a notification). Never throws.
    platform::Task<void> serve(RequestLine line, ComputerHelper& helper);

    // The writer for the helper object: the stop event it writes becomes a log notification,
    // so that nothing but MCP messages reaches the output.
    LineWriter helperWriter();

  private:
    platform::Task<Json> callTool(const Json& params, ComputerHelper& helper);
    Json dispatchSync(const std::string& method, const Json& params);
    void send(const Json& message);
    void stopped();

    ServerOptions options_;
    Json allow_;
    LineWriter writeLine_;
    std::string version_;  // the negotiated protocol version; empty before initialize
    int logLevel_ = 0;     // index into the syslog levels; messages below it are not sent
};

// Runs the helper as an MCP server until end of input: shows the Stop panel for the whole
// session, then answers one message at a time, like the line protocol's loop.
void runServer(platform::Desktop desktop, platform::LineSource& input, LineWriter writeLine,
               ServerOptions options, std::function<void(ComputerHelper&)> onCreated = {});

}  // namespace ch::mcp
