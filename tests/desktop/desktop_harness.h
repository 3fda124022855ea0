#pragma once

// Shared pieces of the desktop tests: the real helper and real applications as child
// processes on the private virtual desktop, the fixture application's event stream, a test
// connection to the X server for checking what the window manager believes, and decoding of
// screenshots.
//
// Every desktop test runs on its own desktop started by scripts/virtual-desktop (CTest runs
// each test through it). The tests refuse any other display: they fail when DISPLAY is unset
// or names a display that script did not start.

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "helper_process.h"

namespace ch::testing::desktop {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The path of the fixture application (desktop-fixture).
const char* fixtureBinary();

// An empty string when the tests may use DISPLAY, otherwise why not.
std::string displayProblem();

// Environment changes for a child: a value sets the variable, none removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// A program started through /usr/bin/env with `env` applied (the child's pid stays the one of
// the program, since env replaces itself).
HelperProcess::Command commandWith(const std::string& binary, const std::vector<std::string>& args,
                                   const EnvChanges& env = {});

// The real computer-helper as a controller runs it.
class Helper {
  public:
    explicit Helper(const EnvChanges& env = {}, const std::vector<std::string>& args = {});

    // Sends the request (an "id" is added when missing) and returns the response with that id;
    // event lines ({"event":...}) that come first are kept for `nextEvent`.
    Json request(Json request, std::chrono::milliseconds timeout = 10s);
    // The two halves of `request`, for a test that acts while the helper works: sends the
    // request and returns its id (none when it could not be sent; the test has failed then),
    // then waits for the response with that id.
    std::optional<Json> send(Json request);
    Json response(const Json& id, std::chrono::milliseconds timeout = 10s);
    // The result of a request that must succeed; fails the test otherwise.
    Json ok(const Json& request, std::chrono::milliseconds timeout = 10s);
    // The error text of a request that must fail; fails the test otherwise.
    std::string error(const Json& request, std::chrono::milliseconds timeout = 10s);
    // The next unsolicited event line (e.g. {"event":"stop"}), or none on timeout.
    std::optional<Json> nextEvent(std::chrono::milliseconds timeout = 5s);

    HelperProcess& process() { return process_; }

  private:
    HelperProcess process_;
    int nextId_ = 1;
    std::vector<Json> events_;
};

// A rectangle in pixels (root coordinates unless said otherwise).
struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Box&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Box& box);

// A child program whose standard output is one JSON object per line, the fixture's way.
class EventSource {
  public:
    explicit EventSource(const HelperProcess::Command& command);
    virtual ~EventSource() = default;

    // The next event, or none on timeout or end of output. Lines that are not JSON are
    // skipped (libraries may print warnings).
    std::optional<Json> nextEvent(std::chrono::milliseconds timeout = 5s);
    // Reads events until one matches `predicate` (which is returned) or the time runs out;
    // the events read on the way are appended to `skipped` when given.
    std::optional<Json> waitFor(const std::function<bool(const Json&)>& predicate,
                                std::chrono::milliseconds timeout = 5s,
                                std::vector<Json>* skipped = nullptr);
    // Waits for an event with "event": name.
    std::optional<Json> waitFor(const std::string& name, std::chrono::milliseconds timeout = 5s);
    // Every event that arrives within `quiet` of the previous one (or of the call).
    std::vector<Json> drain(std::chrono::milliseconds quiet = 300ms);

    HelperProcess& process() { return process_; }

  private:
    HelperProcess process_;
};

// Another process's plain window (tests/desktop/intruder), started and waited for.
class Intruder : public EventSource {
  public:
    explicit Intruder(const std::vector<std::string>& args);
    Window window() const { return window_; }

  private:
    Window window_ = 0;
};

class XTestDisplay;

struct FixtureOptions {
    std::string appId = "dev.computerhelper.Fixture";
    std::string title = "Desktop fixture";
    std::string geometry = "480x400+100+100";  // WxH+X+Y; empty lets the window manager place it
    std::string color = "#3366cc";
    int dockTop = 0;  // positive: a dock of that height along the top that shrinks the work area
    bool keepAbove = false;  // above every other window, never focused
    EnvChanges env = {};     // for the fixture's process
};

// One line of the fixture's log view as it showed when the fixture was ready: `line` counts
// from 0, `y` and `height` are in window coordinates, `x[i]` is the left edge of character i
// and the last entry the line's end.
struct LogLine {
    int line = 0;
    int y = 0;
    int height = 0;
    std::vector<int> x;
};

// The text of the fixture's log view: "Line 1 of the log\n" to "Line 300 of the log\n".
std::string logLineText(int line);
// The character offset of `column` of `line` in the log's text.
int logOffset(int line, int column);

// The project's GTK fixture application, started and waited for until its window is mapped
// and drawn.
class Fixture : public EventSource {
  public:
    explicit Fixture(const FixtureOptions& options = {}, std::chrono::milliseconds timeout = 15s);

    // False when the ready line did not come (the test has already been failed then).
    bool ready() const { return window_ != 0; }
    // The fixture's client window and process id, from its ready line.
    Window window() const { return window_; }
    int pid() const { return pid_; }
    const FixtureOptions& options() const { return options_; }
    // A widget's rectangle ("entry", "password", "button", "log", "area") relative to the
    // window, as the fixture reported it when ready.
    Box widget(const std::string& name) const;
    // The centre of a widget in root coordinates, with the window where it is now.
    std::pair<int, int> widgetCentre(XTestDisplay& x, const std::string& name) const;
    // The log's lines that showed whole when the fixture was ready.
    const std::vector<LogLine>& logLines() const { return logLines_; }
    // The root point on the first pixel of character `column` of the showing log line `line`
    // (a press there puts the cursor right before that character), with the window where it
    // is now.
    std::pair<int, int> logPoint(XTestDisplay& x, int line, int column) const;

  private:
    FixtureOptions options_;
    Window window_ = 0;
    int pid_ = 0;
    Json widgets_;
    std::vector<LogLine> logLines_;
};

// Any other program (e.g. a Debian application); its output is not read.
class Program {
  public:
    explicit Program(const std::string& binary, const std::vector<std::string>& args = {},
                     const EnvChanges& env = {});
    HelperProcess& process() { return process_; }

  private:
    HelperProcess process_;
};

// The test's own connection to the X server, to check what the helper did.
class XTestDisplay {
  public:
    // Opens DISPLAY; fails the test when it cannot.
    XTestDisplay();
    ~XTestDisplay();
    XTestDisplay(const XTestDisplay&) = delete;
    XTestDisplay& operator=(const XTestDisplay&) = delete;

    Display* display() const { return dpy_; }
    Window root() const;
    bool ok() const { return dpy_ != nullptr; }

    // Property reads; none when missing or of another format.
    std::optional<std::vector<unsigned long>> cardinals(Window w, const char* property);
    std::optional<std::string> string(Window w, const char* property);

    // _NET_ACTIVE_WINDOW, or 0.
    Window activeWindow();
    // _NET_CLIENT_LIST.
    std::vector<Window> clientList();
    // The managed client windows whose _NET_WM_PID is `pid`.
    std::vector<Window> windowsOfPid(int pid);
    // The first managed client window of `pid` that is viewable, waiting for it to appear.
    std::optional<Window> waitForWindowOfPid(int pid, std::chrono::milliseconds timeout = 15s);
    // The WM_CLASS instance and class.
    std::pair<std::string, std::string> wmClass(Window w);
    // A window's rectangle (without frame) in root coordinates; none when it is gone.
    std::optional<Box> geometry(Window w);
    // Mapped and all its ancestors mapped.
    bool viewable(Window w);
    // The work area of the current desktop (_NET_WORKAREA), root coordinates.
    std::optional<Box> workArea();
    // The top-level client windows (in _NET_CLIENT_LIST or not) whose title (_NET_WM_NAME or
    // WM_NAME) is `title`, searched through the whole tree.
    std::vector<Window> windowsTitled(const std::string& title);

    // Whether the server has the key that carries `keysym` down (XQueryKeymap).
    bool keyDown(unsigned long keysym);
    // The buttons the server has down (Button1Mask… of XQueryPointer's mask).
    unsigned buttonsDown();
    // The pointer's position in root coordinates.
    std::pair<int, int> pointer();

    // Moves the pointer and clicks (XTest), then waits for the server to have handled it.
    void click(int rootX, int rootY, unsigned button = 1);
    // Presses and releases the key that carries `keysym` on the current layout (XTest).
    void key(unsigned long keysym);

    // Polls `condition` until it holds or the time runs out; its last value.
    static bool eventually(const std::function<bool()>& condition,
                           std::chrono::milliseconds timeout = 5s);

  private:
    Display* dpy_ = nullptr;
};

// The Stop panel's title, and how far its button and its corner sit inside.
inline constexpr const char* kPanelTitle = "Tarvel 제어 중 · ⌘⇧Esc 중지";
inline constexpr int kInset = 12;
// The panel's client window, once the helper has made it.
std::optional<Window> findPanel(XTestDisplay& x);
// Where the Stop button is on a panel at `box`: the row's last element, 12 pixels from the
// right edge.
std::pair<int, int> stopButton(const Box& box);

// A decoded screenshot: 8-bit RGBA, rows top to bottom.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;

    struct Rgb {
        int r = 0, g = 0, b = 0;
        bool operator==(const Rgb&) const = default;
        // Equal within `tolerance` per channel.
        bool near(const Rgb& other, int tolerance = 2) const;
    };
    Rgb at(int x, int y) const;
};

std::ostream& operator<<(std::ostream& out, const Picture::Rgb& rgb);

// "#rrggbb" as a colour.
Picture::Rgb parseColor(const std::string& hex);

// Base64 text to bytes; none when it is not valid base64.
std::optional<std::string> decodeBase64(const std::string& text);
// A PNG file (decoded with libspng); none when it is not a valid PNG.
std::optional<Picture> decodePng(const std::string& png);
// A screenshot result's "png" field straight to pixels.
std::optional<Picture> decodeScreenshot(const Json& result);

// The fixture application in front with accessibility switched on, as a controller has the
// desktop before it drives an application; the real helper ready to be asked.
class FixtureInFront : public ::testing::Test {
  protected:
    void SetUp() override;

    XTestDisplay x;
    Fixture fixture;
    Helper helper;
};

}  // namespace ch::testing::desktop
