// Any byte stream, split into lines and served as the helper serves standard input: exactly
// one answer per line up to `quit`, every answer one line of JSON whose id follows the id
// rule, and no crash.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/computer_helper.h"
#include "app/envelope.h"
#include "common/json.h"
#include "platform/line_io.h"
#include "platform/main_loop.h"
#include "platform/sim/sim_desktop.h"

namespace {

using namespace ch;

// Small enough that the fuzzer reaches the limit, large enough for real requests.
constexpr std::size_t kLineLimit = 1024;

// A desktop on which the cheap commands get past their gates: screen capture is granted,
// one small display and one window of an app the requests can allow.
platform::sim::Scenario fuzzScenario() {
    return platform::sim::Scenario::fromJson(Json::parse(R"({
        "permissions": {"screen": true},
        "frontmost": 1,
        "apps": [{"pid": 1, "bundleId": "a", "name": "A", "root": "r"}],
        "displays": [{"frame": [0, 0, 16, 16]}],
        "windows": [{"pid": 1, "frame": [2, 2, 8, 8], "color": "#102030"}],
        "elements": {"r": {"AXRole": "AXApplication", "AXTitle": "A"}}
    })"));
}

[[noreturn]] void failure(const char* what, std::string_view detail) {
    std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

// The id the answer must carry: the request's own number when the line is one JSON object
// with a whole, finite, non-boolean "id"; null otherwise.
Json expectedId(const RequestLine& line) {
    if (line.oversized || line.invalidUtf8 || line.text.size() > kMaxLineBytes) return nullptr;
    if (line.text.find('\0') != std::string::npos) return nullptr;
    Json request = Json::parse(line.text, nullptr, /*allow_exceptions=*/false);
    if (request.is_discarded() || !request.is_object()) return nullptr;
    auto it = request.find("id");
    if (it == request.end() || !it->is_number()) return nullptr;
    if (it->is_number_float()) {
        double v = it->get<double>();
        if (!std::isfinite(v) || std::trunc(v) != v) return nullptr;
    }
    return *it;
}

bool sameNumber(const Json& a, const Json& b) {
    if (a.is_number_float() || b.is_number_float()) {
        return a.is_number() && b.is_number() && a.get<double>() == b.get<double>();
    }
    if (a.is_number_unsigned() != b.is_number_unsigned()) {
        // Both are integers: equal only when both hold the same non-negative value.
        const Json& u = a.is_number_unsigned() ? a : b;
        const Json& s = a.is_number_unsigned() ? b : a;
        return s.get<int64_t>() >= 0 &&
               static_cast<uint64_t>(s.get<int64_t>()) == u.get<uint64_t>();
    }
    return a == b;
}

platform::Task<void> serve(RequestLine line, ComputerHelper& helper, bool& done, bool& quit) {
    quit = co_await serveRequest(std::move(line), helper) == AfterLine::terminate;
    done = true;
}

std::vector<platform::RawLine> split(std::string_view bytes, std::size_t chunk) {
    platform::LineSplitter splitter(kLineLimit);
    std::vector<platform::RawLine> lines;
    while (!bytes.empty()) {
        std::string_view piece = bytes.substr(0, chunk);
        bytes.remove_prefix(piece.size());
        while (auto line = splitter.feed(piece)) lines.push_back(std::move(*line));
    }
    if (auto last = splitter.finish()) lines.push_back(std::move(*last));
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // The split must not depend on how the bytes arrive.
    std::vector<platform::RawLine> lines = split(bytes, bytes.size() + 1);
    std::vector<platform::RawLine> chunked = split(bytes, 1 + size % 7);
    if (lines.size() != chunked.size()) failure("line count depends on chunking", bytes);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].bytes != chunked[i].bytes || lines[i].oversized != chunked[i].oversized) {
            failure("line content depends on chunking", bytes);
        }
    }

    platform::StdMainLoop loop;
    // Parsed once; every input gets a fresh copy, so no state leaks between inputs.
    static const platform::sim::Scenario scenario = fuzzScenario();
    platform::sim::SimDesktop desktop(scenario, loop);
    std::vector<std::string> out;
    ComputerHelper helper(desktop.desktop(), [&out](std::string_view l) { out.emplace_back(l); });

    for (auto& raw : lines) {
        RequestLine line;
        line.oversized = raw.oversized;
        line.invalidUtf8 = !isValidUtf8(raw.bytes);
        line.text = line.invalidUtf8 ? std::string() : std::move(raw.bytes);
        const Json id = expectedId(line);

        out.clear();
        bool done = false;
        bool quit = false;
        platform::spawn(serve(std::move(line), helper, done, quit));
        while (!done) {
            if (loop.runPending() == 0 && !done) {
                // Only a timer can be left: wait for it.
                loop.addTimer(std::chrono::milliseconds(1), [&loop] { loop.quit(); });
                loop.run();
            }
        }

        if (out.size() != 1) failure("not exactly one answer", std::to_string(out.size()));
        const std::string& answer = out.front();
        if (answer.empty() || answer.back() != '\n' || answer.find('\n') != answer.size() - 1) {
            failure("answer is not one line", answer);
        }
        if (!isValidUtf8(answer)) failure("answer is not UTF-8", answer);
        Json parsed = Json::parse(answer, nullptr, /*allow_exceptions=*/false);
        if (parsed.is_discarded() || !parsed.is_object()) failure("answer is not JSON", answer);
        if (!parsed.contains("id") || !parsed.contains("ok") || !parsed["ok"].is_boolean()) {
            failure("answer lacks id or ok", answer);
        }
        const Json& got = parsed["id"];
        if (id.is_null() ? !got.is_null() : !sameNumber(got, id)) {
            failure("answer id breaks the id rule", answer);
        }
        if (id.is_null() && parsed["ok"] != false) failure("invalid line answered ok", answer);
        if (quit) break;
    }
    return 0;
}
