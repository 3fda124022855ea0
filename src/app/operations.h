#pragma once

#include <span>
#include <string_view>

#include "policy/helper_state.h"

namespace ch {

// The gates an operation passes before its command runs, in this order: `quit` is answered
// before any gate; every other operation passes the system version gate; the operations that
// act on applications then read the allow list and refuse once Stop has been pressed.
enum class Gate { none, system, action };

// One row of the dispatch table: exactly one of `run` and `suspend` is set.
struct Operation {
    std::string_view name;
    Gate gate;
    Command run = nullptr;
    SuspendingCommand suspend = nullptr;
};

// Every operation, in the order the protocol lists them.
std::span<const Operation> operations();

// The row of the operation named `name`, or none.
const Operation* findOperation(std::string_view name);

}  // namespace ch
