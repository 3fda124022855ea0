#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/json.h"
#include "platform/platform.h"
#include "platform/task.h"
#include "policy/allow_list.h"

namespace ch {

// Writes one whole output line (the line feed included) in a single write.
using LineWriter = std::function<void(std::string_view line)>;

// The one helper object: created on the main thread at start-up and alive until exit. The
// operations are defined beside the area they belong to (src/policy, src/observe, src/input,
// src/indicator).
class ComputerHelper {
  public:
    ComputerHelper(platform::Desktop desktop, LineWriter writeLine);
    ComputerHelper(const ComputerHelper&) = delete;
    ComputerHelper& operator=(const ComputerHelper&) = delete;
    ~ComputerHelper();

    // The single entry of every request: the gates in their order, then the command.
    platform::Task<Json> handle(const Json& request);

    // Writes `object` as one output line; writes nothing and returns false when it cannot be
    // serialised.
    bool emit(const Json& object);

    // ---- permissions
    // Throws permission_denied naming `name` unless `granted`.
    static void requirePermission(bool granted, std::string_view name);
    void requireAccessibility();
    Json requestPermission(const Json& request);

    // ---- parameters and allow list
    platform::Point point(const Json& request);
    // The first running, non-terminated application with that bundle identifier.
    std::optional<platform::RunningApp> runningApp(std::string_view bundleId);

    // ---- input target and secure-field guard
    platform::RunningApp inputTarget(const AllowList& allowed, bool keyboard,
                                     const std::vector<std::string>* keys);
    platform::RunningApp pointerTarget(platform::Point point, const AllowList& allowed);
    bool isSecure(const platform::Element& element);

    // ---- observation
    platform::Task<Json> screenshot(const AllowList& allowed, int64_t maxWidth);
    Json uiTree(const Json& request, const AllowList& allowed);
    Json tree(const platform::RunningApp& app, int64_t depth, int64_t maxNodes);
    static Json appInfo(const platform::RunningApp& app);
    Json apps();
    Json focused();
    Json activate(const Json& request, const AllowList& allowed);

    // ---- input
    Json click(const Json& request, const AllowList& allowed);
    Json scroll(const Json& request, const AllowList& allowed);
    platform::Task<Json> type(const Json& request, const AllowList& allowed);
    Json key(const Json& request, const AllowList& allowed);

    // ---- indicator
    void indicator(const Json& request);
    void stopPressed();

    platform::Desktop desktop;

    // Fields, in the order they are set when the object is made.
    std::unique_ptr<platform::Panel> panel;
    bool stopped = false;
    std::shared_ptr<platform::EventSourceHandle> source;
    platform::Rgb captureBackground{0, 0, 0};
    const std::map<std::string, uint16_t, std::less<>>& keyCodes;

  private:
    LineWriter writeLine_;
};

}  // namespace ch
