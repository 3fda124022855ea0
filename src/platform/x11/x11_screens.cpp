/*
 * Reports the display's monitors as screens in global coordinates, and shows a panel whose window
 * lives in a child process. Reading the monitors also sets the connection's global origin, so that
 * step has to come before any conversion from root to global coordinates. The panel exchanges text
 * lines with its child over two pipes: a command goes out and its reply is awaited at once, while
 * a line that arrives between commands is picked up by a GLib watch on the same pipe. Both paths
 * share one buffer of unread text, and a failure on either one ends the child.
 */
#include "platform/x11/x11_screens.h"

#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/diagnostics.h"
#include "platform/posix/posix_io.h"
#include "platform/x11/panel_process.h"

namespace ch::platform::x11 {
namespace {

// Only the position changes; width and height are the same in both systems. The result depends on
// the origin that monitors() set last.
Rect toGlobal(const X11Connection& c, const Rect& root) {
    Point p = c.toGlobal(root.x, root.y);
    return {p.x, p.y, root.width, root.height};
}

// A monitor of 1920x1080 at (0, 0) with a work area of 1920x1053 at (0, 27) gives that work area.
// A second monitor starting at x = 1920 shares no width with it, since x0 and x1 are both 1920,
// and so keeps its full frame.
Rect intersect(const Rect& a, const Rect& b) {
    double x0 = std::max(a.minX(), b.minX()), y0 = std::max(a.minY(), b.minY());
    double x1 = std::min(a.maxX(), b.maxX()), y1 = std::min(a.maxY(), b.maxY());
    if (x1 <= x0 || y1 <= y0) return a;  // a work area elsewhere says nothing about this one
    return {x0, y0, x1 - x0, y1 - y0};
}

// The panel, shown by a child process (see panel_process.h). Each command waits for the
// child's "ok", so that the window is on its way to the server when the request is answered;
// a child that dies or stops answering is replaced the next time the panel is used.
class ChildPanel final : public Panel {
  public:
    ChildPanel(X11Connection* connection, std::string program, std::string label,
               std::string buttonTitle, std::function<void()> onStop)
        : connection_(connection),
          program_(std::move(program)),
          label_(std::move(label)),
          buttonTitle_(std::move(buttonTitle)),
          onStop_(std::move(onStop)) {}

    // The idle callback holds a bare pointer to this object, so it has to go as well. end() leaves
    // it alone, which lets a press survive the replacement of the child.
    ~ChildPanel() override {
        end();
        if (deferredStop_ != 0) g_source_remove(deferredStop_);
    }

    // Starts the child and waits for its size; false when it could not be started.
    bool start() {
        if (!connection_ || !connection_->alive() || program_.empty()) return false;
        int toChild[2], fromChild[2];
        // Close-on-exec keeps the parent's pipe ends out of the child. If the child inherited the
        // write end of its own input, it would never see that input close. The copies that dup2
        // makes on descriptors 0 and 1 stay open across the exec.
        if (pipe2(toChild, O_CLOEXEC) != 0) return false;
        if (pipe2(fromChild, O_CLOEXEC) != 0) {
            close(toChild[0]);
            close(toChild[1]);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // The helper blocks its Stop signals and ignores SIGPIPE; the panel starts plain.
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        std::vector<char*> argv = {program_.data(), const_cast<char*>(kPanelProcessArgument),
                                   label_.data(), buttonTitle_.data(), nullptr};
        pid_t pid = 0;
        // posix_spawn returns the error number itself, so the message below uses that result and
        // not errno.
        int failed =
            posix_spawn(&pid, program_.c_str(), &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        // The child has its own copies by now. Were the parent to keep the write end of the output
        // pipe, the child's death would never show as end of output.
        close(toChild[0]);
        close(fromChild[1]);
        if (failed != 0) {
            diag("the panel process could not be started: %s", std::strerror(failed));
            close(toChild[1]);
            close(fromChild[0]);
            return false;
        }
        pid_ = pid;
        input_ = toChild[1];
        output_ = fromChild[0];
        // A child that has stopped reading can fill the pipe; a write then fails instead of
        // blocking this thread.
        fcntl(input_, F_SETFL, fcntl(input_, F_GETFL) | O_NONBLOCK);
        // From here on a failure has to go through end(), which takes the process off this list
        // again, reaps it and closes both pipes.
        connection_->addOwnProcess(pid_);
        auto ready = awaitLine(kStartTimeoutMs);
        int width = 0, height = 0;
        // Both numbers are required: "ready 320 48" gives a size of 320 by 48, while "ready 320"
        // counts as a failed start.
        if (!ready || std::sscanf(ready->c_str(), "ready %d %d", &width, &height) != 2) {
            diag("the panel process did not start on the display");
            end();
            return false;
        }
        size_ = {double(width), double(height)};
        // Added only after the first line has been read, so during the start awaitLine() is the
        // pipe's only reader.
        watch_ = g_unix_fd_add(output_, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
                               &ChildPanel::onReadable, this);
        return true;
    }

    Size size() override { return size_; }

    // The child is given root coordinates in whole pixels, so the global point is converted and
    // rounded first. If an earlier child has ended, a new one is started here.
    void setTopLeft(Point topLeft) override {
        if (!running() && !start()) return;
        Point root = connection_->toRoot(topLeft);
        command("move " + std::to_string(std::lround(root.x)) + " " +
                std::to_string(std::lround(root.y)));
    }

    void orderFront() override {
        if (!running() && !start()) return;
        command("show");
    }

    // Without a child there is no window to hide, so none is started for this.
    void orderOut() override {
        if (running()) command("hide");
    }

  private:
    static constexpr int kStartTimeoutMs = 10000;  // GTK's start on a busy machine
    static constexpr int kCommandTimeoutMs = 3000;

    // Tells whether a child was started and not yet ended here. One that died by itself still
    // counts until the watch or a command notices.
    bool running() const { return pid_ > 0; }

    // A missing reply compares unequal to "ok", so a timeout, end of output and an unexpected line
    // all end the child.
    void command(const std::string& line) {
        if (!posix::writeAll(input_, line + "\n") || awaitLine(kCommandTimeoutMs) != "ok") {
            diag("the panel process stopped answering: replaced on next use");
            end();
        }
    }

    // The child's next line other than "stop"; none on end of output or after the timeout.
    std::optional<std::string> awaitLine(int timeoutMs) {
        // One deadline covers the whole wait, so stop lines, partial lines and interrupted polls
        // cannot extend it.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            // Buffered text comes first, because an earlier read may have brought in more than one
            // line and poll would not report those bytes again.
            if (auto line = takeLine()) {
                if (*line != "stop") return line;
                // Pressed while a command was under way: reported once the current request
                // is done, so that the request cannot clear what the press set.
                if (deferredStop_ == 0)
                    deferredStop_ = g_idle_add(&ChildPanel::onDeferredStop, this);
                continue;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{output_, POLLIN, 0};
            int n = poll(&p, 1, int(left.count()));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || !readSome()) return std::nullopt;
        }
    }

    // Reads what the child wrote; false at end of output.
    bool readSome() {
        char buffer[256];
        ssize_t n;
        do {
            n = read(output_, buffer, sizeof buffer);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return false;
        // A read can end in the middle of a line: after "ok\nst" the "st" waits here until "op\n"
        // completes it.
        pending_.append(buffer, size_t(n));
        return true;
    }

    std::optional<std::string> takeLine() {
        size_t end = pending_.find('\n');
        if (end == std::string::npos) return std::nullopt;
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
    }

    // Runs from the main loop between commands. Several presses read together lead to a single
    // onStop_ call, and lines other than "stop" are dropped.
    static gboolean onReadable(gint, GIOCondition, gpointer data) {
        auto* panel = static_cast<ChildPanel*>(data);
        if (!panel->readSome()) {
            // Returning G_SOURCE_REMOVE already removes this source, so the id is cleared first to
            // keep end() from removing it a second time.
            panel->watch_ = 0;
            panel->end();
            return G_SOURCE_REMOVE;
        }
        bool pressed = false;
        while (auto line = panel->takeLine()) pressed = pressed || *line == "stop";
        if (pressed && panel->onStop_) panel->onStop_();
        return G_SOURCE_CONTINUE;
    }

    static gboolean onDeferredStop(gpointer data) {
        auto* panel = static_cast<ChildPanel*>(data);
        // The source goes away on return; clearing its id lets a later press schedule a new one
        // and keeps the destructor from removing one that is gone.
        panel->deferredStop_ = 0;
        if (panel->onStop_) panel->onStop_();
        return G_SOURCE_REMOVE;
    }

    // Ends the child (closing its input is enough when it is well; it may not be).
    void end() {
        // The watch goes before its descriptor is closed, as the number could be reused for
        // another file. Each field is checked and reset, so a repeated call does nothing.
        if (watch_ != 0) {
            g_source_remove(watch_);
            watch_ = 0;
        }
        if (input_ >= 0) close(input_);
        if (output_ >= 0) close(output_);
        input_ = output_ = -1;
        pending_.clear();
        if (pid_ > 0) {
            // SIGKILL cannot be ignored, so the wait that follows is not left to the child's
            // goodwill; the wait reaps it so that no zombie remains.
            kill(pid_, SIGKILL);
            while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
            connection_->removeOwnProcess(pid_);
        }
        pid_ = 0;
    }

    X11Connection* connection_;
    std::string program_, label_, buttonTitle_;
    std::function<void()> onStop_;
    pid_t pid_ = 0;
    int input_ = -1, output_ = -1;
    std::string pending_;
    guint watch_ = 0, deferredStop_ = 0;
    Size size_;
};

}  // namespace

X11Screens::X11Screens(X11Connection* connection, std::string panelProgram)
    : connection_(connection), panelProgram_(std::move(panelProgram)) {
    monitors();  // sets the global origin before anything reports coordinates
}

X11Screens::~X11Screens() = default;

std::vector<X11Screens::Monitor> X11Screens::monitors() {
    std::vector<Monitor> result;
    if (!connection_ || !connection_->alive()) return result;
    Display* dpy = connection_->display();
    if (connection_->extensions().randr) {
        ErrorTrap trap(*connection_);
        int count = 0;
        // True asks for active monitors only. An empty answer leads to the whole-root fallback
        // below, just as a missing extension does.
        XRRMonitorInfo* info = XRRGetMonitors(dpy, connection_->root(), True, &count);
        for (int i = 0; i < count; ++i) {
            result.push_back({{double(info[i].x), double(info[i].y), double(info[i].width),
                               double(info[i].height)},
                              info[i].primary != 0});
        }
        if (info) XRRFreeMonitors(info);
    }
    if (result.empty()) {
        // No RandR: the whole root window is the one display.
        result.push_back({{0, 0, double(DisplayWidth(dpy, connection_->screen())),
                           double(DisplayHeight(dpy, connection_->screen()))},
                          true});
    }
    // The main display is the primary monitor; without one, the first.
    const Monitor* main = &result.front();
    for (const auto& m : result) {
        if (m.primary) {
            main = &m;
            break;
        }
    }
    connection_->setGlobalOrigin({main->rootFrame.x, main->rootFrame.y});
    return result;
}

std::vector<Screen> X11Screens::screens() {
    // The argument is evaluated first, so the origin is up to date when screensOf() converts the
    // frames.
    return screensOf(monitors());
}

std::vector<Screen> X11Screens::screensOf(const std::vector<Monitor>& list) {
    std::vector<Screen> result;
    if (list.empty()) return result;
    // _NET_WORKAREA holds one rectangle per workspace; the current one applies.
    std::optional<Rect> workArea;
    if (auto area = readCardinals(*connection_, connection_->root(), "_NET_WORKAREA")) {
        size_t desktop = 0;
        if (auto current = readCardinals(*connection_, connection_->root(), "_NET_CURRENT_DESKTOP");
            current && !current->empty()) {
            desktop = (*current)[0];
        }
        // Each workspace takes four values: workspace 2 uses indices 8 to 11 and so needs at least
        // 12. A shorter list gives no work area, and each monitor then counts as fully visible.
        if (area->size() >= 4 * (desktop + 1)) {
            const auto& a = *area;
            workArea = Rect{double(long(a[4 * desktop])), double(long(a[4 * desktop + 1])),
                            double(a[4 * desktop + 2]), double(a[4 * desktop + 3])};
        }
    }
    for (const auto& m : list) {
        Rect visible = workArea ? intersect(m.rootFrame, *workArea) : m.rootFrame;
        result.push_back({toGlobal(*connection_, m.rootFrame), toGlobal(*connection_, visible)});
    }
    return result;
}

std::optional<Screen> X11Screens::mainScreen() {
    // One read of the monitors serves both the primary flag and the screens.
    auto list = monitors();
    auto all = screensOf(list);
    // screensOf() keeps the order of the list, so one index names the same monitor in both.
    for (size_t i = 0; i < list.size() && i < all.size(); ++i) {
        if (list[i].primary) return all[i];
    }
    return std::nullopt;
}

std::unique_ptr<Panel> X11Screens::createPanel(const std::string& label,
                                               const std::string& buttonTitle,
                                               std::function<void()> onStop) {
    if (!connection_ || !connection_->alive()) {
        diag("the panel cannot be made without a display");
        return nullptr;
    }
    auto panel = std::make_unique<ChildPanel>(connection_, panelProgram_, label, buttonTitle,
                                              std::move(onStop));
    // The child is started right away, so a failure shows as a null result and a returned panel
    // already knows its size.
    if (!panel->start()) return nullptr;
    return panel;
}

}  // namespace ch::platform::x11
