#pragma once

// How a platform service reports: a failure it throws, or the outcome of an asynchronous
// request handed to a completion.

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace ch::platform {

// An error reported by a platform service. It is not a HelperError: the controller sees the
// generic failure text for it.
class PlatformError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The outcome of an asynchronous platform request: a value, or the error it reported.
template <class T>
struct Outcome {
    std::optional<T> value;
    std::string error;
};
template <class T>
using Completion = std::function<void(Outcome<T>)>;

}  // namespace ch::platform
