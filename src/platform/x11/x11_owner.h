#pragma once

// Which process a window counts as belonging to. A window's _NET_WM_PID is what its maker
// claims; the X server knows which connection made the window and, for a local connection,
// that client's process (X-Resource). Any client can write any claim, so a window whose
// claim and real maker differ belongs to nobody: it is no application's for listing, capture
// or input. No X headers here, so the rule can be tested on its own.

#include <optional>

namespace ch::platform::x11 {

// The owner to use for a window: `claimedPid` is its _NET_WM_PID (0 when missing),
// `realPid` the process of the client that made it as the server reports it (none when the
// server could not tell), `serverNamesOwners` whether the server can report owners at all
// (it has X-Resource 1.2). Returns 0 for a window of no application.
inline int windowOwner(int claimedPid, std::optional<int> realPid, bool serverNamesOwners) {
    // A window that names no process was never tied to an application.
    if (claimedPid <= 0) return 0;
    // A server without the extension leaves the claim as the only evidence there is.
    if (!serverNamesOwners) return claimedPid;
    // A client the server cannot name (a remote connection) proves nothing.
    if (!realPid || *realPid <= 0) return 0;
    return *realPid == claimedPid ? claimedPid : 0;
}

}  // namespace ch::platform::x11
