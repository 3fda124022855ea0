// contract-window: the application of the seam contracts' X11 world. One plain Xlib window of
// one solid colour, without decorations, where it was asked to be, stating its own pid and the
// class that names the application.
//
//   contract-window --geometry WxH+X+Y --color #rrggbb --class CLASS
//
// Standard output, one JSON object per line: {"event":"created","window":XID} once the window
// exists, {"event":"ready","window":XID,"pid":PID} once it is mapped and painted; then one for
// each button or key that reaches the window: {"event":"button","down":B,"button":N,"x":X,
// "y":Y} (X and Y on the root window) and {"event":"key","down":B,"keysym":K} (the keysym of
// the key's first level).
// Reading "front" on standard input asks the window manager to activate the window, as a
// user's click on it would; end of input ends the program.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Options {
    int width = 200, height = 150, x = 0, y = 0;
    std::string color = "#808080";
    std::string wmClass = "contract-window";
};

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr, "contract-window: %s\n", why);
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) usage(("missing value for " + arg).c_str());
        const std::string value = argv[++i];
        if (arg == "--geometry") {
            if (std::sscanf(value.c_str(), "%dx%d+%d+%d", &o.width, &o.height, &o.x, &o.y) != 4) {
                usage("bad geometry");
            }
        } else if (arg == "--color") {
            o.color = value;
        } else if (arg == "--class") {
            o.wmClass = value;
        } else {
            usage(("unknown argument " + arg).c_str());
        }
    }
    return o;
}

// Asks the window manager to activate `w`, as a pager would: window managers obey that source
// without weighing focus stealing.
void activate(Display* dpy, Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, DefaultRootWindow(dpy), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(dpy);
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
    attrs.border_pixel = colour.pixel;
    attrs.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask |
                       KeyPressMask | KeyReleaseMask;
    const Window w =
        XCreateWindow(dpy, RootWindow(dpy, screen), o.x, o.y, static_cast<unsigned>(o.width),
                      static_cast<unsigned>(o.height), 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWBackPixel | CWBorderPixel | CWEventMask, &attrs);
    const unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    XClassHint hint{const_cast<char*>(o.wmClass.c_str()), const_cast<char*>(o.wmClass.c_str())};
    XSetClassHint(dpy, w, &hint);
    XStoreName(dpy, w, o.wmClass.c_str());
    XWMHints wmHints{};
    wmHints.flags = InputHint;
    wmHints.input = True;
    XSetWMHints(dpy, w, &wmHints);
    // Where it was asked to be, and no title bar or border: the frame is the window.
    XSizeHints size{};
    size.flags = USPosition | USSize;
    size.x = o.x;
    size.y = o.y;
    size.width = o.width;
    size.height = o.height;
    XSetWMNormalHints(dpy, w, &size);
    const long motif[5] = {2 /* decorations field set */, 0, 0 /* no decorations */, 0, 0};
    const Atom motifAtom = XInternAtom(dpy, "_MOTIF_WM_HINTS", False);
    XChangeProperty(dpy, w, motifAtom, motifAtom, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(motif), 5);
    XSync(dpy, False);
    std::printf("{\"event\":\"created\",\"window\":%lu}\n", w);
    std::fflush(stdout);
    XMapRaised(dpy, w);
    XSync(dpy, False);

    bool ready = false;
    std::string input;
    pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    for (;;) {
        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
            if (e.type == Expose && e.xexpose.count == 0 && !ready) {
                ready = true;
                std::printf("{\"event\":\"ready\",\"window\":%lu,\"pid\":%lu}\n", w, pid);
                std::fflush(stdout);
            } else if (e.type == ButtonPress || e.type == ButtonRelease) {
                std::printf("{\"event\":\"button\",\"down\":%s,\"button\":%u,\"x\":%d,\"y\":%d}\n",
                            e.type == ButtonPress ? "true" : "false", e.xbutton.button,
                            e.xbutton.x_root, e.xbutton.y_root);
                std::fflush(stdout);
            } else if (e.type == KeyPress || e.type == KeyRelease) {
                std::printf("{\"event\":\"key\",\"down\":%s,\"keysym\":%lu}\n",
                            e.type == KeyPress ? "true" : "false", XLookupKeysym(&e.xkey, 0));
                std::fflush(stdout);
            }
        }
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buffer[256];
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) break;
            input.append(buffer, static_cast<size_t>(n));
            for (size_t end; (end = input.find('\n')) != std::string::npos;) {
                if (input.substr(0, end) == "front") activate(dpy, w);
                input.erase(0, end + 1);
            }
        }
    }
    XCloseDisplay(dpy);
    return 0;
}
