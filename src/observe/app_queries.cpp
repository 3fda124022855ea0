// Not built yet: answers unknown_op until its command lands.
#include "app/computer_helper.h"
#include "app/helper_error.h"

namespace ch {
namespace {
HelperError unknownOp() {
    return HelperError("unknown_op", "지원하지 않는 명령입니다.");
}
}  // namespace

Json ComputerHelper::appInfo(const platform::RunningApp&) {
    throw unknownOp();
}
Json ComputerHelper::apps() {
    throw unknownOp();
}
Json ComputerHelper::focused() {
    throw unknownOp();
}
Json ComputerHelper::activate(const Json&, const AllowList&) {
    throw unknownOp();
}

}  // namespace ch
