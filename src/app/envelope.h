#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "platform/task.h"

namespace ch {

class ComputerHelper;

inline constexpr std::size_t kMaxLineBytes = 1048576;

// One line as the reader hands it over: UTF-8 with invalid sequences replaced. A line whose
// length is certain to exceed the limit is not kept; only `oversized` says so.
struct RequestLine {
    std::string text;
    bool oversized = false;
    // Bytes that are not UTF-8: no JSON text, so the line is refused whole rather than
    // mended (mended text would be typed or matched as the controller never sent it).
    bool invalidUtf8 = false;
};

// What a served line asks of the process once its answer is out.
enum class AfterLine { readNext, terminate };

// Answers one line: checks it, dispatches it and writes exactly one response line with
// `helper.emit`. Never throws.
platform::Task<AfterLine> serveRequest(RequestLine line, ComputerHelper& helper);

// The response id of a request object, or none when the line must be rejected.
std::optional<Json> requestId(const Json& request);

}  // namespace ch
