// Screen capture: the shareable content lists the world's windows with their frames and
// owners, the front one first; a display capture has exactly the requested size and shows the
// listed windows, only those, the first listed on top, over the background colour.

#include <algorithm>

#include "contract.h"

namespace ch::contract {
namespace {

using platform::CaptureRequest;
using platform::CaptureWindow;
using platform::ShareableContent;

const Rgb kRed{0xcc, 0x22, 0x11}, kBlue{0x11, 0x44, 0xdd}, kBackground{0x20, 0xa0, 0x40};

// Two applications side by side.
const AppPlan kLeft{"org.example.ContractLeft", {100, 150, 600, 400}, kRed};
const AppPlan kRight{"org.example.ContractRight", {1000, 300, 640, 480}, kBlue};

std::vector<const CaptureWindow*> windowsOf(const ShareableContent& content, const WorldApp& app) {
    std::vector<const CaptureWindow*> found;
    for (const auto& w : content.windows) {
        // The world's windows are the only ones with these frames.
        if (w.frame == app.frame) found.push_back(&w);
    }
    return found;
}

// The window of `app` in `content`, or a failure.
std::optional<CaptureWindow> windowOf(const ShareableContent& content, const WorldApp& app) {
    const auto found = windowsOf(content, app);
    if (found.size() != 1) {
        ADD_FAILURE() << app.id << ": " << found.size() << " windows at " << app.frame;
        return std::nullopt;
    }
    return *found[0];
}

TEST_P(ContractTest, ContentListsTheWindowsWithFramesAndOwners) {
    const WorldApp left = world().launch(kLeft);
    const WorldApp right = world().launch(kRight);
    ASSERT_FALSE(HasFailure());
    const ShareableContent content = this->content();
    for (const WorldApp& app : {left, right}) {
        const auto window = windowOf(content, app);
        ASSERT_TRUE(window);
        EXPECT_EQ(window->bundleId, app.id);
        EXPECT_TRUE(window->onScreen) << app.id;
    }
    ASSERT_FALSE(content.displays.empty());
}

// Windows are listed front to back: the application brought to the front comes first.
TEST_P(ContractTest, ContentListsTheFrontWindowFirst) {
    const WorldApp left = world().launch(kLeft);
    const WorldApp right = world().launch(kRight);
    ASSERT_FALSE(HasFailure());
    for (const auto& [front, back] : {std::pair{left, right}, std::pair{right, left}}) {
        world().bringToFront(front);
        ASSERT_FALSE(HasFailure());
        const ShareableContent content = this->content();
        const auto index = [&](const WorldApp& app) {
            const auto it = std::find_if(content.windows.begin(), content.windows.end(),
                                         [&](const auto& w) { return w.frame == app.frame; });
            return it - content.windows.begin();
        };
        EXPECT_LT(index(front), index(back)) << front.id << " is in front of " << back.id;
    }
}

struct Size {
    int width, height;
};

TEST_P(ContractTest, CaptureShowsOnlyTheListedWindowsAtTheRequestedSize) {
    const WorldApp left = world().launch(kLeft);
    const WorldApp right = world().launch(kRight);
    ASSERT_FALSE(HasFailure());
    const ShareableContent content = this->content();
    ASSERT_FALSE(content.displays.empty());
    const auto leftWindow = windowOf(content, left);
    const auto rightWindow = windowOf(content, right);
    ASSERT_TRUE(leftWindow && rightWindow);
    const Rect display = content.displays[0].frame;
    // The display's own size, half of it, and one that matches neither side's scale.
    for (const Size size :
         {Size{int(display.width), int(display.height)},
          Size{int(display.width / 2), int(display.height / 2)}, Size{777, 333}}) {
        for (const bool both : {false, true}) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) +
                         (both ? ", both windows" : ", the left window"));
            CaptureRequest request;
            request.display = content.displays[0];
            request.windows = {*leftWindow};
            if (both) request.windows.push_back(*rightWindow);
            request.width = size.width;
            request.height = size.height;
            request.background = kBackground;
            auto outcome = await<Image>(
                [&](auto done) { desktop().capture->captureDisplay(request, std::move(done)); });
            ASSERT_TRUE(outcome.value) << outcome.error;
            const Image& image = *outcome.value;
            ASSERT_EQ(image.width, size.width);
            ASSERT_EQ(image.height, size.height);
            ASSERT_EQ(image.pixels.size(), size_t(size.width) * size.height * 4);
            for (const Point p : insidePoints(left.frame)) {
                EXPECT_EQ(pixelAt(image, display, p), left.color) << p.x << "," << p.y;
            }
            for (const Point p : insidePoints(right.frame)) {
                EXPECT_EQ(pixelAt(image, display, p), both ? right.color : kBackground)
                    << p.x << "," << p.y;
            }
            // Where no window is.
            for (const Point p : {Point{20, display.maxY() - 20}, Point{display.maxX() - 20, 20},
                                  Point{850, 700}}) {
                EXPECT_EQ(pixelAt(image, display, p), kBackground) << p.x << "," << p.y;
            }
        }
    }
}

// Where listed windows overlap, the first listed shows, whichever is in front on the screen.
TEST_P(ContractTest, CaptureDrawsTheFirstListedWindowOnTop) {
    const WorldApp left = world().launch(kLeft);
    const WorldApp over = world().launch({"org.example.ContractOver", {500, 350, 600, 400}, kBlue});
    ASSERT_FALSE(HasFailure());
    world().bringToFront(over);
    const ShareableContent content = this->content();
    ASSERT_FALSE(content.displays.empty());
    const auto leftWindow = windowOf(content, left);
    const auto overWindow = windowOf(content, over);
    ASSERT_TRUE(leftWindow && overWindow);
    const Rect display = content.displays[0].frame;
    const Point shared{600, 450};  // inside both
    const Point leftOnly{200, 250}, overOnly{1000, 650};
    for (const bool leftFirst : {true, false}) {
        CaptureRequest request;
        request.display = content.displays[0];
        request.windows = leftFirst ? std::vector{*leftWindow, *overWindow}
                                    : std::vector{*overWindow, *leftWindow};
        request.width = int(display.width / 2);
        request.height = int(display.height / 2);
        request.background = kBackground;
        auto outcome = await<Image>(
            [&](auto done) { desktop().capture->captureDisplay(request, std::move(done)); });
        ASSERT_TRUE(outcome.value) << outcome.error;
        const Image& image = *outcome.value;
        EXPECT_EQ(pixelAt(image, display, shared), leftFirst ? left.color : over.color)
            << (leftFirst ? "left" : "over") << " listed first";
        // Covered or not, each listed window shows whole elsewhere.
        EXPECT_EQ(pixelAt(image, display, leftOnly), left.color);
        EXPECT_EQ(pixelAt(image, display, overOnly), over.color);
    }
}

}  // namespace
}  // namespace ch::contract
