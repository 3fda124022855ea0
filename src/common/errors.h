/*
 * Pairs machine-readable codes with Korean sentences as compile-time constants, and joins the two
 * into one string on request. A caller picks a constant and calls message, usually through
 * HelperError, giving a part where the sentence has a gap. Several constants share one code, so
 * the code gives the class of failure and the sentence the exact cause. A new constant also has to
 * be added to kAll, which is a hand-written list of pointers.
 */
#pragma once

// Every error text the controller can see, once: its code and its sentence. A "{}" in a
// sentence is where the one variable part goes (a parameter's or an application's name).

#include <string>
#include <string_view>

namespace ch::error {

// Holds views, not copies, so both must point at text that outlives the constant, as string
// literals do.
struct Text {
    std::string_view code;
    std::string_view sentence;

    // The whole text, "code: sentence", with `part` in place of "{}".
    std::string message(std::string_view part = {}) const {
        std::string out = std::string(code) + ": " + std::string(sentence);
        // Replaces the first "{}" alone: kOutOfRange with "x" gives "invalid_params: x 값이 허용 범위를
        // 벗어났습니다." Without a gap the part is dropped; with a gap and no part, the gap closes up
        // and the sentence lacks its subject.
        if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, part);
        return out;
    }
};

// Asks for valid JSON and a numeric id. It shares its code with the missing op below, so the two
// differ in the sentence alone.
inline constexpr Text kInvalidRequest{"invalid_request",
                                      "올바른 JSON 요청과 숫자 id가 필요합니다."};
inline constexpr Text kOpRequired{"invalid_request", "op 값이 필요합니다."};
inline constexpr Text kUnsupportedOs{"unsupported_os",
                                     "컴퓨터 제어는 macOS 14 이상에서 사용할 수 있습니다."};
inline constexpr Text kUnknownOp{"unknown_op", "지원하지 않는 명령입니다."};
// This text and the next two take the parameter's name and separate a wrong value, one outside its
// range, and a missing one.
inline constexpr Text kBadValue{"invalid_params", "{} 값이 올바르지 않습니다."};
inline constexpr Text kOutOfRange{"invalid_params", "{} 값이 허용 범위를 벗어났습니다."};
inline constexpr Text kValueRequired{"invalid_params", "{} 값이 필요합니다."};
// From here to kBadElementAction the sentences name their subject themselves and have no gap.
inline constexpr Text kBadPoint{"invalid_params", "화면 좌표가 올바르지 않습니다."};
inline constexpr Text kBadArea{"invalid_params", "영역이 올바르지 않습니다."};
inline constexpr Text kBadAllowList{"invalid_params", "앱 허용 목록이 올바르지 않습니다."};
inline constexpr Text kBadPermissionKind{"invalid_params", "권한 종류가 올바르지 않습니다."};
inline constexpr Text kBadKeys{"invalid_params", "키 조합이 올바르지 않습니다."};
inline constexpr Text kUnsupportedKeys{"invalid_params", "지원하지 않는 키 조합입니다."};
inline constexpr Text kBadButton{"invalid_params", "마우스 버튼이 올바르지 않습니다."};
inline constexpr Text kBadMouseAction{"invalid_params", "마우스 동작이 올바르지 않습니다."};
inline constexpr Text kBadPath{"invalid_params", "드래그 경로가 올바르지 않습니다."};
// One text covers both a missing string and one that is too long.
inline constexpr Text kBadText{"invalid_params", "입력 문자열이 없거나 너무 깁니다."};
inline constexpr Text kBadElementAction{"invalid_params", "요소 동작이 올바르지 않습니다."};
// The user stopped computer control as a whole; kCancelled speaks of a single request.
inline constexpr Text kStopped{"stopped", "사용자가 컴퓨터 제어를 중지했습니다."};
inline constexpr Text kCancelled{"cancelled", "요청이 취소되었습니다."};
// The part is the permission to allow in System Settings. The particle after the gap is fixed as
// 을, which suits a name ending in a consonant, such as 화면 기록.
inline constexpr Text kPermissionDenied{"permission_denied", "시스템 설정에서 {}을 허용하세요."};
inline constexpr Text kNoAllowedApps{"not_allowed", "허용된 앱이 없습니다."};
// The gap stands at the end, after a colon, so an app name of any form fits without a particle.
inline constexpr Text kAppNotAllowed{"not_allowed", "허용되지 않은 앱입니다: {}"};
inline constexpr Text kOutsideAllowedApps{"not_allowed",
                                          "현재 허용된 앱의 영역에서만 입력할 수 있습니다."};
// Refused by policy, hence not_allowed; kUnsupportedKeys covers combinations that are not
// supported and is invalid_params.
inline constexpr Text kSystemShortcut{"not_allowed", "시스템 단축키는 입력할 수 없습니다."};
inline constexpr Text kNoFrontmostApp{"focus_unavailable", "활성 앱이 없습니다."};
// Says that the target's security state could not be determined. kSecureField below is for a field
// known to be secure.
inline constexpr Text kFocusUnknown{"focus_unavailable",
                                    "입력 대상의 보안 상태를 확인할 수 없습니다."};
inline constexpr Text kAccessibilityOff{"focus_unavailable", "앱의 접근성이 꺼져 있습니다."};
inline constexpr Text kPointerTargetUnknown{"target_unavailable",
                                            "포인터 대상 앱을 확인할 수 없습니다."};
// This sentence and the next tell the reader how to recover, by taking a new screenshot or reading
// ui_tree again. Keep those two words in step with the names the controller knows.
inline constexpr Text kCaptureGone{"target_unavailable",
                                   "화면 이미지를 찾을 수 없습니다. screenshot을 다시 찍으세요."};
inline constexpr Text kElementGone{"target_unavailable",
                                   "요소를 찾을 수 없습니다. ui_tree를 다시 읽으세요."};
inline constexpr Text kSecureField{"secure_field", "보안 입력 필드에는 입력할 수 없습니다."};
inline constexpr Text kNoMouseEvent{"input_failed", "마우스 입력을 만들 수 없습니다."};
inline constexpr Text kNoScrollEvent{"input_failed", "스크롤 입력을 만들 수 없습니다."};
inline constexpr Text kNoKeyEvent{"input_failed", "키보드 입력을 만들 수 없습니다."};
inline constexpr Text kUntypableText{"input_failed", "입력할 수 없는 문자가 있습니다."};
// The element does not support the action, while kBadElementAction means that the action value
// itself is wrong.
inline constexpr Text kElementActionUnsupported{"input_failed",
                                                "요소가 이 동작을 지원하지 않습니다."};
inline constexpr Text kActivateFailed{"activate_failed", "앱을 활성화할 수 없습니다."};
inline constexpr Text kImageTooLarge{"capture_failed", "화면 이미지 크기가 너무 큽니다."};
inline constexpr Text kImageUnavailable{"capture_failed", "화면 이미지를 만들 수 없습니다."};
inline constexpr Text kNoWindows{"no_windows", "허용된 앱의 화면에 보이는 창이 없습니다."};
inline constexpr Text kNoPointer{"operation_failed", "포인터 위치를 확인할 수 없습니다."};
// Has no gap, so helper_error.h can build its text once, at start-up, as the answer to failures
// without a text of their own.
inline constexpr Text kOperationFailed{
    "operation_failed",
    "작업을 완료하지 못했습니다. 시스템 설정에서 화면 기록/손쉬운 사용 권한을 확인하세요."};

// Every text above, in the order of its code on the wire.
inline constexpr const Text* kAll[] = {
    &kInvalidRequest,
    &kOpRequired,
    &kUnsupportedOs,
    &kUnknownOp,
    &kBadValue,
    &kOutOfRange,
    &kValueRequired,
    &kBadPoint,
    &kBadArea,
    &kBadAllowList,
    &kBadPermissionKind,
    &kBadKeys,
    &kUnsupportedKeys,
    &kBadButton,
    &kBadMouseAction,
    &kBadPath,
    &kBadText,
    &kBadElementAction,
    &kStopped,
    &kCancelled,
    &kPermissionDenied,
    &kNoAllowedApps,
    &kAppNotAllowed,
    &kOutsideAllowedApps,
    &kSystemShortcut,
    &kNoFrontmostApp,
    &kFocusUnknown,
    &kAccessibilityOff,
    &kPointerTargetUnknown,
    &kCaptureGone,
    &kElementGone,
    &kSecureField,
    &kNoMouseEvent,
    &kNoScrollEvent,
    &kNoKeyEvent,
    &kUntypableText,
    &kElementActionUnsupported,
    &kActivateFailed,
    &kImageTooLarge,
    &kImageUnavailable,
    &kNoWindows,
    &kNoPointer,
    &kOperationFailed,
};

}  // namespace ch::error
