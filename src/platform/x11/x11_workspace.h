#pragma once

#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/x11/glib_owners.h"
#include "platform/x11/x11_connection.h"

typedef struct _GDBusConnection GDBusConnection;

namespace ch::platform::x11 {

class DesktopFileIndex;
struct Executable;
struct TopLevel;

// Running applications from the window manager's hints: one application per process that
// owns a managed top-level window.
class X11Workspace final : public Workspace {
  public:
    // `connection` is null when there is no display.
    explicit X11Workspace(X11Connection* connection);
    ~X11Workspace() override;

    std::vector<RunningApp> runningApplications() override;
    std::optional<RunningApp> frontmostApplication() override;
    bool activate(int pid) override;

    // The bundle identifier of each process that owns a managed window among `windows`,
    // decided exactly as the running applications report it.
    std::map<int, std::string> bundleIds(const std::vector<TopLevel>& windows);

  private:
    struct Identity {
        std::optional<std::string> bundleId;  // none: the process is no application
        std::optional<std::string> name;
    };
    enum class Verdict { confirmed, contradicted, unknown };
    // Whether process `pid`, running `executable`, is the application a GTK application id
    // names: it owns that id on the session bus, or its program is that id's desktop file's.
    // Another owner contradicts the claim; no owner and no session bus leave it unknown.
    Verdict confirmApplicationId(int pid, const std::string& id, const Executable& executable);
    // One process's identifier and name from its windows, front to back.
    Identity identify(int pid, const std::vector<const TopLevel*>& windows);
    // The index, waiting for the thread that reads it when it is not done yet.
    const DesktopFileIndex& desktopFiles();

    X11Connection* connection_;
    std::unique_ptr<DesktopFileIndex> desktopFiles_;
    // Reading the desktop files (half a second on a busy machine) starts with the helper, on a
    // thread of its own: it needs neither the display nor the main loop.
    std::future<std::unique_ptr<DesktopFileIndex>> reading_;
    // First-seen order of processes, so the list keeps a stable order between requests.
    std::map<int, uint64_t> firstSeen_;
    // Confirmed (pid, id) pairs: a process that owned its id keeps it while it lives.
    std::set<std::pair<int, std::string>> confirmed_;
    ObjectOwner<GDBusConnection> sessionBus_;
    bool sessionBusTried_ = false;
    uint64_t nextSeen_ = 0;
};

}  // namespace ch::platform::x11
