/*
 * Keeps one constant table of pointers to the operation descriptors and serves it whole, in table
 * order, or searched by name. An operation missing from the table is found by neither function.
 */
#include "policy/descriptors.h"

#include <algorithm>
#include <iterator>

namespace ch::descriptor {
namespace {

// The order of the line protocol's schema.
constexpr const Descriptor* kAll[] = {
    &quit::kDescriptor,       &permissions::kDescriptor, &request_permission::kDescriptor,
    &apps::kDescriptor,       &focused::kDescriptor,     &indicator::kDescriptor,
    &screenshot::kDescriptor, &ui_tree::kDescriptor,     &activate::kDescriptor,
    &click::kDescriptor,      &scroll::kDescriptor,      &type::kDescriptor,
    &key::kDescriptor,        &mouse::kDescriptor,       &hold::kDescriptor,
    &zoom::kDescriptor,       &cursor::kDescriptor,      &element::kDescriptor,
    &wait::kDescriptor,
};

}  // namespace

std::span<const Descriptor* const> all() {
    return kAll;
}

// The match is exact and case-sensitive; an unknown name gives null, so test the result before
// use.
const Descriptor* find(std::string_view name) {
    auto it = std::find_if(std::begin(kAll), std::end(kAll),
                           [name](const Descriptor* d) { return d->name == name; });
    return it == std::end(kAll) ? nullptr : *it;
}

}  // namespace ch::descriptor
