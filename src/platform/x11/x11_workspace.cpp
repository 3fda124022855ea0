#include "platform/x11/x11_workspace.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/diagnostics.h"
#include "platform/x11/x11_windows.h"

namespace ch::platform::x11 {

// A process's executable: its base name, and its folder when that is a program's own.
struct Executable {
    std::string name;
    std::string folder;
};

namespace {

// The folder a program (a name looked up in PATH, or a path) really lies in, links resolved;
// empty for the folders that hold every program, where a shared folder proves nothing.
std::string ownFolder(const std::string& program) {
    std::string path = program;
    if (path.find('/') == std::string::npos) {
        const GOwned<char> found(g_find_program_in_path(program.c_str()));
        if (!found) return {};
        path = found.get();
    }
    std::error_code ec;
    const auto real = std::filesystem::canonical(path, ec);
    if (ec) return {};
    const std::string folder = real.parent_path().string();
    for (const char* shared : {"/usr/bin", "/bin", "/usr/sbin", "/sbin", "/usr/local/bin",
                               "/usr/local/sbin", "/usr/games", "/usr/local/games"}) {
        if (folder == shared) return {};
    }
    return folder;
}

}  // namespace

// The installed desktop files, read once: they give installed applications their id and
// their name.
class DesktopFileIndex {
  public:
    struct Entry {
        std::string id;  // the desktop file's id without ".desktop"
        std::string name;
        std::string wmClass;
        std::string executable;  // base name of the program it starts
        // The folder the program really lies in, when it is one of its own (not a folder
        // of every program, such as /usr/bin): a launcher script there may start another
        // binary beside it (LibreOffice's soffice starts soffice.bin).
        std::string programFolder;

        // Whether a process with that executable (base name and folder) runs this program.
        bool runs(const Executable& exe) const {
            if (!executable.empty() && executable == exe.name) return true;
            return !programFolder.empty() && programFolder == exe.folder;
        }
    };

    DesktopFileIndex() {
        const ObjectListOwner all(g_app_info_get_all());
        for (GList* it = all.get(); it; it = it->next) {
            auto* info = G_APP_INFO(it->data);
            Entry e;
            if (const char* id = g_app_info_get_id(info)) {
                e.id = id;
                if (e.id.size() > 8 && e.id.ends_with(".desktop")) e.id.resize(e.id.size() - 8);
            }
            if (const char* name = g_app_info_get_name(info)) e.name = name;
            if (G_IS_DESKTOP_APP_INFO(info)) {
                if (const char* wm =
                        g_desktop_app_info_get_startup_wm_class(G_DESKTOP_APP_INFO(info))) {
                    e.wmClass = wm;
                }
            }
            if (const char* exe = g_app_info_get_executable(info)) {
                e.executable = std::filesystem::path(exe).filename().string();
                e.programFolder = ownFolder(exe);
            }
            if (!e.id.empty()) entries_.push_back(std::move(e));
        }
        diag("%zu desktop files indexed", entries_.size());
    }

    const Entry* byWmClass(const std::string& wmClass) const {
        if (wmClass.empty()) return nullptr;
        for (const auto& e : entries_) {
            if (e.wmClass == wmClass) return &e;
        }
        return nullptr;
    }
    const Entry* byExecutable(const Executable& exe) const {
        if (exe.name.empty()) return nullptr;
        for (const auto& e : entries_) {
            if (e.executable == exe.name) return &e;
        }
        for (const auto& e : entries_) {
            if (e.runs(exe)) return &e;
        }
        return nullptr;
    }
    const Entry* byId(const std::string& id) const {
        for (const auto& e : entries_) {
            if (e.id == id) return &e;
        }
        return nullptr;
    }

  private:
    // Filled by the constructor alone, so the pointers the lookups return stay valid as long as
    // the index.
    std::vector<Entry> entries_;
};

namespace {

Executable executableOf(int pid) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (!ec) {
        std::string folder = target.parent_path().string();
        // Only a program's own folder tells anything (see ownFolder).
        if (ownFolder(target.string()).empty()) folder.clear();
        return {target.filename().string(), folder};
    }
    // A process of another user hides its executable; its command name still shows.
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return {name, {}};
}

// Signal 0 delivers nothing and only tests for existence. A failure with EPERM means the process
// lives under another user, so ESRCH alone counts as gone.
bool processGone(int pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// The pointers lead into the caller's window list, which must stay alive and unmoved while the
// group is used.
struct AppWindows {
    int pid = 0;
    std::vector<const TopLevel*> windows;  // front to back
};

}  // namespace

X11Workspace::X11Workspace(X11Connection* connection) : connection_(connection) {
    if (!connection_) return;
    try {
        reading_ =
            std::async(std::launch::async, [] { return std::make_unique<DesktopFileIndex>(); });
    } catch (const std::system_error&) {
        // No thread to be had: the first request reads them.
    }
}

X11Workspace::~X11Workspace() {
    if (reading_.valid()) reading_.wait();
}

// get() blocks until the thread is done and leaves the future invalid, so later calls return the
// stored index, and the destructor then has nothing to wait for.
const DesktopFileIndex& X11Workspace::desktopFiles() {
    if (!desktopFiles_ && reading_.valid()) desktopFiles_ = reading_.get();
    if (!desktopFiles_) desktopFiles_ = std::make_unique<DesktopFileIndex>();
    return *desktopFiles_;
}

// NOTE: a GApplication owns its id as a name on the session bus, and the bus knows the
// process of each connection; a GTK application id that another process owns there is a
// claim the facts contradict.
X11Workspace::Verdict X11Workspace::confirmApplicationId(int pid, const std::string& id,
                                                         const Executable& executable) {
    if (confirmed_.count({pid, id})) return Verdict::confirmed;
    const DesktopFileIndex::Entry* entry = desktopFiles().byId(id);
    if (entry && entry->runs(executable)) {
        confirmed_.insert({pid, id});
        return Verdict::confirmed;
    }
    if (!sessionBusTried_) {
        sessionBusTried_ = true;
        // Without a named session bus GIO would try to start one; there is nothing to ask.
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (address && address[0]) {
            ErrorOwner error;
            sessionBus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
            if (!sessionBus_) diag("application ids: no session bus: %s", error.message());
        }
    }
    if (!sessionBus_ || !g_dbus_is_name(id.c_str()) || g_dbus_is_unique_name(id.c_str())) {
        return Verdict::unknown;
    }
    constexpr int kTimeoutMs = 500;
    ErrorOwner error;
    const VariantOwner reply(g_dbus_connection_call_sync(
        sessionBus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", id.c_str()), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, error.out()));
    // Nobody owns the name (or the bus did not answer): nothing to tell either way.
    if (!reply) return Verdict::unknown;
    guint32 owner = 0;
    g_variant_get(reply.get(), "(u)", &owner);
    if (static_cast<int>(owner) == pid) {
        confirmed_.insert({pid, id});
        return Verdict::confirmed;
    }
    diag("pid %d claims application id %s, which pid %u owns", pid, id.c_str(), owner);
    return Verdict::contradicted;
}

X11Workspace::Identity X11Workspace::identify(int pid,
                                              const std::vector<const TopLevel*>& windows) {
    const DesktopFileIndex& desktopFiles = this->desktopFiles();
    Identity identity;
    if (windows.empty()) return identity;
    // The first window that names an application id decides; else the front one.
    const TopLevel* named = windows.front();
    for (const TopLevel* w : windows) {
        if (w->gtkApplicationId) {
            named = w;
            break;
        }
    }
    const Executable executable = executableOf(pid);
    const DesktopFileIndex::Entry* entry = nullptr;
    bool byApplicationId = false;
    if (named->gtkApplicationId) {
        switch (confirmApplicationId(pid, *named->gtkApplicationId, executable)) {
            case Verdict::confirmed:
                byApplicationId = true;
                break;
            case Verdict::contradicted:
                return identity;  // an impostor: no application's
            case Verdict::unknown:
                break;  // the claim proves nothing: the next rules decide
        }
    }
    if (byApplicationId) {
        identity.bundleId = *named->gtkApplicationId;
        entry = desktopFiles.byId(*named->gtkApplicationId);
        // An id without a desktop file of its own (LibreOffice's org.libreoffice) still has
        // a name in the file made for its windows' class.
        if (!entry) entry = desktopFiles.byWmClass(named->wmClass);
    } else {
        entry = desktopFiles.byWmClass(named->wmClass);
        // A desktop file's id stands for the program it starts; a window of another program
        // that bears its class is known by the class alone.
        const DesktopFileIndex::Entry* started = entry;
        if (started && !started->runs(executable)) started = nullptr;
        if (!started) started = desktopFiles.byExecutable(executable);
        entry = started;
        if (started) {
            identity.bundleId = started->id;
        } else if (!named->wmClass.empty()) {
            identity.bundleId = named->wmClass;
        }
    }
    if (entry && !entry->name.empty()) {
        identity.name = entry->name;
    } else if (!named->wmClass.empty()) {
        identity.name = named->wmClass;
    }
    return identity;
}

std::map<int, std::string> X11Workspace::bundleIds(const std::vector<TopLevel>& windows) {
    std::map<int, std::vector<const TopLevel*>> byPid;
    for (const auto& w : windows) {
        // A disputed owner is reported as pid 0, so such windows are dropped here too.
        if (w.client == None || w.pid <= 0) continue;
        byPid[w.pid].push_back(&w);
    }
    std::map<int, std::string> result;
    for (const auto& [pid, group] : byPid) {
        if (auto id = identify(pid, group).bundleId) result.emplace(pid, std::move(*id));
    }
    return result;
}

std::vector<RunningApp> X11Workspace::runningApplications() {
    std::vector<RunningApp> apps;
    if (!connection_ || !connection_->alive()) return apps;

    const ClientList clients = listClients(*connection_);
    const auto& windows = clients.windows;
    const Window active = clients.active;
    std::map<int, AppWindows> byPid;
    for (const auto& w : windows) {
        // Windows without a process id cannot be tied to an application.
        if (w.client == None || w.pid <= 0) continue;
        auto& app = byPid[w.pid];
        app.pid = w.pid;
        app.windows.push_back(&w);
    }
    for (auto& [pid, group] : byPid) {
        if (!firstSeen_.count(pid)) firstSeen_[pid] = nextSeen_++;
        RunningApp app;
        app.pid = pid;
        Identity identity = identify(pid, group.windows);
        app.bundleId = std::move(identity.bundleId);
        app.name = std::move(identity.name);
        bool ordinary = std::any_of(group.windows.begin(), group.windows.end(),
                                    [](const TopLevel* w) { return w->taskbarVisible(); });
        app.activationPolicy = (ordinary && !connection_->isOwnProcess(pid)) ? 0 : 1;
        app.active = std::any_of(group.windows.begin(), group.windows.end(),
                                 [active](const TopLevel* w) { return w->client == active; });
        app.terminated = processGone(pid);
        apps.push_back(std::move(app));
    }
    std::sort(apps.begin(), apps.end(), [this](const RunningApp& a, const RunningApp& b) {
        return firstSeen_[a.pid] < firstSeen_[b.pid];
    });
    return apps;
}

std::optional<RunningApp> X11Workspace::frontmostApplication() {
    for (auto& app : runningApplications()) {
        if (app.active) return app;
    }
    return std::nullopt;
}

bool X11Workspace::activate(int pid) {
    if (!connection_ || !connection_->alive()) return false;
    Window target = None;
    // The application's topmost window, preferring one a taskbar would show.
    const ClientList clients = listClients(*connection_);
    const auto& windows = clients.windows;
    for (int pass = 0; pass < 2 && target == None; ++pass) {
        for (const auto& w : windows) {
            if (w.client == None || w.pid != pid) continue;
            if (pass == 0 && !w.taskbarVisible()) continue;
            target = w.client;
            break;
        }
    }
    if (target == None) return false;
    Display* dpy = connection_->display();
    if (!clients.windowManager) {
        // Nobody to ask: the window goes on top and takes the keyboard itself.
        ErrorTrap trap(*connection_);
        XRaiseWindow(dpy, target);
        XSetInputFocus(dpy, target, RevertToParent, CurrentTime);
        if (trap.sync() != 0 || !connection_->alive()) {
            diag("activation of pid %d failed without a window manager", pid);
            return false;
        }
        return true;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = connection_->atom("_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // source indication: a pager, which window managers obey
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = 0;
    ErrorTrap trap(*connection_);
    Status sent = XSendEvent(dpy, connection_->root(), False,
                             SubstructureRedirectMask | SubstructureNotifyMask, &event);
    if (trap.sync() != 0 || !connection_->alive() || sent == 0) {
        diag("activation of pid %d could not be sent", pid);
        return false;
    }
    return true;
}

}  // namespace ch::platform::x11
