// The dispatch table: the one place that knows every operation. Each command lives in one
// file of its area; adding an operation is that file, its declaration and its row here.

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

constexpr Operation kOperations[] = {
    {"quit", Gate::none, command::quit},
    {"permissions", Gate::system, command::permissions},
    {"request_permission", Gate::system, command::requestPermission},
    {"apps", Gate::system, command::apps},
    {"focused", Gate::system, command::focused},
    {"indicator", Gate::system, command::indicator},
    {"screenshot", Gate::action, nullptr, command::screenshot},
    {"ui_tree", Gate::action, command::uiTree},
    {"activate", Gate::action, command::activate},
    {"click", Gate::action, command::click},
    {"type", Gate::action, nullptr, command::type},
    {"key", Gate::action, command::key},
    {"scroll", Gate::action, command::scroll},
    {"mouse", Gate::action, nullptr, command::mouse},
    {"hold", Gate::action, nullptr, command::hold},
    {"zoom", Gate::action, nullptr, command::zoom},
    {"cursor", Gate::system, command::cursor},
    {"element", Gate::action, command::element},
    {"wait", Gate::action, nullptr, command::wait},
};

}  // namespace

std::span<const Operation> operations() {
    return kOperations;
}

const Operation* findOperation(std::string_view name) {
    auto it = std::find_if(std::begin(kOperations), std::end(kOperations),
                           [name](const Operation& op) { return op.name == name; });
    return it == std::end(kOperations) ? nullptr : &*it;
}

}  // namespace ch
