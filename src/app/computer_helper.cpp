#include "app/computer_helper.h"

#include "app/helper_error.h"
#include "input/key_tables.h"
#include "policy/readers.h"

namespace ch {
namespace {

constexpr platform::OsVersion kMinimumOs{14, 0, 0};

// The minimum version is a macOS rule: the capture and accessibility services the helper
// drives there arrived with macOS 14. The Linux desktop's services (X11 with Composite,
// XTest, AT-SPI) carry no comparable version line, so no Linux system is refused.
bool systemTooOld(platform::SystemInfo& system) {
    return system.osFamily() == platform::OsFamily::macOS && system.osVersion() < kMinimumOs;
}

bool isActionCommand(std::string_view op) {
    return op == "screenshot" || op == "ui_tree" || op == "activate" || op == "click" ||
           op == "type" || op == "key" || op == "scroll";
}

}  // namespace

ComputerHelper::ComputerHelper(platform::Desktop desktop_, LineWriter writeLine)
    : desktop(desktop_),
      source(desktop.events->createSource()),
      keyCodes(keyCodeTable()),
      writeLine_(std::move(writeLine)) {}

ComputerHelper::~ComputerHelper() = default;

bool ComputerHelper::emit(const Json& object) {
    auto line = serializeLine(object);
    if (!line) return false;
    *line += '\n';
    writeLine_(*line);
    return true;
}

void ComputerHelper::requirePermission(bool granted, std::string_view name) {
    if (!granted) {
        throw HelperError("permission_denied",
                          "시스템 설정에서 " + std::string(name) + "을 허용하세요.");
    }
}

void ComputerHelper::requireAccessibility() {
    requirePermission(desktop.permissions->accessibilityGranted(), "손쉬운 사용");
}

Json ComputerHelper::requestPermission(const Json& request) {
    const HelperError invalid("invalid_params", "권한 종류가 올바르지 않습니다.");
    auto kind = request.find("kind");
    if (kind == request.end() || !kind->is_string()) throw invalid;
    if (*kind == "screen") {
        desktop.permissions->requestScreenCapture();
    } else if (*kind == "accessibility") {
        desktop.permissions->requestAccessibility();
    } else {
        throw invalid;
    }
    return Json{{"requested", true}};
}

platform::Task<Json> ComputerHelper::handle(const Json& request) {
    auto opIt = request.find("op");
    if (opIt == request.end() || !opIt->is_string()) {
        throw HelperError("invalid_request", "op 값이 필요합니다.");
    }
    const std::string& op = opIt->get_ref<const std::string&>();
    if (op == "quit") co_return Json{{"ok", true}};
    if (systemTooOld(*desktop.system)) {
        throw HelperError("unsupported_os", "컴퓨터 제어는 macOS 14 이상에서 사용할 수 있습니다.");
    }
    if (op == "permissions") {
        co_return Json{{"screen", desktop.permissions->screenCaptureGranted()},
                       {"accessibility", desktop.permissions->accessibilityGranted()}};
    }
    if (op == "request_permission") co_return requestPermission(request);
    if (op == "apps") co_return apps();
    if (op == "focused") co_return focused();
    if (op == "indicator") {
        indicator(request);
        co_return Json{{"ok", true}};
    }
    if (isActionCommand(op)) {
        AllowList allowed = allowList(request);
        if (stopped) throw HelperError("stopped", "사용자가 컴퓨터 제어를 중지했습니다.");
        if (op == "screenshot") {
            int64_t maxWidth = integer(request, "maxWidth", 1280, 1, 1280);
            co_return co_await screenshot(allowed, maxWidth);
        }
        if (op == "ui_tree") co_return uiTree(request, allowed);
        if (op == "activate") co_return activate(request, allowed);
        if (op == "click") co_return click(request, allowed);
        if (op == "type") co_return co_await type(request, allowed);
        if (op == "key") co_return key(request, allowed);
        co_return scroll(request, allowed);
    }
    throw HelperError("unknown_op", "지원하지 않는 명령입니다.");
}

}  // namespace ch
