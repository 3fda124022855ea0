/*
 * Drives a real X desktop for the tests: it starts the helper, the fixture and other programs as
 * child processes, sends input through XTest, and reads back windows, properties and screenshots.
 * Children talk in JSON lines; waits read them under a deadline and pass over or queue what is not
 * yet wanted. Before any test runs, a static initialiser installs a guard that fails every test
 * unless the display is the private one. Most problems are recorded as test failures on the spot
 * and an empty value is returned, so callers check that value before going on.
 */
#include "desktop_harness.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gtest/gtest.h>
#include <spng.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <thread>

namespace ch::testing::desktop {

const char* fixtureBinary() {
    return DESKTOP_FIXTURE_BINARY;
}

// An empty string means the display may be used; any other text is the reason for refusing it,
// ready to print in a failure.
std::string displayProblem() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        return "DISPLAY is unset: the desktop tests need the virtual desktop "
               "(scripts/virtual-desktop ctest --test-dir BUILD -L desktop)";
    }
    // Never drive a person's own session: only the display scripts/virtual-desktop started.
    const char* virtualDisplay = std::getenv("VIRTUAL_DESKTOP_DISPLAY");
    // The two names are compared as text, so ":5" and ":5.0" count as different displays and the
    // second is refused.
    if (!virtualDisplay || std::string(virtualDisplay) != display) {
        return std::string("DISPLAY ") + display +
               " was not started by scripts/virtual-desktop; refusing to use it";
    }
    return "";
}

namespace {

// Fails every test of the binary, instead of skipping it, when there is no usable display.
// A display that is not a private one is also taken away from the tests and every program
// they start, so that nothing can reach a person's session.
class DisplayGuard : public ::testing::EmptyTestEventListener {
  public:
    // This runs during static initialisation, before main, so the variable is gone before a test
    // can open a display or a child can inherit it.
    DisplayGuard() : problem_(displayProblem()) {
        if (!problem_.empty()) unsetenv("DISPLAY");
    }
    void OnTestStart(const ::testing::TestInfo&) override {
        // A failure recorded here counts against the test that is about to start, so each test of
        // the binary fails with the reason.
        if (!problem_.empty()) ADD_FAILURE() << problem_;
    }

  private:
    std::string problem_;
};

// Nothing reads the constant; its initialiser is run for its effects. Append hands the listener
// over to GoogleTest, which deletes it.
[[maybe_unused]] const bool kDisplayGuard = [] {
    // A child that died must fail the test with a message, not end the test binary on the
    // next write to its pipe.
    signal(SIGPIPE, SIG_IGN);
    ::testing::UnitTest::GetInstance()->listeners().Append(new DisplayGuard);
    return true;
}();

}  // namespace

// Runs the program through env, which replaces itself with the program, so the child's pid is the
// program's own. An entry without a value removes that variable. For example, A without a value
// and B set to 1 gives: /usr/bin/env -u A B=1 binary args.
HelperProcess::Command commandWith(const std::string& binary, const std::vector<std::string>& args,
                                   const EnvChanges& env) {
    HelperProcess::Command command{"/usr/bin/env", {}};
    // Removals need a pass of their own: env stops reading options at the first NAME=value, and a
    // later -u would be taken for the program to run.
    for (const auto& [name, value] : env) {
        if (!value) command.args.insert(command.args.end(), {"-u", name});
    }
    for (const auto& [name, value] : env) {
        if (value) command.args.push_back(name + "=" + *value);
    }
    command.args.push_back(binary);
    command.args.insert(command.args.end(), args.begin(), args.end());
    return command;
}

// ---- Helper

Helper::Helper(const EnvChanges& env, const std::vector<std::string>& args)
    : process_(commandWith(productBinary(), args, env)) {}

Json Helper::request(Json req, std::chrono::milliseconds timeout) {
    auto id = send(req);
    if (!id) return Json();
    return response(*id, timeout);
}

std::optional<Json> Helper::send(Json req) {
    // An id that the caller has set is kept, so a test can choose its own; otherwise ids count up
    // for each helper.
    if (!req.contains("id")) req["id"] = nextId_++;
    try {
        // With SIGPIPE ignored, writing to a helper that has died comes back as an error that can
        // be caught here and reported with its exit status and stderr.
        process_.send(req);
    } catch (const std::exception& e) {
        int status = process_.wait(1s);
        ADD_FAILURE() << "cannot send " << req.dump() << " (" << e.what()
                      << "): the helper ended with status " << status << "\n"
                      << process_.stderrText();
        return std::nullopt;
    }
    return req["id"];
}

// Reads lines until one is not an event. The deadline covers the whole wait, so a stream of events
// cannot prolong it.
Json Helper::response(const Json& id, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        auto line = left.count() > 0 ? process_.readLine(left) : std::nullopt;
        if (!line) {
            ADD_FAILURE() << "no answer to the request with id " << id.dump();
            return Json();
        }
        // The last argument turns parse exceptions off; bad input yields a discarded value, which
        // is tested next.
        Json parsed = Json::parse(*line, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object()) {
            ADD_FAILURE() << "answer is not a JSON object: " << *line;
            return Json();
        }
        // An event can arrive between a request and its answer. It is kept in order of arrival for
        // nextEvent instead of being taken for the answer.
        if (parsed.contains("event") && !parsed.contains("id")) {
            events_.push_back(std::move(parsed));
            continue;
        }
        // A wrong id fails the test, but the answer is still returned so that the caller's own
        // message can show it.
        if (parsed.value("id", Json()) != id) {
            ADD_FAILURE() << "answer to another request: " << *line;
        }
        return parsed;
    }
}

Json Helper::ok(const Json& req, std::chrono::milliseconds timeout) {
    Json response = request(req, timeout);
    // The default makes an answer without "ok" fail here, and the opposite default in error()
    // makes it fail there too. EXPECT is used because ASSERT cannot return from a function that
    // has a value.
    EXPECT_EQ(response.value("ok", false), true) << req.dump() << " -> " << response.dump();
    return response.value("result", Json());
}

std::string Helper::error(const Json& req, std::chrono::milliseconds timeout) {
    Json response = request(req, timeout);
    EXPECT_EQ(response.value("ok", true), false) << req.dump() << " -> " << response.dump();
    return response.value("error", "");
}

// Events that response() put aside come first, oldest first, and cost no waiting. A line read
// afterwards is returned whatever it is, an answer included, so no request should be outstanding.
std::optional<Json> Helper::nextEvent(std::chrono::milliseconds timeout) {
    if (!events_.empty()) {
        Json event = std::move(events_.front());
        events_.erase(events_.begin());
        return event;
    }
    auto line = process_.readLine(timeout);
    if (!line) return std::nullopt;
    Json parsed = Json::parse(*line, nullptr, false);
    if (parsed.is_discarded()) {
        ADD_FAILURE() << "not JSON: " << *line;
        return std::nullopt;
    }
    return parsed;
}

// ---- Event sources

namespace {

// Where a program that stopped answering waits: its state and kernel wait channel, and its
// threads' stacks when gdb is installed, so that a failure names the call that hangs.
std::string whereItWaits(int pid) {
    // A file that cannot be opened reads as an empty string, which is how a vanished process is
    // noticed below.
    auto read = [](const std::string& path) {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string proc = "/proc/" + std::to_string(pid);
    std::string stat = read(proc + "/stat");
    // The command name stands in parentheses and may itself contain spaces or a closing
    // parenthesis, so the last one is sought. In "12 (a) b) T 1" the state T lies two characters
    // after it.
    auto close = stat.rfind(')');
    std::string out = "\n(process " + std::to_string(pid) + ", state " +
                      (close == std::string::npos ? "gone" : stat.substr(close + 2, 1)) +
                      ", waiting in " + read(proc + "/wchan") + ")";
    if (close == std::string::npos || access("/usr/bin/gdb", X_OK) != 0) return out;
    // The time limit keeps a stuck gdb from hanging the test as well, and -nx keeps the user's gdb
    // start-up files out of the output.
    const std::string command = "timeout 30 /usr/bin/gdb -batch -nx -p " + std::to_string(pid) +
                                " -ex 'thread apply all bt 16' 2>/dev/null";
    if (FILE* gdb = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::string stacks;
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, gdb)) stacks.append(buffer, n);
        pclose(gdb);
        // Only the first 12000 characters are kept, so that a program with many threads does not
        // flood the failure message.
        out += "\n" + stacks.substr(0, 12000);
    }
    return out;
}

}  // namespace

EventSource::EventSource(const HelperProcess::Command& command) : process_(command) {}

Intruder::Intruder(const std::vector<std::string>& args)
    : EventSource(commandWith(INTRUDER_WINDOW_BINARY, args)) {
    // The constructor blocks until the window has announced itself; without that event window_
    // keeps its initial value and the test has failed.
    auto ready = waitFor("ready", 10s);
    if (ready) window_ = (*ready)["window"].get<Window>();
    EXPECT_TRUE(ready.has_value()) << "the intruder window did not come up";
}

// Unlike the helper's reader, this one passes over lines that are not JSON objects, since such
// programs may print other text. The skipped lines use up the same deadline.
std::optional<Json> EventSource::nextEvent(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        auto line = process_.readLine(left);
        if (!line) return std::nullopt;
        Json parsed = Json::parse(*line, nullptr, false);
        if (!parsed.is_discarded() && parsed.is_object()) return parsed;
    }
}

// Events that do not match are consumed: a later wait will not see them. Wait for events in the
// order they occur, or pass `skipped` to collect what went by. The matching event is returned and
// not added to `skipped`.
std::optional<Json> EventSource::waitFor(const std::function<bool(const Json&)>& predicate,
                                         std::chrono::milliseconds timeout,
                                         std::vector<Json>* skipped) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        auto event = nextEvent(left);
        if (!event) return std::nullopt;
        if (predicate(*event)) return event;
        if (skipped) skipped->push_back(std::move(*event));
    }
}

std::optional<Json> EventSource::waitFor(const std::string& name,
                                         std::chrono::milliseconds timeout) {
    return waitFor([&](const Json& e) { return e.value("event", "") == name; }, timeout);
}

// The quiet time starts afresh with each event, so the call ends after the first pause of that
// length and may take much longer in all.
std::vector<Json> EventSource::drain(std::chrono::milliseconds quiet) {
    std::vector<Json> events;
    while (auto event = nextEvent(quiet)) events.push_back(std::move(*event));
    return events;
}

// The command has to be complete before the base class is constructed, hence the lambda in the
// initialiser list. It reads the parameter, because the member options_ is not yet initialised at
// that point.
Fixture::Fixture(const FixtureOptions& options, std::chrono::milliseconds timeout)
    : EventSource(commandWith(
          fixtureBinary(),
          [&] {
              std::vector<std::string> args{"--app-id",    options.appId, "--title",
                                            options.title, "--color",     options.color};
              if (options.dockTop > 0) {
                  args.insert(args.end(), {"--dock-top", std::to_string(options.dockTop)});
              }
              if (!options.geometry.empty()) {
                  args.insert(args.end(), {"--geometry", options.geometry});
              }
              if (options.keepAbove) args.push_back("--keep-above");
              return args;
          }())),
      options_(options) {
    // A constructor cannot use ASSERT, so a failure is recorded and the object stays without a
    // window. Tests therefore check ready() before using it.
    auto ready = waitFor("ready", timeout);
    if (!ready) {
        ADD_FAILURE() << "the fixture did not report ready: " << process().stderrText()
                      << whereItWaits(process().pid());
        return;
    }
    window_ = static_cast<Window>(ready->value("window", 0ul));
    pid_ = ready->value("pid", 0);
    // An empty object stands in for missing widgets, so that widget() can still look names up and
    // report them as absent.
    widgets_ = ready->value("widgets", Json::object());
    // A dock shows no log; every other fixture describes its log's lines right after.
    if (options.dockTop > 0) return;
    // This wait has the full timeout again, so construction may take up to twice the given time.
    // It must follow the wait for "ready", which would otherwise be consumed here and lost.
    auto layout = waitFor("log-layout", timeout);
    if (!layout) {
        ADD_FAILURE() << "the fixture did not describe its log";
        return;
    }
    for (const Json& l : layout->value("lines", Json::array())) {
        logLines_.push_back({l.value("line", 0), l.value("y", 0), l.value("height", 0),
                             l.value("x", std::vector<int>{})});
    }
}

std::string logLineText(int line) {
    return "Line " + std::to_string(line + 1) + " of the log";
}

int logOffset(int line, int column) {
    int offset = 0;
    for (int i = 0; i < line; ++i) offset += int(logLineText(i).size()) + 1;
    return offset + column;
}

// Gives the root coordinates of a column at half the line's height. The window's position is read
// at each call, so the point stays right after the window has moved. With the window at (100, 100)
// and a column at x 12 in a line at y 40 of height 18, it is (112, 149).
std::pair<int, int> Fixture::logPoint(XTestDisplay& x, int line, int column) const {
    for (const LogLine& l : logLines_) {
        if (l.line != line) continue;
        // Leaving the loop leads to the same failure message as a line that was not reported at
        // all.
        if (column < 0 || column >= int(l.x.size())) break;
        auto where = x.geometry(window_);
        if (!where) {
            ADD_FAILURE() << "the fixture's window is gone";
            return {};
        }
        return {where->x + l.x[size_t(column)], where->y + l.y + l.height / 2};
    }
    ADD_FAILURE() << "the log did not show column " << column << " of line " << line;
    return {};
}

// The rectangle is relative to the fixture's window, as reported when it became ready; add the
// window's root position to get screen coordinates. An unknown name fails the test and gives an
// empty box.
Box Fixture::widget(const std::string& name) const {
    if (!widgets_.contains(name)) {
        ADD_FAILURE() << "the fixture has no widget " << name;
        return {};
    }
    const Json& r = widgets_[name];
    return {r[0].get<int>(), r[1].get<int>(), r[2].get<int>(), r[3].get<int>()};
}

std::pair<int, int> Fixture::widgetCentre(XTestDisplay& x, const std::string& name) const {
    Box w = widget(name);
    auto where = x.geometry(window_);
    if (!where) {
        ADD_FAILURE() << "the fixture's window is gone";
        return {};
    }
    return {where->x + w.x + w.width / 2, where->y + w.y + w.height / 2};
}

Program::Program(const std::string& binary, const std::vector<std::string>& args,
                 const EnvChanges& env)
    : process_(commandWith(binary, args, env)) {}

// ---- X

std::ostream& operator<<(std::ostream& out, const Box& box) {
    // Uses the X geometry notation, size before position: a 300 by 200 box at (10, 20) prints as
    // 300x200+10+20.
    return out << box.width << "x" << box.height << "+" << box.x << "+" << box.y;
}

// A null name makes Xlib use DISPLAY, which the guard may have removed. The methods that talk to
// the server need the connection open, so tests check ok() first.
XTestDisplay::XTestDisplay() {
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) ADD_FAILURE() << "cannot open the display: " << displayProblem();
}

XTestDisplay::~XTestDisplay() {
    if (dpy_) XCloseDisplay(dpy_);
}

Window XTestDisplay::root() const {
    return DefaultRootWindow(dpy_);
}

namespace {

// The test's X connection must not end the test binary when a window vanishes between two
// calls; such errors only make the read come back empty.
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

// Owns the buffer that Xlib allocates, so every return path of the readers below frees it. `count`
// is in items of `format` bits, not in bytes.
struct Property {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned char* data = nullptr;
    ~Property() {
        if (data) XFree(data);
    }
};

bool readProperty(Display* dpy, Window w, const char* name, Property& p) {
    auto previous = XSetErrorHandler(ignoreErrors);
    unsigned long after = 0;
    // The length is given in units of 32 bits, so a single call can fetch up to 4 MiB.
    int status = XGetWindowProperty(dpy, w, XInternAtom(dpy, name, False), 0, 1 << 20, False,
                                    AnyPropertyType, &p.type, &p.format, &p.count, &after, &p.data);
    // Errors reach the handler asynchronously. The sync brings in those of the calls above while
    // the ignoring handler is still installed; restoring the previous one first could end the test
    // binary. The other window reads keep this order too.
    XSync(dpy, False);
    XSetErrorHandler(previous);
    // Reading a property that does not exist also succeeds, but with type None.
    return status == Success && p.type != None;
}

}  // namespace

// Serves any property in 32-bit format, window ids included. An absent property gives nullopt, one
// that exists without items an empty vector.
std::optional<std::vector<unsigned long>> XTestDisplay::cardinals(Window w, const char* property) {
    Property p;
    if (!readProperty(dpy_, w, property, p) || p.format != 32) return std::nullopt;
    // Xlib hands 32-bit items over as longs, sign-extended: keep the 32 bits the server sent.
    auto* values = reinterpret_cast<unsigned long*>(p.data);
    std::vector<unsigned long> result(values, values + p.count);
    for (auto& v : result) v &= 0xFFFFFFFFul;
    return result;
}

// The length comes from the server and not from a terminating zero, so zero bytes inside the value
// survive; wmClass depends on that.
std::optional<std::string> XTestDisplay::string(Window w, const char* property) {
    Property p;
    if (!readProperty(dpy_, w, property, p) || p.format != 8) return std::nullopt;
    return std::string(reinterpret_cast<char*>(p.data), p.count);
}

Window XTestDisplay::activeWindow() {
    auto value = cardinals(root(), "_NET_ACTIVE_WINDOW");
    return value && !value->empty() ? (*value)[0] : 0;
}

std::vector<Window> XTestDisplay::clientList() {
    auto value = cardinals(root(), "_NET_CLIENT_LIST");
    return value ? std::vector<Window>(value->begin(), value->end()) : std::vector<Window>{};
}

// Finds windows that the window manager lists and whose client has set its pid; others are left
// out.
std::vector<Window> XTestDisplay::windowsOfPid(int pid) {
    std::vector<Window> result;
    for (Window w : clientList()) {
        auto value = cardinals(w, "_NET_WM_PID");
        if (value && !value->empty() && int((*value)[0]) == pid) result.push_back(w);
    }
    return result;
}

// A window can be listed before it is viewable, so both are polled for together. On timeout the
// result is empty and no failure is recorded.
std::optional<Window> XTestDisplay::waitForWindowOfPid(int pid, std::chrono::milliseconds timeout) {
    std::optional<Window> found;
    eventually(
        [&] {
            for (Window w : windowsOfPid(pid)) {
                if (viewable(w)) {
                    found = w;
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

// WM_CLASS holds two strings, each ended by a zero byte. In "gedit", zero, "Gedit", zero, the
// instance has 5 characters and the class starts at index 6; if nothing follows the first zero,
// the class is empty.
std::pair<std::string, std::string> XTestDisplay::wmClass(Window w) {
    auto value = string(w, "WM_CLASS");
    if (!value) return {};
    std::string instance = value->c_str();
    std::string cls =
        instance.size() + 1 < value->size() ? value->c_str() + instance.size() + 1 : "";
    return {instance, cls};
}

std::optional<Box> XTestDisplay::geometry(Window w) {
    auto previous = XSetErrorHandler(ignoreErrors);
    XWindowAttributes attributes{};
    Window child = 0;
    int x = 0, y = 0;
    // The attributes give a position relative to the parent, which is the window manager's frame
    // once it has reparented the window. Translating the window's own (0, 0) gives the root
    // position instead.
    bool ok = XGetWindowAttributes(dpy_, w, &attributes) &&
              XTranslateCoordinates(dpy_, w, root(), 0, 0, &x, &y, &child);
    XSync(dpy_, False);
    XSetErrorHandler(previous);
    if (!ok) return std::nullopt;
    return Box{x, y, attributes.width, attributes.height};
}

bool XTestDisplay::viewable(Window w) {
    auto previous = XSetErrorHandler(ignoreErrors);
    XWindowAttributes attributes{};
    bool ok = XGetWindowAttributes(dpy_, w, &attributes);
    XSync(dpy_, False);
    XSetErrorHandler(previous);
    // IsViewable requires the ancestors to be mapped as well, so a window whose frame is hidden
    // does not count.
    return ok && attributes.map_state == IsViewable;
}

std::optional<Box> XTestDisplay::workArea() {
    auto area = cardinals(root(), "_NET_WORKAREA");
    auto current = cardinals(root(), "_NET_CURRENT_DESKTOP");
    // The property has four numbers for each desktop: desktop 1 starts at index 4 and needs at
    // least 8 values. Without a current desktop, the first is taken.
    size_t desktop = current && !current->empty() ? (*current)[0] : 0;
    if (!area || area->size() < 4 * (desktop + 1)) return std::nullopt;
    const auto& a = *area;
    return Box{int(long(a[4 * desktop])), int(long(a[4 * desktop + 1])), int(a[4 * desktop + 2]),
               int(a[4 * desktop + 3])};
}

// Walks the whole window tree from the root instead of the client list, so windows that the window
// manager does not list are found too, viewable or not. The title must match exactly.
std::vector<Window> XTestDisplay::windowsTitled(const std::string& title) {
    std::vector<Window> result;
    std::function<void(Window)> visit = [&](Window w) {
        auto name = string(w, "_NET_WM_NAME");
        // The older property is consulted only when the first cannot be read, not when its title
        // differs.
        if (!name) name = string(w, "WM_NAME");
        if (name && *name == title) result.push_back(w);
        auto previous = XSetErrorHandler(ignoreErrors);
        Window rootReturn = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        bool ok = XQueryTree(dpy_, w, &rootReturn, &parent, &children, &count);
        XSync(dpy_, False);
        XSetErrorHandler(previous);
        // A window that vanished during the walk just ends its branch.
        if (!ok) return;
        std::vector<Window> list(children, children + count);
        if (children) XFree(children);
        for (Window child : list) visit(child);
    };
    visit(root());
    return result;
}

bool XTestDisplay::keyDown(unsigned long keysym) {
    KeyCode code = XKeysymToKeycode(dpy_, keysym);
    if (code == 0) {
        ADD_FAILURE() << "no key carries keysym " << keysym;
        return false;
    }
    char keys[32] = {};
    XQueryKeymap(dpy_, keys);
    // The keymap has one bit for each of 256 keycodes: keycode 38 is bit 6 of byte 4.
    return (keys[code / 8] >> (code % 8)) & 1;
}

unsigned XTestDisplay::buttonsDown() {
    Window rootReturn = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(dpy_, root(), &rootReturn, &child, &rx, &ry, &wx, &wy, &mask);
    // The mask also carries modifiers such as Shift, which are cut away. The result is a set of
    // bits, not a number of buttons; zero means none is held.
    return mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
}

std::pair<int, int> XTestDisplay::pointer() {
    Window rootReturn = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(dpy_, root(), &rootReturn, &child, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry};
}

// The last argument of the XTest calls is a delay, and CurrentTime is 0, so the events follow at
// once. On return the server has processed them, but the application may not have, so tests still
// wait for its reaction.
void XTestDisplay::click(int rootX, int rootY, unsigned button) {
    XTestFakeMotionEvent(dpy_, DefaultScreen(dpy_), rootX, rootY, CurrentTime);
    XTestFakeButtonEvent(dpy_, button, True, CurrentTime);
    XTestFakeButtonEvent(dpy_, button, False, CurrentTime);
    XSync(dpy_, False);
}

// Presses the bare key without modifiers: XK_A and XK_a sit on the same key, so both type a small
// a unless Shift is already held.
void XTestDisplay::key(unsigned long keysym) {
    KeyCode code = XKeysymToKeycode(dpy_, keysym);
    if (code == 0) {
        ADD_FAILURE() << "no key carries keysym " << keysym;
        return;
    }
    XTestFakeKeyEvent(dpy_, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, code, False, CurrentTime);
    XSync(dpy_, False);
}

// The condition is tried before the clock is read, so it runs at least once, and once more after
// the last sleep. A slow condition can overrun the timeout.
bool XTestDisplay::eventually(const std::function<bool()>& condition,
                              std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

// ---- Pictures

bool Picture::Rgb::near(const Rgb& other, int tolerance) const {
    return std::abs(r - other.r) <= tolerance && std::abs(g - other.g) <= tolerance &&
           std::abs(b - other.b) <= tolerance;
}

Picture::Rgb Picture::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) {
        ADD_FAILURE() << "pixel " << x << "," << y << " outside " << width << "x" << height;
        return {};
    }
    // Rows are stored top to bottom with four bytes a pixel. In a picture 1280 wide, pixel (10, 2)
    // starts at (2 * 1280 + 10) * 4 = 10280; the alpha byte is not returned.
    size_t i = (size_t(y) * size_t(width) + size_t(x)) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2]};
}

std::ostream& operator<<(std::ostream& out, const Picture::Rgb& rgb) {
    char text[8];
    // Eight bytes hold the hash, six digits and the final zero; the masks keep each channel to two
    // digits.
    std::snprintf(text, sizeof text, "#%02x%02x%02x", rgb.r & 0xff, rgb.g & 0xff, rgb.b & 0xff);
    return out << text;
}

Picture::Rgb parseColor(const std::string& hex) {
    unsigned r = 0, g = 0, b = 0;
    if (std::sscanf(hex.c_str(), "#%02x%02x%02x", &r, &g, &b) != 3) {
        ADD_FAILURE() << "not a colour: " << hex;
    }
    return {int(r), int(g), int(b)};
}

// Strict decoder: a line break or other foreign character gives nullopt. Each character adds 6
// bits, and a byte is taken out once 8 have gathered. "TWFu" gives "Man"; "TQ==" gives 12 bits, of
// which 8 make "M" and the 4 left over are dropped.
std::optional<std::string> decodeBase64(const std::string& text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    unsigned acc = 0;
    int bits = 0;
    size_t padding = 0;
    for (char c : text) {
        if (c == '=') {
            ++padding;
            continue;
        }
        int v = value(c);
        // Data after a padding sign is refused, so "=" can stand only at the end.
        if (v < 0 || padding > 0) return std::nullopt;
        acc = (acc << 6) | unsigned(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xff);
        }
    }
    if (padding > 2) return std::nullopt;
    return out;
}

std::optional<Picture> decodePng(const std::string& png) {
    spng_ctx* ctx = spng_ctx_new(0);
    if (!ctx) return std::nullopt;
    std::optional<Picture> result;
    size_t size = 0;
    spng_ihdr header{};
    // The steps depend on each other: the size can be computed only after the header is read.
    // Asking for RGBA8 converts every PNG colour type to the four bytes a pixel that Picture::at
    // expects.
    if (spng_set_png_buffer(ctx, png.data(), png.size()) == 0 && spng_get_ihdr(ctx, &header) == 0 &&
        spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0) {
        Picture picture;
        picture.width = int(header.width);
        picture.height = int(header.height);
        picture.rgba.resize(size);
        if (spng_decode_image(ctx, picture.rgba.data(), size, SPNG_FMT_RGBA8, 0) == 0) {
            result = std::move(picture);
        }
    }
    spng_ctx_free(ctx);
    return result;
}

std::optional<Picture> decodeScreenshot(const Json& result) {
    if (!result.is_object() || !result.contains("png") || !result["png"].is_string()) {
        // The dump is cut short because a result can hold a whole encoded image.
        ADD_FAILURE() << "no png in " << result.dump().substr(0, 200);
        return std::nullopt;
    }
    auto bytes = decodeBase64(result["png"].get<std::string>());
    if (!bytes) {
        ADD_FAILURE() << "png is not base64";
        return std::nullopt;
    }
    auto picture = decodePng(*bytes);
    if (!picture) ADD_FAILURE() << "png does not decode";
    return picture;
}

void FixtureInFront::SetUp() {
    // A failed ASSERT in SetUp makes GoogleTest skip the test's body, so tests can count on a
    // fixture that is up and active.
    ASSERT_TRUE(fixture.ready());
    ASSERT_TRUE(x.eventually([&] { return x.activeWindow() == fixture.window(); }))
        << "the fixture's window did not become active";
    // The helper refuses ui_tree until accessibility is enabled, so it is asked for before each
    // test.
    helper.ok({{"op", "request_permission"}, {"kind", "accessibility"}});
}

std::optional<Window> findPanel(XTestDisplay& x) {
    std::optional<Window> panel;
    XTestDisplay::eventually([&] {
        auto found = x.windowsTitled(kPanelTitle);
        // Exactly one window must carry the title; with none or several, polling goes on until the
        // timeout and the result is empty.
        if (found.size() == 1) panel = found[0];
        return panel.has_value();
    });
    return panel;
}

// The point is measured from the right edge and lies at half height: for a box at (100, 50) of 300
// by 40 it is (385 - kInset, 70).
std::pair<int, int> stopButton(const Box& box) {
    return {box.x + box.width - kInset - 15, box.y + box.height / 2};
}

}  // namespace ch::testing::desktop
