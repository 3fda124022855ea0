// A plain Xlib window of another process, for the desktop tests of where input may go.
//
//   intruder-window --geometry WxH+X+Y --color #rrggbb [--claim-pid PID] [--app-id ID]
//                   [--wm-class CLASS] [--popup] [--toggle-ms N] [--input-only]
//                   [--empty-input-shape]
//
// --claim-pid and --app-id write _NET_WM_PID and _GTK_APPLICATION_ID (another process's, to
// pose as it); without --claim-pid the window states its own pid. --popup makes it an
// override-redirect window that no window manager handles; --toggle-ms maps and unmaps it
// every N ms, as a pop-up that comes and goes. --input-only makes an invisible InputOnly
// window (override-redirect) that still takes the pointer's events; --empty-input-shape gives
// the window an empty input region, so that the pointer's events go through it to the window
// below. The window never takes the keyboard focus.
//
// Standard output, one JSON object per line:
//   {"event":"ready","window":XID,"pid":PID}     mapped and painted
//   {"event":"button","button":B}                a button press or wheel click arrived
//   {"event":"release","button":B}
//   {"event":"motion"}                           the pointer moved inside (once per entry)

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Options {
    int width = 200, height = 150, x = 0, y = 0;
    std::string color = "#00ff00";
    long claimPid = 0;
    std::string appId;
    std::string wmClass = "intruder";
    bool popup = false;
    int toggleMs = 0;
    bool inputOnly = false;
    bool emptyInputShape = false;
};

// Also used for failures after parsing, such as a display that cannot be opened. It must not
// return: the callers go straight on to use the value that was just found bad.
[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr, "intruder-window: %s\n", why);
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(("missing value for " + arg).c_str());
            return argv[++i];
        };
        if (arg == "--geometry") {
            const std::string g = value();
            if (std::sscanf(g.c_str(), "%dx%d+%d+%d", &o.width, &o.height, &o.x, &o.y) != 4) {
                usage("bad geometry");
            }
        } else if (arg == "--color") {
            o.color = value();
        } else if (arg == "--claim-pid") {
            o.claimPid = std::stol(value());
        } else if (arg == "--app-id") {
            o.appId = value();
        } else if (arg == "--wm-class") {
            o.wmClass = value();
        } else if (arg == "--popup") {
            o.popup = true;
        } else if (arg == "--input-only") {
            o.inputOnly = o.popup = true;
        } else if (arg == "--empty-input-shape") {
            o.emptyInputShape = true;
        } else if (arg == "--toggle-ms") {
            o.toggleMs = std::stoi(value());
        } else {
            usage(("unknown argument " + arg).c_str());
        }
    }
    return o;
}

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    // Output to a pipe is fully buffered; without the flush a reader would wait for a line still
    // held in this process.
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) usage("cannot open the display");
    const int screen = DefaultScreen(dpy);
    XColor colour{};
    if (!XParseColor(dpy, DefaultColormap(dpy, screen), o.color.c_str(), &colour) ||
        !XAllocColor(dpy, DefaultColormap(dpy, screen), &colour)) {
        usage("bad colour");
    }
    XSetWindowAttributes attrs{};
    attrs.background_pixel = colour.pixel;
    attrs.override_redirect = o.popup ? True : False;
    attrs.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask |
                       ExposureMask | StructureNotifyMask;
    const Window w =
        o.inputOnly
            ? XCreateWindow(dpy, RootWindow(dpy, screen), o.x, o.y, static_cast<unsigned>(o.width),
                            static_cast<unsigned>(o.height), 0, 0, InputOnly, CopyFromParent,
                            CWOverrideRedirect | CWEventMask, &attrs)
            : XCreateWindow(dpy, RootWindow(dpy, screen), o.x, o.y, static_cast<unsigned>(o.width),
                            static_cast<unsigned>(o.height), 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWBackPixel | CWOverrideRedirect | CWEventMask, &attrs);
    if (o.emptyInputShape) {
        XShapeCombineRectangles(dpy, w, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    }

    const unsigned long pid = o.claimPid > 0 ? static_cast<unsigned long>(o.claimPid)
                                             : static_cast<unsigned long>(getpid());
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    if (!o.appId.empty()) {
        XChangeProperty(dpy, w, XInternAtom(dpy, "_GTK_APPLICATION_ID", False),
                        XInternAtom(dpy, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(o.appId.data()),
                        static_cast<int>(o.appId.size()));
    }
    XClassHint hint{const_cast<char*>(o.wmClass.c_str()), const_cast<char*>(o.wmClass.c_str())};
    XSetClassHint(dpy, w, &hint);
    XWMHints wmHints{};
    wmHints.flags = InputHint;
    wmHints.input = False;
    XSetWMHints(dpy, w, &wmHints);
    XStoreName(dpy, w, "Intruder");
    if (!o.popup) {
        // Where it was asked to be, whatever the window manager would choose.
        XSizeHints size{};
        size.flags = USPosition | USSize;
        size.x = o.x;
        size.y = o.y;
        size.width = o.width;
        size.height = o.height;
        XSetWMNormalHints(dpy, w, &size);
    }
    XMapRaised(dpy, w);
    XSync(dpy, False);

    bool ready = false, mapped = true, inside = false;
    auto nextToggle = std::chrono::steady_clock::now() + std::chrono::milliseconds(o.toggleMs);
    const int fd = ConnectionNumber(dpy);
    for (;;) {
        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
            switch (e.type) {
                case MapNotify:
                case Expose:
                    // An InputOnly window is never exposed: mapped is ready.
                    if (e.type == MapNotify && !o.inputOnly) break;
                    if (!ready && (e.type == MapNotify || e.xexpose.count == 0)) {
                        ready = true;
                        say("{\"event\":\"ready\",\"window\":" + std::to_string(w) +
                            ",\"pid\":" + std::to_string(getpid()) + "}");
                    }
                    break;
                case ButtonPress:
                    say("{\"event\":\"button\",\"button\":" + std::to_string(e.xbutton.button) +
                        "}");
                    break;
                case ButtonRelease:
                    say("{\"event\":\"release\",\"button\":" + std::to_string(e.xbutton.button) +
                        "}");
                    break;
                case MotionNotify:
                    if (!inside) say("{\"event\":\"motion\"}");
                    inside = true;
                    break;
                case EnterNotify:
                    inside = false;
                    break;
                default:
                    break;
            }
        }
        int waitMs = -1;
        if (o.toggleMs > 0 && ready) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= nextToggle) {
                if (mapped) {
                    XUnmapWindow(dpy, w);
                } else {
                    XMapRaised(dpy, w);
                }
                mapped = !mapped;
                XFlush(dpy);
                nextToggle = now + std::chrono::milliseconds(o.toggleMs);
            }
            waitMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          nextToggle - std::chrono::steady_clock::now())
                                          .count());
            if (waitMs < 0) waitMs = 0;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, waitMs) < 0) break;
        if (p.revents & (POLLHUP | POLLERR)) break;
    }
    XCloseDisplay(dpy);
    return 0;
}
