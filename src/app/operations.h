#pragma once

#include <span>
#include <string_view>

#include "policy/descriptors.h"
#include "policy/helper_state.h"

namespace ch {

using descriptor::Gate;

// One row of the dispatch table: the operation's descriptor and its command; exactly one of
// `run` and `suspend` is set.
struct Operation {
    const descriptor::Descriptor& descriptor;
    Command run = nullptr;
    SuspendingCommand suspend = nullptr;

    std::string_view name() const { return descriptor.name; }
    Gate gate() const { return descriptor.gate; }
};

// Every operation, in the order the protocol lists them.
std::span<const Operation> operations();

// The row of the operation named `name`, or none.
const Operation* findOperation(std::string_view name);

}  // namespace ch
