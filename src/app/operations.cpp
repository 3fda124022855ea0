// The dispatch table: each operation's descriptor (policy/descriptors.h) with its command. Each
// command lives in one file of its area; adding an operation is that file, its descriptor, its
// declaration and its row here.

#include "app/operations.h"

#include <algorithm>

namespace ch {

namespace command {
Json quit(HelperState&, const Json&, const AllowList&);                        // app/quit.cpp
Json permissions(HelperState&, const Json&, const AllowList&);                 // policy/
Json requestPermission(HelperState&, const Json&, const AllowList&);           // policy/
Json apps(HelperState&, const Json&, const AllowList&);                        // observe/
Json focused(HelperState&, const Json&, const AllowList&);                     // observe/
Json indicator(HelperState&, const Json&, const AllowList&);                   // indicator/
platform::Task<Json> screenshot(HelperState&, const Json&, const AllowList&);  // observe/
Json uiTree(HelperState&, const Json&, const AllowList&);                      // observe/
Json activate(HelperState&, const Json&, const AllowList&);                    // observe/
Json click(HelperState&, const Json&, const AllowList&);                       // input/
platform::Task<Json> type(HelperState&, const Json&, const AllowList&);        // input/
Json key(HelperState&, const Json&, const AllowList&);                         // input/
Json scroll(HelperState&, const Json&, const AllowList&);                      // input/
platform::Task<Json> mouse(HelperState&, const Json&, const AllowList&);       // input/
platform::Task<Json> hold(HelperState&, const Json&, const AllowList&);        // input/
platform::Task<Json> zoom(HelperState&, const Json&, const AllowList&);        // observe/
Json cursor(HelperState&, const Json&, const AllowList&);                      // observe/
Json element(HelperState&, const Json&, const AllowList&);                     // input/
platform::Task<Json> wait(HelperState&, const Json&, const AllowList&);        // observe/
}  // namespace command

namespace {

// In the order of the descriptors, which the test of the operations' list checks.
const Operation kOperations[] = {
    {descriptor::quit::kDescriptor, command::quit},
    {descriptor::permissions::kDescriptor, command::permissions},
    {descriptor::request_permission::kDescriptor, command::requestPermission},
    {descriptor::apps::kDescriptor, command::apps},
    {descriptor::focused::kDescriptor, command::focused},
    {descriptor::indicator::kDescriptor, command::indicator},
    {descriptor::screenshot::kDescriptor, nullptr, command::screenshot},
    {descriptor::ui_tree::kDescriptor, command::uiTree},
    {descriptor::activate::kDescriptor, command::activate},
    {descriptor::click::kDescriptor, command::click},
    {descriptor::scroll::kDescriptor, command::scroll},
    {descriptor::type::kDescriptor, nullptr, command::type},
    {descriptor::key::kDescriptor, command::key},
    {descriptor::mouse::kDescriptor, nullptr, command::mouse},
    {descriptor::hold::kDescriptor, nullptr, command::hold},
    {descriptor::zoom::kDescriptor, nullptr, command::zoom},
    {descriptor::cursor::kDescriptor, command::cursor},
    {descriptor::element::kDescriptor, command::element},
    {descriptor::wait::kDescriptor, nullptr, command::wait},
};

}  // namespace

// The span takes its length from the array, so a new row shows up here with no other change.
std::span<const Operation> operations() {
    return kOperations;
}

const Operation* findOperation(std::string_view name) {
    auto it = std::find_if(std::begin(kOperations), std::end(kOperations),
                           [name](const Operation& op) { return op.name() == name; });
    return it == std::end(kOperations) ? nullptr : &*it;
}

}  // namespace ch
