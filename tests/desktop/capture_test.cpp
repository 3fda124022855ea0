// Screenshots on the real desktop: only the allowed application's pixels, also where another
// application's window covers it, the background elsewhere, and a scale and origin that lead
// back to the right screen points.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <sstream>
#include <thread>

#include "desktop_harness.h"

namespace ch::testing::desktop {
namespace {

const Picture::Rgb kBlack{0, 0, 0};

class CaptureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string problem = displayProblem();
        ASSERT_TRUE(problem.empty()) << problem;
        ASSERT_TRUE(x.ok());
    }

    // A widget's rectangle in root coordinates, with its window where it is now.
    Box widgetOnScreen(const Fixture& fixture, const std::string& name) {
        auto window = x.geometry(fixture.window());
        EXPECT_TRUE(window.has_value());
        Box box = fixture.widget(name);
        if (window) {
            box.x += window->x;
            box.y += window->y;
        }
        return box;
    }

    // The picture's pixel that shows the root point (x, y), through the result's own origin
    // and scale.
    static Picture::Rgb shownAt(const Picture& picture, const Json& result, double x, double y) {
        const double scale = result["scale"].get<double>();
        const int px = static_cast<int>((x - result["origin"]["x"].get<double>()) * scale);
        const int py = static_cast<int>((y - result["origin"]["y"].get<double>()) * scale);
        return picture.at(px, py);
    }

    XTestDisplay x;
};

// The fixture at (100, 100), a second fixture of another application over its lower right
// part. Only the first is allowed: its colour area shows whole, the second fixture and the
// desktop are black.
TEST_F(CaptureTest, ShowsTheAllowedWindowWhereAnotherApplicationCoversIt) {
    Fixture allowed({.appId = "dev.computerhelper.Fixture",
                     .title = "Allowed fixture",
                     .geometry = "480x400+100+100",
                     .color = "#3366cc"});
    ASSERT_TRUE(allowed.ready());
    const Box area = widgetOnScreen(allowed, "area");
    ASSERT_GT(area.width, 100);
    ASSERT_GT(area.height, 40);
    // The covering window starts at the area's centre, so it hides the area's lower right.
    const int coverX = area.x + area.width / 2, coverY = area.y + area.height / 2;
    Fixture other({.appId = "dev.computerhelper.Other",
                   .title = "Other fixture",
                   .geometry = "500x400+" + std::to_string(coverX) + "+" + std::to_string(coverY),
                   .color = "#cc3333"});
    ASSERT_TRUE(other.ready());
    const Box otherArea = widgetOnScreen(other, "area");
    const Box otherWindow = x.geometry(other.window()).value_or(Box{});
    ASSERT_LT(otherWindow.x, area.x + area.width - 20) << "the other window does not cover";
    ASSERT_LT(otherWindow.y, area.y + area.height - 20) << "the other window does not cover";

    const Picture::Rgb blue = parseColor("#3366cc");
    const double coveredX = area.x + area.width * 0.75, coveredY = area.y + area.height * 0.75;
    // A fresh helper's first screenshots may come before the application has repainted what
    // the other window hid: that part is black until then, and never the other window's.
    Helper helper;
    Json result;
    std::optional<Picture> picture;
    std::vector<std::string> seen;
    EXPECT_TRUE(XTestDisplay::eventually([&] {
        result = helper.ok({{"op", "screenshot"}, {"apps", {"dev.computerhelper.Fixture"}}});
        picture = decodeScreenshot(result);
        if (!picture) return true;
        const Picture::Rgb covered = shownAt(*picture, result, coveredX, coveredY);
        if (!covered.near(blue, 3) && !covered.near(kBlack, 3)) {
            std::ostringstream text;
            text << covered;
            seen.push_back(text.str());
        }
        return covered.near(blue, 3);
    })) << "the covered part never showed the allowed window's own colour";
    EXPECT_TRUE(seen.empty()) << "the covered part showed " << ::testing::PrintToString(seen);
    EXPECT_EQ(result["width"], 1280);
    EXPECT_EQ(result["height"], 720);
    EXPECT_DOUBLE_EQ(result["scale"].get<double>(), 1280.0 / 1920.0);
    EXPECT_EQ(result["origin"], (Json{{"x", 0.0}, {"y", 0.0}}));
    ASSERT_TRUE(picture.has_value());
    ASSERT_EQ(picture->width, 1280);
    ASSERT_EQ(picture->height, 720);

    struct Probe {
        const char* what;
        double x, y;
        Picture::Rgb expected;
    };
    const Probe probes[] = {
        {"uncovered part of the area", area.x + area.width * 0.25, area.y + area.height * 0.25,
         blue},
        {"covered part of the area", coveredX, coveredY, blue},
        {"other application's window beside the allowed one",
         otherWindow.x + otherWindow.width - 20.0, otherWindow.y + otherWindow.height - 20.0,
         kBlack},
        {"other application's colour area outside the allowed window",
         otherArea.x + otherArea.width - 10.0, otherArea.y + otherArea.height - 10.0, kBlack},
        {"desktop", 1800, 1000, kBlack},
    };
    for (const auto& probe : probes) {
        const Picture::Rgb got = shownAt(*picture, result, probe.x, probe.y);
        EXPECT_TRUE(got.near(probe.expected, 3))
            << probe.what << " at (" << probe.x << ", " << probe.y << "): " << got;
    }
}

// Walking the picture from the colour area's inside outwards finds its edges; origin and scale
// must carry those pixel edges back onto the area's screen edges.
TEST_F(CaptureTest, OriginAndScaleMapPixelsBackToScreenPoints) {
    Fixture fixture({.geometry = "600x420+700+300", .color = "#22aa44"});
    ASSERT_TRUE(fixture.ready());
    const Box area = widgetOnScreen(fixture, "area");

    Helper helper;
    const Json result =
        helper.ok({{"op", "screenshot"}, {"apps", {fixture.options().appId}}, {"maxWidth", 960}});
    const auto picture = decodeScreenshot(result);
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->width, 960);
    const double scale = result["scale"].get<double>();
    EXPECT_DOUBLE_EQ(scale, 0.5);
    const double originX = result["origin"]["x"].get<double>();
    const double originY = result["origin"]["y"].get<double>();

    const Picture::Rgb green = parseColor("#22aa44");
    const int cx = static_cast<int>((area.x + area.width / 2.0 - originX) * scale);
    const int cy = static_cast<int>((area.y + area.height / 2.0 - originY) * scale);
    ASSERT_TRUE(picture->at(cx, cy).near(green, 3)) << picture->at(cx, cy);
    int left = cx, top = cy, right = cx, bottom = cy;
    while (left > 0 && picture->at(left - 1, cy).near(green, 3)) --left;
    while (top > 0 && picture->at(cx, top - 1).near(green, 3)) --top;
    while (right + 1 < picture->width && picture->at(right + 1, cy).near(green, 3)) ++right;
    while (bottom + 1 < picture->height && picture->at(cx, bottom + 1).near(green, 3)) ++bottom;

    // A pixel covers 1 / scale points; its edge may blend, so allow one pixel and a half.
    const double slack = 1.5 / scale;
    EXPECT_NEAR(originX + left / scale, area.x, slack);
    EXPECT_NEAR(originY + top / scale, area.y, slack);
    EXPECT_NEAR(originX + (right + 1) / scale, area.x + area.width, slack);
    EXPECT_NEAR(originY + (bottom + 1) / scale, area.y + area.height, slack);
}

// A minimised window is not on screen: with nothing else of that application, nothing shows.
TEST_F(CaptureTest, NoWindowsWhenTheOnlyWindowIsMinimised) {
    Fixture fixture;
    ASSERT_TRUE(fixture.ready());
    Helper helper;
    // Shown first: the same request succeeds, so the failure below is the minimising's.
    helper.ok({{"op", "screenshot"}, {"apps", {fixture.options().appId}}});

    Display* dpy = x.display();
    XIconifyWindow(dpy, fixture.window(), DefaultScreen(dpy));
    XFlush(dpy);
    ASSERT_TRUE(XTestDisplay::eventually([&] { return !x.viewable(fixture.window()); }));

    EXPECT_EQ(helper.error({{"op", "screenshot"}, {"apps", {fixture.options().appId}}}),
              "no_windows: 허용된 앱의 화면에 보이는 창이 없습니다.");
}

}  // namespace
}  // namespace ch::testing::desktop
