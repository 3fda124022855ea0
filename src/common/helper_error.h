#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "common/errors.h"

namespace ch {

// The error value of every command: `message` is the whole text the controller sees,
// "code: sentence".
class HelperError : public std::exception {
  public:
    HelperError(std::string_view code, std::string_view text)
        : message(std::string(code) + ": " + std::string(text)) {}
    // A text of the catalogue (common/errors.h), with `part` in its place when it has one.
    explicit HelperError(const error::Text& text, std::string_view part = {})
        : message(text.message(part)) {}
    const char* what() const noexcept override { return message.c_str(); }

    std::string message;
};

// The text that answers every failure that is not a HelperError.
inline const std::string kOperationFailedText = error::kOperationFailed.message();

}  // namespace ch
