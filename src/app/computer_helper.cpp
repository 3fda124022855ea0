#include "app/computer_helper.h"

#include <string>

#include "app/operations.h"
#include "common/helper_error.h"
#include "policy/allow_list.h"

namespace ch {
namespace {

constexpr platform::OsVersion kMinimumOs{14, 0, 0};

// The minimum version is a macOS rule: the capture and accessibility services the helper
// drives there arrived with macOS 14. The Linux desktop's services (X11 with Composite,
// XTest, AT-SPI) carry no comparable version line, so no Linux system is refused.
bool systemTooOld(platform::SystemInfo& system) {
    return system.osFamily() == platform::OsFamily::macOS && system.osVersion() < kMinimumOs;
}

}  // namespace

platform::Task<Json> ComputerHelper::handle(const Json& request) {
    auto opIt = request.find("op");
    if (opIt == request.end() || !opIt->is_string()) {
        throw HelperError(error::kOpRequired);
    }
    const Operation* op = findOperation(opIt->get_ref<const std::string&>());
    hitTestSpent = {};
    AllowList allowed;
    if (!op || op->gate() != Gate::none) {
        if (systemTooOld(*desktop.system)) {
            throw HelperError(error::kUnsupportedOs);
        }
        if (!op) throw HelperError(error::kUnknownOp);
        if (op->gate() == Gate::action) {
            allowed = allowList(request);
            requireNotStopped(*this);
        }
    }
    const std::string_view name = op->name();
    // Pixels of a kept image become screen points here, before the command reads them, so
    // that every command and backend sees the points it always saw.
    if ((name == "click" || name == "scroll" || name == "mouse") && request.contains("capture")) {
        Json converted = request;
        captures.toScreenPoints(converted);
        if (op->suspend) co_return co_await op->suspend(*this, converted, allowed);
        co_return op->run(*this, converted, allowed);
    }
    bool keep = false;
    if ((name == "screenshot" || name == "zoom") && request.contains("keep")) {
        const Json& value = request["keep"];
        if (!value.is_boolean()) throw HelperError(error::kBadValue, "keep");
        keep = value.get<bool>();
    }
    // No co_await inside a conditional expression: GCC 12's code for one crashed here.
    Json result;
    if (op->suspend) {
        result = co_await op->suspend(*this, request, allowed);
    } else {
        result = op->run(*this, request, allowed);
    }
    if (keep && result.is_object()) result["capture"] = captures.keep(result);
    co_return result;
}

}  // namespace ch
