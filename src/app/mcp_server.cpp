/*
 * Speaks MCP over JSON-RPC lines and turns tool calls into helper requests. Session::serve checks
 * each input line, answers simple methods at once through dispatchSync, and puts tool calls in a
 * queue that one runCalls coroutine empties in order. callTool builds and checks the request,
 * awaits the helper and shapes the result, while tickProgress reports on a long call and cancel
 * silences one. These share running_, runningCancelled_ and the helper's cancelled flag. version_
 * stays empty until initialize succeeds, and until then only stateless requests reach the tools.
 * Protocol faults travel as RpcError, while failures of a tool come back as results marked
 * isError.
 */
#include "app/mcp_server.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <memory>

#include "app/mcp_tools.h"
#include "app/operations.h"
#include "app/request_loop.h"
#include "app/schema_check.h"
#include "common/helper_error.h"
#include "platform/diagnostics.h"

namespace ch::mcp {
namespace {

// JSON-RPC 2.0 error codes.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kUnsupportedProtocolVersion = -32022;

constexpr std::string_view kVersionKey = "io.modelcontextprotocol/protocolVersion";
constexpr std::string_view kServerInfoKey = "io.modelcontextprotocol/serverInfo";
// The tool list is fixed for the life of the process.
constexpr int kListTtlMs = 3600000;
// A long call tells a client that gave a progress token that it is still running this often.
constexpr auto kProgressInterval = std::chrono::milliseconds(500);

// The syslog severities of MCP logging, lowest first.
constexpr std::array<std::string_view, 8> kLogLevels = {"debug", "info",     "notice", "warning",
                                                        "error", "critical", "alert",  "emergency"};
// The position of "warning" in kLogLevels; the two must stay in step, because stopped() compares
// it with an index into that array.
constexpr int kWarning = 3;

const std::string kStoppedText = error::kStopped.message();

// Carries a JSON-RPC error from deep inside a method to the one place that answers it.
struct RpcError {
    int code;
    std::string message;
    // Null means no extra detail, and rpcError then leaves the data member out of the answer.
    Json data = nullptr;
};

// A request id is a string or a whole number; null, booleans and fractions are not ids.
bool isValidId(const Json& id) {
    if (id.is_string() || id.is_number_integer()) return true;
    if (!id.is_number_float()) return false;
    double v = id.get<double>();
    // 3.0 passes and 3.5 does not. The finite check is needed because truncating an infinity gives
    // the same infinity back.
    return std::isfinite(v) && std::trunc(v) == v;
}

Json rpcError(const Json& id, const RpcError& e) {
    Json error{{"code", e.code}, {"message", e.message}};
    if (!e.data.is_null()) error["data"] = e.data;
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(error)}};
}

// The version a request of a stateless revision names in its _meta; none for the others.
std::optional<std::string> statelessVersion(const Json& params) {
    // A missing or non-object _meta, or one without the version key, means an ordinary request. A
    // version that is present but not a string is an error instead, so a malformed stateless
    // request is not taken for one of an initialized session.
    auto meta = params.find("_meta");
    if (meta == params.end() || !meta->is_object()) return std::nullopt;
    auto version = meta->find(kVersionKey);
    if (version == meta->end()) return std::nullopt;
    if (!version->is_string()) throw RpcError{kInvalidParams, "Invalid params: protocolVersion"};
    return version->get<std::string>();
}

Json allVersions() {
    // Stateless revisions come first, then those that initialize accepts; the same list serves
    // discovery and the data of the unsupported-version error.
    Json list = kStatelessVersions;
    for (const auto& v : kProtocolVersions) list.push_back(v);
    return list;
}

// Text that a model reads: plain JSON, invalid UTF-8 already replaced upstream.
std::string jsonText(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool isBlank(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// `structured` says whether the client's protocol revision knows tool titles and output schemas;
// older clients get the entry without them. The destructive hint is given only for tools that are
// not read-only, since it has no meaning for the others.
Json toolDescription(const Tool& tool, bool structured) {
    Json annotations{{"title", tool.title}, {"readOnlyHint", tool.readOnly}};
    if (!tool.readOnly) annotations["destructiveHint"] = tool.destructive;
    Json entry{{"name", tool.name},
               {"description", tool.description},
               {"inputSchema", tool.inputSchema},
               {"annotations", std::move(annotations)}};
    if (structured) {
        entry["title"] = tool.title;
        if (!tool.outputSchema.is_null()) entry["outputSchema"] = tool.outputSchema;
    }
    return entry;
}

// A failed call as the model reads it: the helper's own error text, then what to do about it.
Json errorResult(std::string_view text, std::string_view hint) {
    Json content = Json::array({{{"type", "text"}, {"text", text}}});
    if (!hint.empty()) content.push_back({{"type", "text"}, {"text", hint}});
    return Json{{"content", std::move(content)}, {"isError", true}};
}

// Shapes a successful result as MCP content. An image tool's picture becomes its own content
// block, and the remaining fields follow as JSON text. An image tool whose result has no "png"
// falls through to the plain text form.
Json toolResult(const Tool& tool, Json result, bool structured) {
    if (tool.result == ResultKind::image && result.is_object() && result.contains("png")) {
        Json image{{"type", "image"}, {"mimeType", "image/png"}, {"data", result["png"]}};
        // The picture is taken out before the rest is turned into text, so its data appears
        // neither in the text block nor in structuredContent. The text must also be made before
        // `result` is moved from below.
        result.erase("png");
        Json out{{"content",
                  Json::array({std::move(image), {{"type", "text"}, {"text", jsonText(result)}}})}};
        if (structured) out["structuredContent"] = std::move(result);
        return out;
    }
    Json out{{"content", Json::array({{{"type", "text"}, {"text", jsonText(result)}}})}};
    // structuredContent has to be a JSON object, so list results and other non-objects are sent as
    // text alone.
    if (structured && tool.result != ResultKind::list && result.is_object()) {
        out["structuredContent"] = std::move(result);
    }
    return out;
}

}  // namespace

Session::Session(ServerOptions options, LineWriter writeLine)
    : options_(std::move(options)), allow_(options_.allow), writeLine_(std::move(writeLine)) {}

// Writes one message as one line. A message that cannot be serialized is replaced by an error
// result if it was a successful response, and dropped otherwise.
void Session::send(const Json& message) {
    auto line = serializeLine(message);
    if (!line) {
        // Only a non-finite number from the platform gets here; the client still gets an
        // answer to its request.
        if (message.contains("id") && message.contains("result")) {
            // The recursion ends after one step: the replacement keeps only the id and a fixed
            // text, and nothing of the result that failed to serialize.
            send(Json{{"jsonrpc", "2.0"},
                      {"id", message["id"]},
                      {"result", errorResult(kOperationFailedText, "")}});
        }
        return;
    }
    *line += '\n';
    writeLine_(*line);
}

void Session::stopped() {
    // A client that set the level to "error" (index 4) or higher does not get this warning (index
    // 3); the initial level 0 lets it through.
    if (logLevel_ > kWarning) return;
    send(Json{
        {"jsonrpc", "2.0"},
        {"method", "notifications/message"},
        {"params", {{"level", "warning"}, {"logger", options_.name}, {"data", kStoppedText}}}});
}

// Builds the part that initialize and server/discover have in common; each caller adds its own
// version and server fields. The allowed ids are joined with commas, so "a" and "b" read as "a,
// b".
Json Session::discover() const {
    std::string allowed;
    for (const auto& id : options_.allow) allowed += (allowed.empty() ? "" : ", ") + id;
    return Json{
        {"capabilities", {{"tools", {{"listChanged", false}}}, {"logging", Json::object()}}},
        {"instructions",
         "Looks at and controls the applications the user allowed (" + allowed +
             "). Coordinates are screen points (origin at the main display's top-left corner), "
             "or, when a call names the capture id of a screenshot or zoom, pixels of that "
             "image. When the user presses Stop, every acting tool fails for the rest of the "
             "session."}};
}

// Answers every method except tools/call, which serve() queues before it gets here. The order of
// the branches matters: discovery, initialize and ping work before a session is initialized, and
// everything below the version_ check needs either initialize or a stateless request.
Json Session::dispatchSync(const std::string& method, const Json& params, bool stateless) {
    if (method == "server/discover") {
        Json result = discover();
        result["supportedVersions"] = allVersions();
        result["ttlMs"] = kListTtlMs;
        result["cacheScope"] = "private";
        result["_meta"] = {
            {kServerInfoKey, {{"name", options_.name}, {"version", options_.version}}}};
        return result;
    }
    if (method == "initialize") {
        // version_ doubles as the initialized flag. It is set only once the parameters have
        // passed, so a refused initialize can be tried again, while a second successful one is not
        // possible.
        if (!version_.empty()) throw RpcError{kInvalidRequest, "Already initialized"};
        auto requested = params.find("protocolVersion");
        if (requested == params.end() || !requested->is_string()) {
            throw RpcError{kInvalidParams, "Invalid params: protocolVersion must be a string"};
        }
        const auto& known = kProtocolVersions;
        auto match = std::find(known.begin(), known.end(), requested->get<std::string>());
        // An unknown version is not an error: the server offers its newest instead. A client
        // asking for 2025-03-26 is told 2025-11-25 and decides for itself whether to go on.
        version_ = match != known.end() ? *match : known.front();
        Json result = discover();
        result["protocolVersion"] = version_;
        result["serverInfo"] = {{"name", options_.name}, {"version", options_.version}};
        return result;
    }
    if (method == "ping") return Json::object();
    if (version_.empty() && !stateless) {
        throw RpcError{kInvalidRequest, "Invalid Request: not initialized"};
    }
    if (method == "tools/list") {
        // Versions are ISO dates, so comparing them as strings orders them by time: 2025-11-25 and
        // 2025-06-18 qualify, 2024-11-05 does not. A stateless request may come with version_
        // empty and therefore has its own test.
        bool structured = stateless || version_ >= "2025-06-18";
        Json list = Json::array();
        for (const Tool& tool : tools()) list.push_back(toolDescription(tool, structured));
        Json result{{"tools", std::move(list)}};
        if (stateless) {
            result["ttlMs"] = kListTtlMs;
            result["cacheScope"] = "private";
        }
        return result;
    }
    // A stateless request for this method ends in "Method not found", as there is no session whose
    // level it could set.
    if (method == "logging/setLevel" && !stateless) {
        auto level = params.find("level");
        auto known =
            level != params.end() && level->is_string()
                ? std::find(kLogLevels.begin(), kLogLevels.end(), level->get<std::string>())
                : kLogLevels.end();
        if (known == kLogLevels.end()) throw RpcError{kInvalidParams, "Invalid params: level"};
        logLevel_ = int(known - kLogLevels.begin());
        return Json::object();
    }
    throw RpcError{kMethodNotFound, "Method not found: " + method};
}

// Runs one tool call through the helper. A bad or unknown tool name throws RpcError and becomes a
// protocol error; everything after that, such as an unreachable desktop, bad arguments or a failed
// operation, returns an error result that the model can read and react to.
platform::Task<Json> Session::callTool(const Json& params, bool structured,
                                       ComputerHelper& helper) {
    auto name = params.find("name");
    if (name == params.end() || !name->is_string()) {
        throw RpcError{kInvalidParams, "Invalid params: name must be a string"};
    }
    const Tool* tool = findTool(name->get_ref<const std::string&>());
    if (!tool) throw RpcError{kInvalidParams, "Unknown tool: " + name->get<std::string>()};
    if (!options_.noDesktop.empty()) {
        co_return errorResult(options_.noDesktop, options_.noDesktopHint);
    }
    // Tools that do not need accessibility still run without a session bus; only the others stop
    // here.
    if (tool->accessibility && !options_.noBus.empty()) {
        co_return errorResult(options_.noBus, options_.noBusHint);
    }
    Json request = Json::object();
    if (auto args = params.find("arguments"); args != params.end() && !args->is_null()) {
        if (!args->is_object()) {
            co_return errorResult(argumentError(*tool, Json(), "arguments"),
                                  argumentHint(*tool, "arguments"));
        }
        // What strict-mode models send for an option they leave out.
        for (auto it = args->begin(); it != args->end(); ++it) {
            // Null members are dropped, so {"a": 1, "b": null} is checked and run as {"a": 1}.
            if (!it.value().is_null()) request[it.key()] = it.value();
        }
    }
    prepareArguments(*tool, request);
    // The check comes before op, apps and keep are added below, so the tool's schema judges only
    // the arguments of the call, as prepareArguments left them.
    if (auto violation = schemaViolation(tool->inputSchema, request)) {
        // "name: must ..." or "path[2].x: ...": the argument is the first name of the place.
        std::string argument = violation->substr(0, violation->find_first_of(":.["));
        co_return errorResult(argumentError(*tool, request, argument),
                              argumentHint(*tool, argument));
    }
    // The session's allow list, never the model's: whatever it passed as `apps` is replaced.
    request["op"] = tool->name;
    request["apps"] = allow_;
    // An agent names elements by the tree it read, so that tree is always kept.
    if (tool->name == "ui_tree") request["keep"] = true;
    std::string failure;
    try {
        Json result = co_await helper.handle(request);
        co_return toolResult(*tool, std::move(result), structured);
    } catch (const HelperError& e) {
        failure = e.message;
    } catch (...) {
        // An exception that is not a HelperError is reported with a general text, so its own
        // details do not reach the client.
        failure = std::string(kOperationFailedText);
    }
    co_return errorResult(failure, failureHint(*tool, failure, options_.allow));
}

// Arms a single timer; when it fires it sends a progress notification and arms the next, so the
// chain lasts as long as the call. With ticks at 0 the first message carries progress 1 and
// "running for 500 ms", the next 2 and 1000 ms.
void Session::tickProgress(ComputerHelper& helper, std::uint64_t number, Json token, int ticks) {
    // The helper runs the call the tick is for: while it runs, the helper is there.
    auto tick = [&helper, number, token, ticks](Session& self) {
        // The chain is not stopped from outside: a tick that finds its call finished or cancelled
        // simply does not arm another. Comparing the number matters because the next call may
        // already be running when a timer of the previous one fires, and client ids could repeat.
        if (!self.running_ || self.running_->number != number || self.runningCancelled_) return;
        const int progress = ticks + 1;
        self.send(Json{
            {"jsonrpc", "2.0"},
            {"method", "notifications/progress"},
            {"params",
             {{"progressToken", token},
              {"progress", progress},
              {"message",
               "running for " + std::to_string(progress * kProgressInterval.count()) + " ms"}}}});
        self.tickProgress(helper, number, token, progress);
    };
    helper.desktop.loop->addTimer(kProgressInterval, lifeline_.guard(std::move(tick)));
}

// Runs queued calls until none are left. Calls that arrive while one is awaited join the same
// queue and are picked up by this loop, so at most one runner is active and calls cannot overlap.
platform::Task<void> Session::runCalls(ComputerHelper& helper) {
    runnerActive_ = true;
    while (!queued_.empty()) {
        // The call leaves the queue before it starts, so cancel() finds it as the running one.
        // `call` below refers into running_ and stays valid across the await until the reset at
        // the end of the round.
        running_ = std::move(queued_.front());
        queued_.pop_front();
        runningCancelled_ = false;
        // Both cancel flags are cleared before each call, so that a cancellation aimed at one call
        // cannot stop the next.
        helper.cancelled = false;
        const Call& call = *running_;
        if (!call.progressToken.is_null()) tickProgress(helper, call.number, call.progressToken, 0);
        Json response;
        try {
            bool structured = call.stateless || version_ >= "2025-06-18";
            Json result = co_await callTool(call.params, structured, helper);
            if (call.stateless) result["resultType"] = "complete";
            response = Json{{"jsonrpc", "2.0"}, {"id", call.id}, {"result", std::move(result)}};
        } catch (const RpcError& e) {
            response = rpcError(call.id, e);
        } catch (...) {
            response = rpcError(call.id, RpcError{-32603, "Internal error"});
        }
        // A cancelled call gets no answer: its client has forgotten it.
        if (!runningCancelled_) send(response);
        helper.cancelled = false;
        // Clearing running_ also ends the progress chain and makes a late cancellation of this id
        // find nothing.
        running_.reset();
    }
    runnerActive_ = false;
}

// Cancels by request id, looking at the running call before the queue. A queued call is removed
// without an answer, and an unknown or already finished id is ignored.
void Session::cancel(const Json& requestId, ComputerHelper& helper) {
    if (running_ && running_->id == requestId) {
        // A repeated cancellation does nothing more, so the held key is released once per call.
        if (runningCancelled_) return;
        runningCancelled_ = true;
        helper.cancelled = true;
        // A held key goes up now; a drag lets go of its button at its next step.
        helper.releaseHeldKey();
        return;
    }
    auto it = std::find_if(queued_.begin(), queued_.end(),
                           [&](const Call& c) { return c.id == requestId; });
    if (it != queued_.end()) queued_.erase(it);
}

platform::Task<void> Session::serve(RequestLine line, ComputerHelper& helper) {
    // Errors found before a valid id has been read are answered with a null id, as JSON-RPC asks.
    Json id = nullptr;
    bool stateless = false;
    try {
        if (line.oversized || line.text.size() > kMaxLineBytes) {
            throw RpcError{kInvalidRequest, "Invalid Request: message too long"};
        }
        if (line.invalidUtf8) throw RpcError{kParseError, "Parse error"};
        if (isBlank(line.text)) co_return;
        Json message = Json::parse(line.text, nullptr, /*allow_exceptions=*/false);
        // A NUL byte is refused even if the text before it would parse as a complete message.
        if (message.is_discarded() || line.text.find('\0') != std::string::npos) {
            throw RpcError{kParseError, "Parse error"};
        }
        if (message.is_array()) {
            throw RpcError{kInvalidRequest, "Invalid Request: batches are not supported"};
        }
        if (!message.is_object()) throw RpcError{kInvalidRequest, "Invalid Request"};
        auto idIt = message.find("id");
        bool hasValidId = idIt != message.end() && isValidId(*idIt);
        // The id is kept as early as possible, so that every later error reaches the request it
        // belongs to.
        if (hasValidId) id = *idIt;
        auto methodIt = message.find("method");
        if (methodIt == message.end()) {
            // A response from the client; this server sends no requests, so none is expected.
            if (hasValidId && (message.contains("result") || message.contains("error"))) co_return;
            throw RpcError{kInvalidRequest, "Invalid Request: method is required"};
        }
        if (message.value("jsonrpc", Json()) != "2.0") {
            throw RpcError{kInvalidRequest, "Invalid Request: jsonrpc must be \"2.0\""};
        }
        if (!methodIt->is_string()) {
            throw RpcError{kInvalidRequest, "Invalid Request: method must be a string"};
        }
        const std::string method = *methodIt;
        Json params = Json::object();
        if (auto p = message.find("params"); p != message.end() && !p->is_null()) {
            if (!p->is_object()) {
                // Without an id this is a notification, which must not be answered even when its
                // params are malformed.
                if (idIt == message.end()) co_return;
                throw RpcError{kInvalidParams, "Invalid params: not an object"};
            }
            params = *p;
        }
        // Only a missing id makes a notification. An id that is present but invalid, such as null
        // or 1.5, gets past this block and is refused after it.
        if (idIt == message.end()) {
            // Notifications are never answered; notifications/initialized needs no action.
            if (method == "notifications/cancelled") {
                auto requestId = params.find("requestId");
                if (requestId != params.end() && isValidId(*requestId)) cancel(*requestId, helper);
            }
            co_return;
        }
        if (!hasValidId) throw RpcError{kInvalidRequest, "Invalid Request: id"};
        if (auto version = statelessVersion(params)) {
            const auto& known = kStatelessVersions;
            // Only stateless revisions count here: naming 2025-11-25 in _meta is refused, although
            // initialize accepts it. The error lists both kinds, so the client can choose again.
            if (std::find(known.begin(), known.end(), *version) == known.end()) {
                throw RpcError{kUnsupportedProtocolVersion, "Unsupported protocol version",
                               Json{{"supported", allVersions()}, {"requested", *version}}};
            }
            stateless = true;
        }
        if (method == "tools/call") {
            if (version_.empty() && !stateless) {
                throw RpcError{kInvalidRequest, "Invalid Request: not initialized"};
            }
            Json token = nullptr;
            if (auto meta = params.find("_meta"); meta != params.end() && meta->is_object()) {
                // A token of another type is ignored, and the call then runs without progress
                // messages.
                if (auto t = meta->find("progressToken");
                    t != meta->end() && (t->is_string() || t->is_number_integer())) {
                    token = *t;
                }
            }
            queued_.push_back(Call{id, params, token, stateless, ++calls_});
            // A runner that is already active will reach the new call by itself; starting a second
            // one would let two calls drive the helper at once. The answer is sent by runCalls, so
            // nothing is sent here.
            if (!runnerActive_) platform::spawn(runCalls(helper));
            co_return;
        }
        Json result = dispatchSync(method, params, stateless);
        if (stateless) result["resultType"] = "complete";
        send(Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
        co_return;
    } catch (const RpcError& e) {
        send(rpcError(id, e));
    } catch (...) {
        send(rpcError(id, RpcError{-32603, "Internal error"}));
    }
}

namespace {

// Only a plain function may be the coroutine here: its parameters live in its frame.
platform::Task<AfterLine> serveLine(Session* session, RequestLine line, ComputerHelper& helper) {
    co_await session->serve(std::move(line), helper);
    co_return AfterLine::readNext;
}

}  // namespace

void runServer(platform::Desktop desktop, platform::LineSource& input, LineWriter writeLine,
               ServerOptions options, std::function<void(ComputerHelper&)> onCreated) {
    // Lives until the process ends, like the helper object that writes through it.
    auto* session = new Session(std::move(options), std::move(writeLine));
    auto serve = [session](RequestLine line, ComputerHelper& helper) {
        return serveLine(session, std::move(line), helper);
    };
    // The stop subscription comes first, then the caller's hook, which may connect a source of
    // Stop presses, and last the panel. A press is thus reported to the client from the moment it
    // can happen.
    auto created = [onCreated, session](ComputerHelper& helper) {
        helper.onStop([session] { session->stopped(); });
        if (onCreated) onCreated(helper);
        // The user sees the panel, and can stop the agent, from the first message on.
        try {
            // Runs the operation directly with an empty allow list, since no tool call stands
            // behind it. If it fails, the session goes on without the panel and the reason goes to
            // the diagnostics.
            findOperation("indicator")->run(helper, Json{{"on", true}}, AllowList());
        } catch (const std::exception& e) {
            platform::diag("mcp: the Stop panel could not be shown: %s", e.what());
        }
    };
    // No line writer: the session writes every message itself, the stop notification included.
    runHelper(desktop, input, LineWriter(), created, serve);
}

}  // namespace ch::mcp
