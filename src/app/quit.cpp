// quit: answered before every gate; the request loop ends the process once the answer is out.

#include "policy/helper_state.h"

namespace ch::command {

Json quit(HelperState&, const Json&, const AllowList&) {
    return Json{{"ok", true}};
}

}  // namespace ch::command
