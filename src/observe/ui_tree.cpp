// Not built yet: answers unknown_op until its command lands.
#include "app/computer_helper.h"
#include "app/helper_error.h"

namespace ch {
namespace {
HelperError unknownOp() {
    return HelperError("unknown_op", "지원하지 않는 명령입니다.");
}
}  // namespace

Json ComputerHelper::uiTree(const Json&, const AllowList&) {
    throw unknownOp();
}
Json ComputerHelper::tree(const platform::RunningApp&, int64_t, int64_t) {
    throw unknownOp();
}

}  // namespace ch
