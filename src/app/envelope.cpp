#include "app/envelope.h"

#include <cmath>

#include "app/computer_helper.h"
#include "common/helper_error.h"

namespace ch {
namespace {

const HelperError kInvalidRequest(error::kInvalidRequest);

// Whole numbers that a double holds exactly are written back as plain digits.
Json wholeId(const Json& id) {
    if (!id.is_number_float()) return id;
    double v = id.get<double>();
    if (std::fabs(v) < 9007199254740992.0) return static_cast<int64_t>(v);
    return id;
}

}  // namespace

std::optional<Json> requestId(const Json& request) {
    auto it = request.find("id");
    if (it == request.end()) return std::nullopt;
    const Json& id = *it;
    // Booleans are a JSON type of their own here, so `true` never passes as a number.
    if (!id.is_number()) return std::nullopt;
    if (id.is_number_float()) {
        double v = id.get<double>();
        if (!std::isfinite(v) || std::trunc(v) != v) return std::nullopt;
    }
    return wholeId(id);
}

platform::Task<AfterLine> serveRequest(RequestLine line, ComputerHelper& helper) {
    Json id = nullptr;
    std::string error;
    try {
        if (line.oversized || line.invalidUtf8 || line.text.size() > kMaxLineBytes) {
            throw kInvalidRequest;
        }
        // The parser takes a NUL byte for the end of its input and would accept the text
        // before it; a raw NUL is never part of JSON text, so the whole line is invalid.
        if (line.text.find('\0') != std::string::npos) throw kInvalidRequest;
        Json request = Json::parse(line.text, nullptr, /*allow_exceptions=*/false);
        if (request.is_discarded() || !request.is_object()) throw kInvalidRequest;
        line.text = std::string();  // the request object holds everything from here on
        auto parsedId = requestId(request);
        if (!parsedId) throw kInvalidRequest;
        id = std::move(*parsedId);

        Json result = co_await helper.handle(request);
        // A result that cannot be written (a non-finite number from the platform) is
        // answered as a failure, so the controller never waits for a line that never comes.
        if (!helper.emit(Json{{"id", id}, {"ok", true}, {"result", std::move(result)}})) {
            throw HelperError(error::kOperationFailed);
        }
        auto op = request.find("op");
        if (op != request.end() && op->is_string() && *op == "quit") {
            co_return AfterLine::terminate;
        }
        co_return AfterLine::readNext;
    } catch (const HelperError& e) {
        error = e.message;
    } catch (...) {
        error = std::string(kOperationFailedText);
    }
    helper.emit(Json{{"error", std::move(error)}, {"id", id}, {"ok", false}});
    co_return AfterLine::readNext;
}

}  // namespace ch
