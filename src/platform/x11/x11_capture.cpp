#include "platform/x11/x11_capture.h"

#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/diagnostics.h"
#include "platform/image_scale.h"
#include "platform/x11/x11_grab.h"
#include "platform/x11/x11_owners.h"
#include "platform/x11/x11_pixmap_reader.h"
#include "platform/x11/x11_screens.h"
#include "platform/x11/x11_windows.h"
#include "platform/x11/x11_workspace.h"

namespace ch::platform::x11 {
namespace {

// The helper's own windows (the panel) stand apart from the applications it shows, like a
// utility window.
constexpr WindowLayer kHelperLayer = WindowLayer::floating;

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

struct IntRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
};

IntRect intersect(const IntRect& a, const IntRect& b) {
    const int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const int x1 = std::min(a.x + a.width, b.x + b.width);
    const int y1 = std::min(a.y + a.height, b.y + b.height);
    return {x0, y0, x1 - x0, y1 - y0};
}

// The composed picture is kept in the server's byte order (blue, green, red) until the end;
// one swap of the small output is cheaper than one per window read. Four pixels at a time
// where SSE2 is there (compilers do not vectorise the plain loop: it took about 0.9 ms for
// 1280 x 720, a tenth of a whole screenshot).
void swapRedBlue(std::vector<uint8_t>& pixels) {
    const size_t count = pixels.size() / 4;
    size_t i = 0;
#ifdef __SSE2__
    const __m128i greenAlpha = _mm_set1_epi32(static_cast<int>(0xff00ff00u));
    const __m128i low = _mm_set1_epi32(0xff);
    for (; i + 4 <= count; i += 4) {
        auto* at = reinterpret_cast<__m128i*>(&pixels[i * 4]);
        const __m128i p = _mm_loadu_si128(at);
        const __m128i swapped = _mm_or_si128(
            _mm_and_si128(p, greenAlpha), _mm_or_si128(_mm_and_si128(_mm_srli_epi32(p, 16), low),
                                                       _mm_slli_epi32(_mm_and_si128(p, low), 16)));
        _mm_storeu_si128(at, swapped);
    }
#endif
    for (; i < count; ++i) {
        uint32_t p;
        std::memcpy(&p, &pixels[i * 4], 4);
        p = (p & 0xff00ff00u) | ((p >> 16) & 0xffu) | ((p & 0xffu) << 16);
        std::memcpy(&pixels[i * 4], &p, 4);
    }
}

// Every pixel of the picture in one colour: the first row pixel by pixel, the others copies.
void fill(std::vector<uint8_t>& pixels, int width, int height, const uint8_t (&colour)[4]) {
    const size_t row = static_cast<size_t>(width) * 4;
    for (size_t x = 0; x < row; x += 4) std::memcpy(&pixels[x], colour, 4);
    for (int y = 1; y < height; ++y) {
        std::memcpy(&pixels[static_cast<size_t>(y) * row], pixels.data(), row);
    }
}

}  // namespace

X11ScreenCapture::X11ScreenCapture(X11Connection* connection, MainLoop& loop,
                                   X11Workspace& workspace, X11Screens& screens)
    : connection_(connection), loop_(loop), workspace_(workspace), screens_(screens) {
    if (available()) {
        reader_ = std::make_unique<PixmapReader>(*connection_);
        // Redirected at start, windows have repainted into their pixmaps by the time the
        // first capture reads them.
        try {
            redirectOnce();
        } catch (const PlatformError&) {
            // Reported again by the first capture, which tries once more.
        }
    }
}

X11ScreenCapture::~X11ScreenCapture() = default;

bool X11ScreenCapture::available() const {
    return unavailableReason().empty();
}

std::string X11ScreenCapture::unavailableReason() const {
    if (!connection_) return "there is no X display";
    if (!connection_->alive()) return "the X server connection was lost";
    if (!connection_->extensions().composite) return "the X server has no Composite extension";
    return {};
}

void X11ScreenCapture::redirectOnce() {
    if (redirected_) return;
    // Automatic redirection keeps every window's contents in a pixmap of its own while the
    // server goes on painting the screen as before, so nothing visible changes.
    ErrorTrap trap(*connection_);
    {
        // NOTE: the server fills each new pixmap with what the screen shows at the window's
        // place, so a part of a window that another window covers holds the other window's
        // pixels until its application repaints it, and for good if it never does. Those
        // parts are painted black before any application can draw again.
        ServerGrab grab(connection_->display());
        XCompositeRedirectSubwindows(connection_->display(), connection_->root(),
                                     CompositeRedirectAutomatic);
        blackenHiddenParts();
    }
    trap.check("redirecting the windows with Composite");
    redirected_ = true;
}

void X11ScreenCapture::blackenHiddenParts() {
    Display* dpy = connection_->display();
    const Point origin = connection_->toGlobal(0, 0);
    XRectangle screen{static_cast<short>(origin.x), static_cast<short>(origin.y),
                      static_cast<unsigned short>(DisplayWidth(dpy, DefaultScreen(dpy))),
                      static_cast<unsigned short>(DisplayHeight(dpy, DefaultScreen(dpy)))};
    auto rectangle = [](const Rect& r) {
        return XRectangle{static_cast<short>(r.x), static_cast<short>(r.y),
                          static_cast<unsigned short>(r.width),
                          static_cast<unsigned short>(r.height)};
    };
    // What the windows seen so far (those in front) cover, in global coordinates.
    const RegionOwner covering(XCreateRegion());
    int blackened = 0;
    for (const TopLevel& w : listTopLevels(*connection_)) {
        if (!w.viewable) continue;
        XRectangle bounds = rectangle(w.bounds);
        // The window's part that showed on screen, which the pixmap holds right.
        const RegionOwner shownRegion(XCreateRegion()), hiddenRegion(XCreateRegion()),
            wholeRegion(XCreateRegion());
        Region shown = shownRegion.get(), hidden = hiddenRegion.get(), whole = wholeRegion.get();
        XUnionRectWithRegion(&bounds, whole, whole);
        XUnionRectWithRegion(&screen, shown, shown);
        XIntersectRegion(shown, whole, shown);
        XSubtractRegion(shown, covering.get(), shown);
        XSubtractRegion(whole, shown, hidden);
        if (!XEmptyRegion(hidden)) {
            // Pixmap coordinates start at the window's outer corner.
            XOffsetRegion(hidden, -bounds.x, -bounds.y);
            const PixmapOwner pixmap(dpy, XCompositeNameWindowPixmap(dpy, w.frame));
            const GcOwner gc(dpy, XCreateGC(dpy, pixmap.get(), 0, nullptr));
            XSetForeground(dpy, gc.get(), 0);
            XSetRegion(dpy, gc.get(), hidden);
            XFillRectangle(dpy, pixmap.get(), gc.get(), 0, 0, bounds.width, bounds.height);
            ++blackened;
        }
        XUnionRegion(covering.get(), whole, covering.get());
    }
    diag("windows redirected; the hidden parts of %d painted black", blackened);
}

void X11ScreenCapture::prepare(int step) {
    if (!available()) return;
    if (step == 0) {
        listTopLevels(*connection_);
        return;
    }
    if (segmentPrepared_) return;
    segmentPrepared_ = true;
    size_t largest = 0;
    for (const auto& m : screens_.monitors()) {
        largest = std::max(largest, static_cast<size_t>(std::max(0.0, m.rootFrame.width)) *
                                        static_cast<size_t>(std::max(0.0, m.rootFrame.height)) * 4);
    }
    if (!reader_) reader_ = std::make_unique<PixmapReader>(*connection_);
    if (largest > 0) reader_->prepare(largest);
}

bool X11ScreenCapture::readsSharedMemory() const {
    return reader_ && reader_->sharedMemory();
}

CaptureCapabilities X11ScreenCapture::capabilities() {
    // Only the listed windows are drawn: there is no menu bar to leave out, and nothing is
    // kept between calls.
    return {};
}

void X11ScreenCapture::shareableContent(Completion<ShareableContent> done) {
    Outcome<ShareableContent> outcome;
    try {
        outcome.value = currentContent();
    } catch (const PlatformError& e) {
        diag("shareable content failed: %s", e.what());
        outcome.error = e.what();
    }
    loop_.post([done = std::move(done), outcome = std::move(outcome)]() mutable {
        done(std::move(outcome));
    });
}

void X11ScreenCapture::captureDisplay(const CaptureRequest& request, Completion<Image> done) {
    Outcome<Image> outcome;
    try {
        outcome.value = capture(request);
    } catch (const PlatformError& e) {
        diag("display capture failed: %s", e.what());
        outcome.error = e.what();
    }
    loop_.post([done = std::move(done), outcome = std::move(outcome)]() mutable {
        done(std::move(outcome));
    });
    // Once the first screenshot is answered, a controller looks at it for a while: the time
    // to prepare the shared-memory segment for the next ones.
    if (!segmentPrepared_) {
        loop_.post(lifeline_.guard([](X11ScreenCapture& self) { self.prepare(1); }));
    }
}

ShareableContent X11ScreenCapture::currentContent() {
    const auto start = std::chrono::steady_clock::now();
    if (auto reason = unavailableReason(); !reason.empty()) throw PlatformError(reason);
    ShareableContent content;
    // The monitors first: they fix the global origin that the window frames are given in.
    uint64_t index = 0;
    for (const auto& m : screens_.monitors()) {
        const Point origin = connection_->toGlobal(m.rootFrame.x, m.rootFrame.y);
        content.displays.push_back(
            {{origin.x, origin.y, m.rootFrame.width, m.rootFrame.height}, ++index});
    }
    const auto windows = listTopLevels(*connection_);
    if (!connection_->alive()) throw PlatformError("the X server connection was lost");
    const auto ids = workspace_.bundleIds(windows);
    content.windows.reserve(windows.size());
    for (const auto& w : windows) {
        CaptureWindow window;
        window.frame = w.bounds;
        window.onScreen = w.onScreen();
        window.layer = w.layer();
        if (connection_->isOwnProcess(w.pid) && window.layer == WindowLayer::ordinary) {
            window.layer = kHelperLayer;
        }
        if (auto it = ids.find(w.pid); it != ids.end()) window.bundleId = it->second;
        window.id = w.frame;
        content.windows.push_back(std::move(window));
    }
    diag("shareable content: %zu windows, %zu displays in %.2f ms", content.windows.size(),
         content.displays.size(), millisecondsSince(start));
    return content;
}

Image X11ScreenCapture::capture(const CaptureRequest& request) {
    const auto start = std::chrono::steady_clock::now();
    if (auto reason = unavailableReason(); !reason.empty()) throw PlatformError(reason);
    redirectOnce();
    const Rect& frame = request.display.frame;
    if (request.width <= 0 || request.height <= 0 || !(frame.width > 0) || !(frame.height > 0)) {
        throw PlatformError("the display capture was asked for an empty picture");
    }
    if (!reader_) reader_ = std::make_unique<PixmapReader>(*connection_);
    Display* dpy = connection_->display();

    Image out;
    out.width = request.width;
    out.height = request.height;
    const size_t pixelCount = static_cast<size_t>(out.width) * static_cast<size_t>(out.height);
    out.pixels.resize(pixelCount * 4);
    const uint8_t background[4] = {request.background.b, request.background.g, request.background.r,
                                   0};
    fill(out.pixels, out.width, out.height, background);
    const PixelTarget target{out.pixels.data(), out.width, out.height,
                             static_cast<size_t>(out.width) * 4};

    const Point rootOrigin = connection_->toRoot({frame.x, frame.y});
    const IntRect display{
        static_cast<int>(std::lround(rootOrigin.x)), static_cast<int>(std::lround(rootOrigin.y)),
        static_cast<int>(std::lround(frame.width)), static_cast<int>(std::lround(frame.height))};
    const double scaleX = out.width / frame.width;
    const double scaleY = out.height / frame.height;

    // Back to front, each window where it is now. The pointer is never part of a window's
    // pixmap, and a window manager without a compositor draws no shadows.
    int drawn = 0;
    double readMs = 0, drawMs = 0;
    for (auto it = request.windows.rbegin(); it != request.windows.rend(); ++it) {
        const Window window = static_cast<Window>(it->id);
        ErrorTrap trap(*connection_);
        XWindowAttributes attrs;
        // NOTE: a window may close or be minimised between the content and this capture; the
        // picture then shows the desktop as it is, without that window, as a fresh look at the
        // screen would.
        if (!XGetWindowAttributes(dpy, window, &attrs)) {
            diag("window 0x%lx is gone: left out of the capture", window);
            continue;
        }
        if (attrs.map_state != IsViewable) {
            diag("window 0x%lx is no longer shown: left out of the capture", window);
            continue;
        }
        const IntRect outer{attrs.x, attrs.y, attrs.width + 2 * attrs.border_width,
                            attrs.height + 2 * attrs.border_width};
        const IntRect visible = intersect(outer, display);
        if (visible.empty()) continue;
        // Only the part on this display crosses to us.
        const auto readStart = std::chrono::steady_clock::now();
        std::string error;
        std::optional<PixelView> pixels;
        {
            const PixmapOwner pixmap(dpy, XCompositeNameWindowPixmap(dpy, window));
            pixels = reader_->read(pixmap.get(), attrs.depth, attrs.visual, visible.x - outer.x,
                                   visible.y - outer.y, visible.width, visible.height, error);
        }
        if (!pixels) {
            if (!connection_->alive()) throw PlatformError("display capture: " + error);
            // Flush the errors of this window's requests into its own trap.
            trap.sync();
            diag("window 0x%lx could not be read (%s): left out of the capture", window,
                 error.c_str());
            continue;
        }
        readMs += millisecondsSince(readStart);
        const auto drawStart = std::chrono::steady_clock::now();
        drawScaled(target, *pixels, (visible.x - display.x) * scaleX,
                   (visible.y - display.y) * scaleY, visible.width * scaleX,
                   visible.height * scaleY);
        drawMs += millisecondsSince(drawStart);
        ++drawn;
    }
    if (!connection_->alive()) throw PlatformError("the X server connection was lost");
    swapRedBlue(out.pixels);
    diag(
        "display capture %dx%d of %d of %zu windows (%s) in %.2f ms (reading %.2f ms, "
        "scaling %.2f ms)",
        out.width, out.height, drawn, request.windows.size(),
        reader_->sharedMemory() ? "MIT-SHM" : "GetImage", millisecondsSince(start), readMs, drawMs);
    return out;
}

}  // namespace ch::platform::x11
