#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace ch {

// The error value of every command: `message` is the whole text the controller sees,
// "code: sentence".
class HelperError : public std::exception {
  public:
    HelperError(std::string_view code, std::string_view text)
        : message(std::string(code) + ": " + std::string(text)) {}
    const char* what() const noexcept override { return message.c_str(); }

    std::string message;
};

// The text that answers every failure that is not a HelperError.
inline constexpr std::string_view kOperationFailedText =
    "operation_failed: 작업을 완료하지 못했습니다. 시스템 설정에서 화면 기록/손쉬운 사용 권한을 "
    "확인하세요.";

}  // namespace ch
