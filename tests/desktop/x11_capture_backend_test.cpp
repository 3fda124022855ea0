// The X11 capture backend on the virtual desktop, with windows of known colour that the test
// makes itself (override-redirect, so that no window manager moves or decorates them): only
// the listed windows are drawn, whole even where others cover them, in the listed order, on
// the background colour, at exactly the requested size; windows that went away are left out;
// 24- and 32-bit visuals read alike.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop_harness.h"
#include "platform/x11/glib_main_loop.h"
#include "platform/x11/x11_capture.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_screens.h"
#include "platform/x11/x11_workspace.h"

namespace ch::platform::x11 {
namespace {

struct Colour {
    int r = 0, g = 0, b = 0;
    bool operator==(const Colour&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Colour& c) {
    return out << "rgb(" << c.r << ", " << c.g << ", " << c.b << ")";
}

constexpr Colour kRed{0xcc, 0x22, 0x11}, kBlue{0x11, 0x44, 0xdd}, kBlack{0, 0, 0};

class X11CaptureBackendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string problem = ch::testing::desktop::displayProblem();
        ASSERT_TRUE(problem.empty()) << problem;
        connection_ = X11Connection::open();
        ASSERT_TRUE(connection_);
        workspace_ = std::make_unique<X11Workspace>(connection_.get());
        screens_ = std::make_unique<X11Screens>(connection_.get(), "");
        capture_ =
            std::make_unique<X11ScreenCapture>(connection_.get(), loop_, *workspace_, *screens_);
        ASSERT_TRUE(capture_->available());
        own_ = XOpenDisplay(nullptr);
        ASSERT_NE(own_, nullptr);
    }

    void TearDown() override {
        if (own_) XCloseDisplay(own_);
    }

    // A mapped override-redirect window filled with `colour`; depth 32 uses an ARGB visual.
    Window makeWindow(int x, int y, int width, int height, Colour colour, int depth = 24) {
        XVisualInfo info{};
        const int screen = DefaultScreen(own_);
        const Window root = RootWindow(own_, screen);
        Visual* visual = DefaultVisual(own_, screen);
        if (depth == 32) {
            EXPECT_TRUE(XMatchVisualInfo(own_, screen, 32, TrueColor, &info));
            visual = info.visual;
        } else {
            depth = DefaultDepth(own_, screen);
        }
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        attrs.background_pixel =
            (depth == 32 ? 0xff000000ul : 0ul) | (static_cast<unsigned long>(colour.r) << 16) |
            (static_cast<unsigned long>(colour.g) << 8) | static_cast<unsigned long>(colour.b);
        attrs.border_pixel = 0;
        attrs.colormap = XCreateColormap(own_, root, visual, AllocNone);
        const Window w =
            XCreateWindow(own_, root, x, y, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), 0, depth, InputOutput, visual,
                          CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWColormap, &attrs);
        XMapRaised(own_, w);
        XSync(own_, False);
        return w;
    }

    static CaptureWindow listed(Window w, double x, double y, double width, double height) {
        CaptureWindow window;
        window.frame = {x, y, width, height};
        window.onScreen = true;
        window.id = w;
        return window;
    }

    CaptureRequest displayRequest(std::vector<CaptureWindow> windows, int width = 1280,
                                  int height = 720) {
        CaptureRequest request;
        request.display = capture_->currentContent().displays.at(0);
        request.windows = std::move(windows);
        request.width = width;
        request.height = height;
        return request;
    }

    // The image pixel that shows the screen point (x, y) of a 1920 x 1080 display.
    static Colour at(const Image& image, double x, double y) {
        const int px = static_cast<int>(x * image.width / 1920.0);
        const int py = static_cast<int>(y * image.height / 1080.0);
        const size_t i = (static_cast<size_t>(py) * image.width + px) * 4;
        return {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]};
    }

    GlibMainLoop loop_;
    std::unique_ptr<X11Connection> connection_;
    std::unique_ptr<X11Workspace> workspace_;
    std::unique_ptr<X11Screens> screens_;
    std::unique_ptr<X11ScreenCapture> capture_;
    Display* own_ = nullptr;
};

TEST_F(X11CaptureBackendTest, ContentListsTheWindowWithItsFrameAndTheDisplay) {
    const Window w = makeWindow(300, 200, 640, 320, kRed);
    const ShareableContent content = capture_->currentContent();
    ASSERT_EQ(content.displays.size(), 1u);
    EXPECT_EQ(content.displays[0].frame, (Rect{0, 0, 1920, 1080}));
    ASSERT_FALSE(content.windows.empty());
    // The newest raised window is the front one.
    const CaptureWindow& front = content.windows.front();
    EXPECT_EQ(front.id, w);
    EXPECT_EQ(front.frame, (Rect{300, 200, 640, 320}));
    EXPECT_TRUE(front.onScreen);
    // Unmanaged windows are popups of some kind, never ordinary application windows.
    EXPECT_NE(front.layer, WindowLayer::ordinary);
}

// The red window is listed; the blue one of "another application" lies over its lower right
// part and is not. The red window shows whole, the blue one not at all.
TEST_F(X11CaptureBackendTest, DrawsOnlyListedWindowsAndTheirCoveredParts) {
    const Window red = makeWindow(300, 300, 600, 300, kRed);
    makeWindow(600, 450, 600, 300, kBlue);
    const Image image = capture_->capture(displayRequest({listed(red, 300, 300, 600, 300)}));
    ASSERT_EQ(image.width, 1280);
    ASSERT_EQ(image.height, 720);
    ASSERT_EQ(image.pixels.size(), 1280u * 720u * 4u);
    EXPECT_EQ(at(image, 400, 350), kRed);     // uncovered
    EXPECT_EQ(at(image, 800, 550), kRed);     // under the blue window
    EXPECT_EQ(at(image, 1100, 700), kBlack);  // the blue window beside the red one
    EXPECT_EQ(at(image, 100, 100), kBlack);   // the desktop
}

// Listed front to back: the first listed window is drawn last, over the others.
TEST_F(X11CaptureBackendTest, DrawsTheListedWindowsBackToFront) {
    const Window red = makeWindow(300, 300, 600, 300, kRed);
    const Window blue = makeWindow(600, 450, 600, 300, kBlue);
    const Image image = capture_->capture(
        displayRequest({listed(blue, 600, 450, 600, 300), listed(red, 300, 300, 600, 300)}));
    EXPECT_EQ(at(image, 800, 550), kBlue);
    EXPECT_EQ(at(image, 400, 350), kRed);
    EXPECT_EQ(at(image, 1100, 700), kBlue);
}

// A window may close or be hidden between the content and the capture: it is left out and the
// rest is drawn as usual.
TEST_F(X11CaptureBackendTest, LeavesOutWindowsThatWentAway) {
    const Window red = makeWindow(300, 300, 600, 300, kRed);
    const Window gone = makeWindow(1000, 100, 300, 300, kBlue);
    const Window hidden = makeWindow(1000, 600, 300, 300, kBlue);
    XDestroyWindow(own_, gone);
    XUnmapWindow(own_, hidden);
    XSync(own_, False);
    const Image image = capture_->capture(
        displayRequest({listed(gone, 1000, 100, 300, 300), listed(hidden, 1000, 600, 300, 300),
                        listed(red, 300, 300, 600, 300)}));
    EXPECT_EQ(at(image, 400, 350), kRed);
    EXPECT_EQ(at(image, 1150, 250), kBlack);
    EXPECT_EQ(at(image, 1150, 750), kBlack);
}

TEST_F(X11CaptureBackendTest, ReadsThirtyTwoBitVisualsLikeTwentyFourBitOnes) {
    const Colour teal{0x22, 0x88, 0xee};
    const Window argb = makeWindow(200, 200, 400, 300, teal, 32);
    const Image image = capture_->capture(displayRequest({listed(argb, 200, 200, 400, 300)}));
    EXPECT_EQ(at(image, 400, 350), teal);
    EXPECT_EQ(at(image, 100, 100), kBlack);
}

TEST_F(X11CaptureBackendTest, RendersAtExactlyTheRequestedSizeOnTheBackground) {
    const Window red = makeWindow(0, 0, 960, 540, kRed);
    struct Case {
        int width, height;
    };
    for (const Case c : {Case{1281, 721}, Case{1, 1}, Case{1920, 1080}, Case{333, 100}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        CaptureRequest request = displayRequest({listed(red, 0, 0, 960, 540)}, c.width, c.height);
        request.background = {0x10, 0x20, 0x30};
        const Image image = capture_->capture(request);
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        EXPECT_EQ(image.pixels.size(), static_cast<size_t>(c.width) * c.height * 4);
        if (c.width > 1) {
            EXPECT_EQ(at(image, 100, 100), kRed);
            EXPECT_EQ(at(image, 1800, 1000), (Colour{0x10, 0x20, 0x30}));
        }
    }
}

// Captures read by copying until the shared-memory segment is prepared in the background, and
// through it afterwards: both give the same pixels, to the byte, of a window whose every
// column and row differs (a wrong stride, offset or channel order would show).
TEST_F(X11CaptureBackendTest, CopiedAndSharedMemoryReadsGiveTheSamePixels) {
    const Window pattern = makeWindow(150, 100, 1500, 800, kBlack);
    GC gc = XCreateGC(own_, pattern, 0, nullptr);
    for (int x = 0; x < 1500; x += 3) {
        XSetForeground(own_, gc,
                       static_cast<unsigned long>((x * 7) & 0xff) << 16 |
                           static_cast<unsigned long>((x / 3) & 0xff));
        XFillRectangle(own_, pattern, gc, x, 0, 3, 800);
    }
    for (int y = 0; y < 800; y += 5) {
        XSetForeground(own_, gc, static_cast<unsigned long>((y * 3) & 0xff) << 8);
        XFillRectangle(own_, pattern, gc, (y * 11) % 1400, y, 100, 2);
    }
    XFreeGC(own_, gc);
    XSync(own_, False);

    const CaptureRequest request =
        displayRequest({listed(pattern, 150, 100, 1500, 800)}, 1920, 1080);
    ASSERT_FALSE(capture_->readsSharedMemory());
    const Image copied = capture_->capture(request);

    capture_->prepare(1);
    for (int i = 0; i < 500 && !capture_->readsSharedMemory(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(capture_->readsSharedMemory()) << "the segment was not ready within 5 s";
    const Image shared = capture_->capture(request);

    ASSERT_EQ(shared.pixels.size(), copied.pixels.size());
    EXPECT_TRUE(shared.pixels == copied.pixels);
    EXPECT_EQ(at(shared, 150 + 30, 500), (Colour{(30 * 7) & 0xff, 0, 10}));
}

}  // namespace
}  // namespace ch::platform::x11
