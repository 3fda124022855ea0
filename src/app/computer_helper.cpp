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
        throw HelperError("invalid_request", "op 값이 필요합니다.");
    }
    const Operation* op = findOperation(opIt->get_ref<const std::string&>());
    hitTestSpent = {};
    AllowList allowed;
    if (!op || op->gate() != Gate::none) {
        if (systemTooOld(*desktop.system)) {
            throw HelperError("unsupported_os",
                              "컴퓨터 제어는 macOS 14 이상에서 사용할 수 있습니다.");
        }
        if (!op) throw HelperError("unknown_op", "지원하지 않는 명령입니다.");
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
        if (!value.is_boolean())
            throw HelperError("invalid_params", "keep 값이 올바르지 않습니다.");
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
