#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "common/json.h"
#include "platform/platform.h"

namespace ch {

// The bundle identifiers that one request may look at or act on.
using AllowList = std::set<std::string, std::less<>>;

// Reads the allow list from the request's "apps".
AllowList allowList(const Json& request);

// Returns the application when it is present, has a bundle identifier on the list and has
// not terminated; throws the not_allowed error naming it otherwise.
platform::RunningApp requireAllowed(const std::optional<platform::RunningApp>& app,
                                    const AllowList& allowed);

// The first running, non-terminated application with that bundle identifier.
std::optional<platform::RunningApp> runningApp(platform::Workspace& workspace,
                                               std::string_view bundleId);

}  // namespace ch
