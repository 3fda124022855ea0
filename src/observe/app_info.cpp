/*
 * Builds an application's JSON description, with empty strings for a missing id or name.
 */
#include "observe/app_info.h"

namespace ch {

Json appInfo(const platform::RunningApp& app) {
    return Json{{"id", app.bundleId.value_or("")},
                {"name", app.name.value_or("")},
                {"pid", static_cast<int64_t>(app.pid)}};
}

}  // namespace ch
