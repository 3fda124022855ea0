#pragma once

// Which operations exist: the one list the tests hold. Each operation in the line protocol's
// order, with the gate it passes and its place among the MCP tools (0: not a tool).

#include "policy/descriptors.h"

namespace ch::testing {

struct ListedOperation {
    const char* name;
    descriptor::Gate gate;
    int tool;
};

inline constexpr ListedOperation kListedOperations[] = {
    {"quit", descriptor::Gate::none, 0},
    {"permissions", descriptor::Gate::system, 16},
    {"request_permission", descriptor::Gate::system, 17},
    {"apps", descriptor::Gate::system, 1},
    {"focused", descriptor::Gate::system, 2},
    {"indicator", descriptor::Gate::system, 0},
    {"screenshot", descriptor::Gate::action, 4},
    {"ui_tree", descriptor::Gate::action, 6},
    {"activate", descriptor::Gate::action, 7},
    {"click", descriptor::Gate::action, 8},
    {"scroll", descriptor::Gate::action, 9},
    {"type", descriptor::Gate::action, 10},
    {"key", descriptor::Gate::action, 11},
    {"mouse", descriptor::Gate::action, 13},
    {"hold", descriptor::Gate::action, 12},
    {"zoom", descriptor::Gate::action, 5},
    {"cursor", descriptor::Gate::system, 3},
    {"element", descriptor::Gate::action, 14},
    {"wait", descriptor::Gate::action, 15},
};

}  // namespace ch::testing
