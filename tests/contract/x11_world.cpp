// The X11 world: the real backend in this process on the test's own virtual desktop, and each
// application a contract-window process of its own (the X server names it the maker of its
// window), or a contract-gtk-window one where the application has widgets to read. What the world
// checks, it checks over its own connection to the server.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/x11_desktop.h"
#include "platform/x11/x11_keysyms.h"
#include "world.h"

namespace ch::contract {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Never a person's own session: only the display scripts/virtual-desktop started.
std::string displayProblem() {
    const char* display = std::getenv("DISPLAY");
    const char* virtualDisplay = std::getenv("VIRTUAL_DESKTOP_DISPLAY");
    if (!display || !*display) return "DISPLAY is unset: run under scripts/virtual-desktop";
    // The two variables must match character for character: with VIRTUAL_DESKTOP_DISPLAY at ":99",
    // a DISPLAY of ":99.0" is refused although X reads both as the same server. The null test has
    // to come first, since std::string cannot be built from a null pointer.
    if (!virtualDisplay || std::string(virtualDisplay) != display) {
        return std::string("DISPLAY ") + display +
               " was not started by scripts/virtual-desktop; refusing to use it";
    }
    return "";
}

// Eight bytes hold the '#', six digits and the terminating zero. Components of 255, 128 and 0 give
// "#ff8000".
std::string hex(Rgb c) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
    return text;
}

// Plain data with no destructor: copies share the same descriptors, and only end() closes them. A
// pid of 0 marks an empty slot, and a window of 0 means the process never reported itself ready.
struct Child {
    pid_t pid = 0;
    int in = -1;   // its standard input
    int out = -1;  // its standard output
    Window window = 0;
    std::string said;  // all it wrote so far
};

// What contract-window reports of a button or key that reached its window, in the seam's
// words; none for anything else (the wheel's buttons, the modifier keys).
std::optional<Received> receivedEvent(const std::string& text) {
    // Parsing with exceptions off turns malformed text into a discarded value, which is no object
    // and so is dropped like any other line that reports no input.
    const auto line = nlohmann::json::parse(text, nullptr, false);
    if (!line.is_object()) return std::nullopt;
    const std::string event = line.value("event", "");
    const bool down = line.value("down", false);
    Received r;
    if (event == "button") {
        using enum platform::PointerButton;
        // X numbers the buttons 1 left, 2 middle, 3 right. A line without a button reads as 0 and
        // takes the default branch too.
        switch (line.value("button", 0)) {
            case 1:
                r.button = left;
                break;
            case 2:
                r.button = middle;
                break;
            case 3:
                r.button = right;
                break;
            default:
                return std::nullopt;
        }
        r.kind = down ? Received::Kind::press : Received::Kind::release;
        r.at = {line.value("x", 0.0), line.value("y", 0.0)};
        return r;
    }
    if (event == "key") {
        const auto keysym = line.value("keysym", 0ul);
        // The backend only maps keys to keysyms, so the reverse is a search through every key.
        // Should two keys share a keysym, the one earlier in the enum is reported.
        for (std::size_t i = 0; i < platform::kKeyCount; ++i) {
            const auto key = static_cast<platform::Key>(i);
            if (platform::x11::keysymForKey(key) != keysym) continue;
            r.kind = down ? Received::Kind::keyDown : Received::Kind::keyUp;
            r.key = key;
            return r;
        }
    }
    return std::nullopt;
}

class X11World final : public World {
  public:
    X11World() : desktop_("") {
        own_ = XOpenDisplay(nullptr);
        if (!own_) {
            ADD_FAILURE() << "cannot open the display";
            return;
        }
        makeFirstOutputPrimary();
    }

    ~X11World() override {
        // The children have to end before own_ is closed, because end() asks over that connection
        // whether their windows are still managed. The backend in desktop_ goes last, after this
        // body has run.
        for (Child& child : children_) end(child);
        if (own_) XCloseDisplay(own_);
    }

    platform::Desktop desktop() override { return desktop_.desktop(); }

    WorldApp launch(const AppPlan& plan) override {
        WorldApp app{0, plan.id, plan.frame, plan.color};
        Child child = start(plan);
        // Kept even when no window showed, so that the destructor still ends the process. From
        // here on the stored copy is the one that is read and closed; the local one only serves
        // for its window.
        if (child.pid > 0) children_.push_back(child);
        if (!child.window) {
            ADD_FAILURE() << "contract-window for " << plan.id << " did not show";
            return app;
        }
        app.pid = child.pid;
        // Managed, and where the window manager keeps it.
        Rect placed{};
        // No window has a negative size, so the first reading can never match. The loop thus needs
        // two equal readings, 50 ms apart, before it takes the position as final.
        Rect last{-1, -1, -1, -1};
        const auto deadline = Clock::now() + 5s;
        while (Clock::now() < deadline) {
            if (managed(child.window)) {
                placed = frameOf(child.window);
                if (placed == last) break;
                last = placed;
            }
            std::this_thread::sleep_for(50ms);
        }
        // Running out of time only leaves the loop; this check and the one on the placement turn
        // it into a test failure.
        EXPECT_TRUE(managed(child.window)) << plan.id << " was never managed";
        // A window manager may keep a border of a pixel or two round an undecorated window.
        const bool close = std::abs(placed.x - plan.frame.x) <= 2 &&
                           std::abs(placed.y - plan.frame.y) <= 2 &&
                           std::abs(placed.width - plan.frame.width) <= 4 &&
                           std::abs(placed.height - plan.frame.height) <= 4;
        EXPECT_TRUE(close) << plan.id << " was placed at " << placed.x << "," << placed.y << " "
                           << placed.width << "x" << placed.height;
        // The measured frame, border included, not the planned one: contracts compare the seam's
        // answer with where the window really is.
        app.frame = placed;
        return app;
    }

    void bringToFront(const WorldApp& app) override {
        for (const Child& child : children_) {
            if (child.pid != app.pid) continue;
            const char line[] = "front\n";
            // The request goes through the process's standard input. The array holds seven bytes,
            // and the count leaves out the terminating zero, so six are sent.
            EXPECT_EQ(write(child.in, line, sizeof line - 1), ssize_t(sizeof line - 1));
            const auto deadline = Clock::now() + settleTime();
            // In front, and with the keyboard: the window manager gives it the focus too.
            while ((activeWindow() != child.window || !hasKeyboard(child.window)) &&
                   Clock::now() < deadline) {
                std::this_thread::sleep_for(20ms);
            }
            // Both are asked again after the wait, so a timeout shows which of the two is missing.
            EXPECT_EQ(activeWindow(), child.window) << app.id << " never came to the front";
            EXPECT_TRUE(hasKeyboard(child.window)) << app.id << " never got the keyboard";
            return;
        }
        ADD_FAILURE() << "no application of pid " << app.pid << " in this world";
    }

    void quit(const WorldApp& app) override {
        for (Child& child : children_) {
            if (child.pid != app.pid) continue;
            end(child);
            // Emptied in place instead of erased: the slot's pid of 0 no longer matches the ended
            // application, and end() returns at once when the destructor comes to it.
            child = Child{};
            return;
        }
        ADD_FAILURE() << "no application of pid " << app.pid << " in this world";
    }

    std::vector<Received> received(const WorldApp& app) override {
        std::vector<Received> result;
        for (Child& child : children_) {
            if (child.pid != app.pid) continue;
            readAvailable(child);
            // Each call goes through the text from its beginning, so the result is cumulative. A
            // last line without its newline is left out now and counted by a later call, once the
            // rest has arrived.
            for (size_t at = 0, end; (end = child.said.find('\n', at)) != std::string::npos;
                 at = end + 1) {
                if (auto event = receivedEvent(child.said.substr(at, end - at))) {
                    result.push_back(*event);
                }
            }
            return result;
        }
        ADD_FAILURE() << "no application of pid " << app.pid << " in this world";
        return result;
    }

    Rect displayFrame() override {
        if (!own_) return {};
        const int screen = DefaultScreen(own_);
        return {0, 0, double(DisplayWidth(own_, screen)), double(DisplayHeight(own_, screen))};
    }

    void pump() override {
        // FALSE forbids blocking; an iteration returns false when it found nothing to dispatch,
        // which ends the loop.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    std::chrono::milliseconds settleTime() override { return 3000ms; }

  private:
    // Takes in what the process wrote since, without waiting.
    static void readAvailable(Child& child) {
        for (;;) {
            pollfd fd{child.out, POLLIN, 0};
            // The zero timeout makes poll answer at once, so read is only called when it cannot
            // block. When the process has ended, poll still reports the pipe and read returns 0,
            // which stops the loop below.
            if (child.out < 0 || poll(&fd, 1, 0) <= 0) return;
            char buffer[512];
            const ssize_t n = read(child.out, buffer, sizeof buffer);
            if (n <= 0) return;
            child.said.append(buffer, static_cast<size_t>(n));
        }
    }

    // The virtual display names no primary output, as a session's settings would: the world's
    // one display is the main screen.
    void makeFirstOutputPrimary() {
        const Window root = DefaultRootWindow(own_);
        XRRScreenResources* resources = XRRGetScreenResources(own_, root);
        if (!resources) {
            ADD_FAILURE() << "the display has no RandR outputs";
            return;
        }
        if (resources->noutput > 0) XRRSetOutputPrimary(own_, root, resources->outputs[0]);
        XRRFreeScreenResources(resources);
        // Xlib may hold the request in its buffer. The sync has the server carry it out before the
        // constructor returns and the backend, on a connection of its own, is asked for the main
        // display.
        XSync(own_, False);
        EXPECT_NE(XRRGetOutputPrimary(own_, root), 0u) << "no primary output";
    }

    Child start(const AppPlan& plan) {
        Child child;
        int in[2], out[2];
        // Close-on-exec keeps these pipe ends out of applications launched later. One that
        // inherited the writing end would hold it open, and closing it in end() would no longer
        // give this process its end of input.
        if (pipe2(in, O_CLOEXEC) != 0) return child;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return child;
        }
        // Width and height come first, then the offset: 400x300 at 100,50 becomes
        // "400x300+100+50". Fractions are cut off.
        const std::string geometry =
            std::to_string(int(plan.frame.width)) + "x" + std::to_string(int(plan.frame.height)) +
            "+" + std::to_string(int(plan.frame.x)) + "+" + std::to_string(int(plan.frame.y));
        const std::string colour = hex(plan.color);
        child.pid = fork();
        if (child.pid == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            // An application with widgets is a GTK one, which has an accessibility tree.
            if (plan.widgets) {
                execl(CONTRACT_GTK_WINDOW_BINARY, CONTRACT_GTK_WINDOW_BINARY, "--geometry",
                      geometry.c_str(), "--color", colour.c_str(), "--class", plan.id.c_str(),
                      "--field", plan.widgets->field.c_str(), "--button",
                      plan.widgets->button.c_str(), static_cast<char*>(nullptr));
            } else {
                execl(CONTRACT_WINDOW_BINARY, CONTRACT_WINDOW_BINARY, "--geometry",
                      geometry.c_str(), "--color", colour.c_str(), "--class", plan.id.c_str(),
                      static_cast<char*>(nullptr));
            }
            // Reached only when execl failed. _exit skips the exit handlers and buffered output
            // copied from the test process.
            _exit(127);
        }
        // The parent must drop the child's ends. With its own copy of out[1] open, it would never
        // see end of file when the process dies early, and the loop below would run its full ten
        // seconds.
        close(in[0]);
        close(out[1]);
        child.in = in[1];
        child.out = out[0];
        if (child.pid < 0) return child;
        // {"event":"created","window":XID}, then {"event":"ready","window":XID,"pid":PID}
        std::string lines;
        const auto deadline = Clock::now() + 10s;
        while (lines.find("\"ready\"") == std::string::npos && Clock::now() < deadline) {
            pollfd fd{child.out, POLLIN, 0};
            if (poll(&fd, 1, 100) <= 0) continue;
            char buffer[256];
            const ssize_t n = read(child.out, buffer, sizeof buffer);
            if (n <= 0) break;
            lines.append(buffer, static_cast<size_t>(n));
        }
        const auto windowIn = [&](const char* event) -> Window {
            const auto at = lines.find(std::string("{\"event\":\"") + event + "\",\"window\":");
            if (at == std::string::npos) return 0;
            // The opening {"event":" is ten characters long, so the search starts inside the
            // event's name, past the first colon, and finds the one after "window". strtoul then
            // stops at the first character that is no digit.
            return std::strtoul(lines.c_str() + lines.find(':', at + 10) + 1, nullptr, 10);
        };
        const Window window = windowIn("ready");
        if (!window) {
            // Why not: whether it lives, and whether the window manager took its window.
            const Window created = windowIn("created");
            // Zero means it still runs. If it has ended, this call reaps it, and the waitpid in
            // end() then returns -1 and does not wait.
            const bool alive = waitpid(child.pid, nullptr, WNOHANG) == 0;
            ADD_FAILURE() << "contract-window said \"" << lines << "\" and "
                          << (alive ? "still runs" : "ended") << "; its window "
                          << (!created           ? "was never made"
                              : managed(created) ? "is managed"
                                                 : "is not managed");
        }
        child.window = window;
        // Keeps whatever was read along with the ready line, so that received() misses no early
        // event.
        child.said = std::move(lines);
        return child;
    }

    // Ends the process, and waits until the window manager has let its window go, so that
    // the next world does not meet it.
    void end(Child& child) {
        if (child.in >= 0) close(child.in);  // end of input ends it
        if (child.out >= 0) close(child.out);
        child.in = child.out = -1;
        if (child.pid <= 0) return;
        const auto deadline = Clock::now() + 2s;
        // The process gets two seconds to leave by itself, then is killed; the blocking waitpid
        // after that reaps it, so no zombie remains.
        while (waitpid(child.pid, nullptr, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                kill(child.pid, SIGKILL);
                waitpid(child.pid, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        const auto gone = Clock::now() + 2s;
        // Without a window or a connection there is nothing to ask. The wait has its own two
        // seconds and gives up silently.
        while (child.window && own_ && managed(child.window) && Clock::now() < gone) {
            std::this_thread::sleep_for(10ms);
        }
    }

    std::vector<unsigned long> rootWindows(const char* property) {
        std::vector<unsigned long> result;
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(own_, DefaultRootWindow(own_), XInternAtom(own_, property, False), 0,
                               4096, False, XA_WINDOW, &type, &format, &count, &after,
                               &data) == Success &&
            data && format == 32) {
            // Xlib hands over format 32 data as an array of long, eight bytes each on 64-bit
            // Linux, hence the cast to unsigned long and not to a 32-bit type. A missing property
            // leaves the result empty.
            const auto* values = reinterpret_cast<const unsigned long*>(data);
            result.assign(values, values + count);
        }
        if (data) XFree(data);
        return result;
    }

    bool managed(Window w) {
        for (unsigned long client : rootWindows("_NET_CLIENT_LIST")) {
            if (client == w) return true;
        }
        return false;
    }

    // The input focus is on the window or one inside it (GTK focuses a child of its own).
    bool hasKeyboard(Window w) {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(own_, &focus, &revert);
        // Climbs from the focused window towards the root. No focus and PointerRoot are special
        // values, not windows, and end the climb; so does a parent that is the root, as the window
        // was not met on the way.
        while (focus && focus != PointerRoot && focus != w) {
            Window rootReturn, parent = 0;
            Window* children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(own_, focus, &rootReturn, &parent, &children, &count)) return false;
            if (children) XFree(children);
            if (parent == rootReturn) return false;
            focus = parent;
        }
        return focus == w;
    }

    Window activeWindow() {
        const auto active = rootWindows("_NET_ACTIVE_WINDOW");
        return active.empty() ? 0 : active[0];
    }

    // The frame of a top-level window: the root's child that holds it, border included.
    Rect frameOf(Window w) {
        // A window manager may put the window inside a frame of its own. Climbing to the child of
        // the root measures that frame, whose position is then already relative to the root.
        const Window root = DefaultRootWindow(own_);
        Window top = w;
        for (;;) {
            Window rootReturn, parent;
            Window* children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(own_, top, &rootReturn, &parent, &children, &count)) return {};
            if (children) XFree(children);
            if (parent == root || parent == 0) break;
            top = parent;
        }
        Window rootReturn;
        int x, y;
        unsigned width, height, border, depth;
        if (!XGetGeometry(own_, top, &rootReturn, &x, &y, &width, &height, &border, &depth)) {
            return {};
        }
        // X counts the border outside width and height: 400 wide with a border of 1 takes up 402.
        return {double(x), double(y), double(width + 2 * border), double(height + 2 * border)};
    }

    platform::x11::X11Desktop desktop_;
    Display* own_ = nullptr;
    std::vector<Child> children_;
};

}  // namespace

std::unique_ptr<World> makeX11World() {
    // Checked before the world is built, since its constructor already connects to the display.
    // The caller gets null along with the recorded failure.
    if (const std::string problem = displayProblem(); !problem.empty()) {
        ADD_FAILURE() << problem;
        return nullptr;
    }
    return std::make_unique<X11World>();
}

}  // namespace ch::contract
