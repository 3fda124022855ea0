#include "platform/x11/x11_panel.h"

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
#include <optional>
#include <utility>
#include <vector>

#include "platform/diagnostics.h"
#include "platform/posix/posix_io.h"
#include "platform/posix/unique_fd.h"
#include "platform/x11/glib_owners.h"
#include "platform/x11/panel_process.h"

namespace ch::platform::x11 {
namespace {

// A pipe whose ends are closed in the child as it starts the panel program; none when the
// system refused it.
std::optional<posix::Pipe> closeOnExecPipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    return posix::Pipe{posix::UniqueFd(ends[0]), posix::UniqueFd(ends[1])};
}

// The file actions and attributes of one posix_spawn call, destroyed with it.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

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

    ~ChildPanel() override {
        end();
        deferredStop_.reset();
    }

    ChildPanel(const ChildPanel&) = delete;
    ChildPanel& operator=(const ChildPanel&) = delete;

    // Starts the child and waits for its size; false when it could not be started.
    bool start() {
        if (!connection_ || !connection_->alive() || program_.empty()) return false;
        auto toChild = closeOnExecPipe();
        if (!toChild) return false;
        auto fromChild = closeOnExecPipe();
        if (!fromChild) return false;
        pid_t pid = 0;
        int failed = 0;
        {
            SpawnSetup setup;
            posix_spawn_file_actions_adddup2(&setup.actions, toChild->read.get(), 0);
            posix_spawn_file_actions_adddup2(&setup.actions, fromChild->write.get(), 1);
            // The helper blocks its Stop signals and ignores SIGPIPE; the panel starts plain.
            sigset_t none, all;
            sigemptyset(&none);
            sigfillset(&all);
            posix_spawnattr_setsigmask(&setup.attributes, &none);
            posix_spawnattr_setsigdefault(&setup.attributes, &all);
            posix_spawnattr_setflags(&setup.attributes,
                                     POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
            std::vector<char*> argv = {program_.data(), const_cast<char*>(kPanelProcessArgument),
                                       label_.data(), buttonTitle_.data(), nullptr};
            failed = posix_spawn(&pid, program_.c_str(), &setup.actions, &setup.attributes,
                                 argv.data(), environ);
        }
        // The child's ends are the child's alone now.
        toChild->read.reset();
        fromChild->write.reset();
        if (failed != 0) {
            diag("the panel process could not be started: %s", std::strerror(failed));
            return false;
        }
        pid_ = pid;
        input_ = std::move(toChild->write);
        output_ = std::move(fromChild->read);
        fcntl(input_.get(), F_SETFL, fcntl(input_.get(), F_GETFL) | O_NONBLOCK);
        connection_->addOwnProcess(pid_);
        auto ready = awaitLine(kStartTimeoutMs);
        int width = 0, height = 0;
        if (!ready || std::sscanf(ready->c_str(), "ready %d %d", &width, &height) != 2) {
            diag("the panel process did not start on the display");
            end();
            return false;
        }
        size_ = {double(width), double(height)};
        watch_.reset(g_unix_fd_add(output_.get(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                   &ChildPanel::onReadable, this));
        return true;
    }

    Size size() override { return size_; }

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

    void orderOut() override {
        if (running()) command("hide");
    }

    // The child does not report where the window manager has put the panel since: it is
    // taken to be where it was put.
    PanelWhereabouts* whereabouts() override { return nullptr; }

  private:
    static constexpr int kStartTimeoutMs = 10000;  // GTK's start on a busy machine
    static constexpr int kCommandTimeoutMs = 3000;

    bool running() const { return pid_ > 0; }

    void command(const std::string& line) {
        if (!posix::writeAll(input_.get(), line + "\n") || awaitLine(kCommandTimeoutMs) != "ok") {
            diag("the panel process stopped answering: replaced on next use");
            end();
        }
    }

    // The child's next line other than "stop"; none on end of output or after the timeout.
    std::optional<std::string> awaitLine(int timeoutMs) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (auto line = takeLine()) {
                if (*line != "stop") return line;
                // Pressed while a command was under way: reported once the current request
                // is done, so that the request cannot clear what the press set.
                if (!deferredStop_) {
                    deferredStop_.reset(g_idle_add(&ChildPanel::onDeferredStop, this));
                }
                continue;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{output_.get(), POLLIN, 0};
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
            n = read(output_.get(), buffer, sizeof buffer);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return false;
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

    static gboolean onReadable(gint, GIOCondition, gpointer data) {
        auto* panel = static_cast<ChildPanel*>(data);
        if (!panel->readSome()) {
            panel->watch_.release();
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
        panel->deferredStop_.release();
        if (panel->onStop_) panel->onStop_();
        return G_SOURCE_REMOVE;
    }

    // Ends the child (closing its input is enough when it is well; it may not be).
    void end() {
        watch_.reset();
        input_.reset();
        output_.reset();
        pending_.clear();
        if (pid_ > 0) {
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
    posix::UniqueFd input_, output_;
    std::string pending_;
    // Sources of the panel's own, removed with it: their callbacks may use the panel.
    SourceId watch_, deferredStop_;
    Size size_;
};

}  // namespace

std::unique_ptr<Panel> startChildPanel(X11Connection* connection, std::string program,
                                       std::string label, std::string buttonTitle,
                                       std::function<void()> onStop) {
    auto panel = std::make_unique<ChildPanel>(connection, std::move(program), std::move(label),
                                              std::move(buttonTitle), std::move(onStop));
    if (!panel->start()) return nullptr;
    return panel;
}

}  // namespace ch::platform::x11
