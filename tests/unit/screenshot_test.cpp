// The screenshot command on the simulated desktop: layout and scale, which windows and
// displays are captured, what each display capture is asked for, and every way it fails.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/helper_error.h"
#include "helper_fixture.h"
#include "observe/base64.h"
#include "observe/canvas.h"
#include "support/png_decode.h"

namespace ch::testing {
namespace {

using platform::CaptureRequest;
using platform::Rgb;

constexpr const char* kNotes = "com.example.notes";
constexpr const char* kNoWindows = "no_windows: 허용된 앱의 화면에 보이는 창이 없습니다.";
constexpr const char* kTooLarge = "capture_failed: 화면 이미지 크기가 너무 큽니다.";
// This is also the answer when a stop arrives during the last display's capture, where no further
// capture is left to be refused with the stop text.
constexpr const char* kUnavailable = "capture_failed: 화면 이미지를 만들 수 없습니다.";
constexpr const char* kStopped = "stopped: 사용자가 컴퓨터 제어를 중지했습니다.";

constexpr Rgb kRed{0xff, 0, 0};
constexpr Rgb kGreen{0, 0xff, 0};
constexpr Rgb kBlack{0, 0, 0};

// Both rectangles are the same, so no part of a display is set aside for a menu bar or a dock.
Json display(double x, double y, double w, double h) {
    return {{"frame", {x, y, w, h}}, {"visibleFrame", {x, y, w, h}}};
}

// Leaves out "onScreen" and "layer", so a window counts as visible unless a test adds those keys.
// The default colour is the one kRed expects.
Json window(int pid, double x, double y, double w, double h, const char* color = "#ff0000") {
    return {{"pid", pid}, {"frame", {x, y, w, h}}, {"color", color}};
}

// Notes (101) and Mail (102) have identifiers; 103 has none. Screen recording is granted.
Json scenario(Json displays, Json windows) {
    return {{"osVersion", "14.2.0"},
            {"permissions", {{"screen", true}, {"accessibility", true}}},
            {"apps",
             {{{"pid", 101}, {"bundleId", kNotes}, {"name", "Notes"}},
              {{"pid", 102}, {"bundleId", "com.example.mail"}, {"name", "Mail"}},
              {{"pid", 103}, {"name", "Nameless"}}}},
            {"displays", std::move(displays)},
            {"windows", std::move(windows)}};
}

// Leaves maxWidth out of the request when none is given. Sending null instead would be an error,
// as the gate cases below show.
Json shot(std::optional<int> maxWidth = std::nullopt) {
    Json r = {{"id", 1}, {"op", "screenshot"}, {"apps", {kNotes}}};
    if (maxWidth) r["maxWidth"] = *maxWidth;
    return r;
}

// Collects six bits per character and writes a byte whenever eight are ready. For "TQ==", T is 19
// and Q is 16, so acc is 1232 with 12 bits. Shifting right by 4 gives 77, the letter M, and the
// four bits left over are dropped at the first "=".
std::string decodeBase64(const std::string& text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    int bits = 0, acc = 0;
    for (char c : text) {
        if (c == '=') break;
        int v = value(c);
        // A bad character marks the test as failed but does not end the loop.
        EXPECT_GE(v, 0) << "not base64: " << c;
        acc = (acc << 6) | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // Bits already written out stay in acc above the new ones, so the mask is needed to
            // keep just the lowest eight.
            out += static_cast<char>((acc >> bits) & 0xff);
        }
    }
    return out;
}

// The picture of a successful result, checked against the size the result states.
platform::Image picture(const Json& response) {
    const Json& result = response.at("result");
    auto image = observe::decodePng(decodeBase64(result.at("png").get<std::string>()));
    if (!image) {
        // The ASSERT macros return without a value, so they cannot be used in a function that
        // returns an image. The failure is recorded and an empty picture is returned instead.
        ADD_FAILURE() << "png does not decode";
        return {};
    }
    EXPECT_EQ(image->width, result.at("width").get<int>());
    EXPECT_EQ(image->height, result.at("height").get<int>());
    return *image;
}

Rgb at(const platform::Image& image, int x, int y) {
    // Rows follow each other without padding, four bytes to a pixel. In a picture 1280 wide, pixel
    // (640, 360) starts at (360 * 1280 + 640) * 4 = 1845760. The fourth byte is not compared.
    const size_t i = (static_cast<size_t>(y) * image.width + x) * 4;
    return {image.pixels.at(i), image.pixels.at(i + 1), image.pixels.at(i + 2)};
}

// Passes everything to the simulated desktop and keeps what the command asked for. The hooks
// run while a request is outstanding, as a Stop click during the wait would. With `malformed`
// set, every display capture hands back a buffer too short for its size.
class RecordingCapture final : public platform::ScreenCapture, public platform::RetainedContent {
  public:
    explicit RecordingCapture(platform::ScreenCapture& inner) : inner_(inner) {}
    // The simulated desktop's capabilities, with every release counted here.
    platform::CaptureCapabilities capabilities() override {
        platform::CaptureCapabilities can = inner_.capabilities();
        // Must be saved before the next line replaces it. In the other order this would hold the
        // recorder itself, and releaseContent() would call itself without end.
        innerRetained_ = can.retainedContent;
        can.retainedContent = this;
        if (leavesOutMenuBar) can.leavesOutMenuBar = *leavesOutMenuBar;
        return can;
    }
    void shareableContent(platform::Completion<platform::ShareableContent> done) override {
        ++contentRequests;
        inner_.shareableContent(std::move(done));
        if (duringContent) duringContent();
    }
    void captureDisplay(const CaptureRequest& request,
                        platform::Completion<platform::Image> done) override {
        // Recorded before the capture is passed on, so a display whose capture fails is counted
        // too, and the size handed to the hook below is the 1-based number of this capture.
        requests.push_back(request);
        if (malformed) {
            // Four bytes, enough for one pixel, whatever size the picture claims. The capture
            // itself does not report a failure, so the command has to notice the mismatch.
            done({platform::Image{request.width, request.height, {0, 0, 0, 0}}, {}});
        } else {
            inner_.captureDisplay(request, std::move(done));
        }
        if (duringCapture) duringCapture(requests.size());
    }
    void releaseContent() override {
        ++contentReleases;
        // Null until capabilities() has been called, and afterwards too if the wrapped capture
        // retains nothing.
        if (innerRetained_) innerRetained_->releaseContent();
    }

    int contentRequests = 0;
    int contentReleases = 0;
    std::vector<CaptureRequest> requests;
    bool malformed = false;
    std::optional<bool> leavesOutMenuBar;  // instead of the simulated desktop's answer
    std::function<void()> duringContent;
    std::function<void(size_t)> duringCapture;  // with the 1-based number of the capture

  private:
    platform::ScreenCapture& inner_;
    platform::RetainedContent* innerRetained_ = nullptr;
};

struct Shot : HelperFixture {
    // The base class is built first, so the simulated desktop exists when the recorder wraps its
    // capture. The helper is then pointed at the recorder, and every request served after that
    // passes through it.
    explicit Shot(const Json& s) : HelperFixture(s), capture(desktop.capture()) {
        helper.desktop.capture = &capture;
    }
    RecordingCapture capture;
};

// ---- Layout and scale ---------------------------------------------------------------------

struct LayoutCase {
    const char* name;
    Json displays;
    Json windows;
    std::optional<int> maxWidth;
    // Both sizes are rounded up to whole pixels. Two displays side by side span 3360 x 1080
    // points, and at 1280 / 3360 the height is 411.43, so 412 is expected. For a width of 2100,
    // floating point puts 2100 * (1280 / 2100) just above 1280, which becomes 1281.
    int width, height;
    // Image pixels per screen point: the allowed width, 1280 unless maxWidth is smaller, divided
    // by the width of the captured area, and at most 1. A display 1024 wide therefore keeps its
    // size.
    double scale;
    // The screen point at the picture's top left corner. The area is the smallest rectangle around
    // the displays that show an allowed window. Displays at (0, 0) sized 1000 x 500 and at (200,
    // -300) sized 400 x 200 give an area of 1000 x 800 from (0, -300), gap included.
    double originX, originY;
};

TEST(Screenshot, LayoutScaleAndOrigin) {
    // clang-format off
    const LayoutCase cases[] = {
        {"full hd", {display(0, 0, 1920, 1080)}, {window(101, 100, 100, 400, 300)},
         std::nullopt, 1280, 720, 0.6666666666666666, 0, 0},
        {"1440 x 900", {display(0, 0, 1440, 900)}, {window(101, 100, 100, 400, 300)},
         std::nullopt, 1280, 800, 0.8888888888888888, 0, 0},
        {"never enlarged", {display(0, 0, 1024, 768)}, {window(101, 0, 0, 10, 10)},
         std::nullopt, 1024, 768, 1.0, 0, 0},
        {"side by side", {display(0, 0, 1440, 900), display(1440, 0, 1920, 1080)},
         {window(101, 10, 10, 100, 100), window(101, 1500, 10, 100, 100)},
         std::nullopt, 1280, 412, 0.38095238095238093, 0, 0},
        {"only the display with windows", {display(0, 0, 1440, 900), display(1440, 0, 1920, 1080)},
         {window(101, 1500, 10, 100, 100)},
         std::nullopt, 1280, 720, 0.6666666666666666, 1440, 0},
        {"left of the main display", {display(0, 0, 1920, 1080), display(-1920, 0, 1920, 1080)},
         {window(101, -1000, 10, 100, 100)},
         std::nullopt, 1280, 720, 0.6666666666666666, -1920, 0},
        {"above, with a gap", {display(0, 0, 1000, 500), display(200, -300, 400, 200)},
         {window(101, 0, 0, 1000, 500), window(101, 250, -250, 10, 10)},
         500, 500, 400, 0.5, 0, -300},
        {"rounding gives one pixel more", {display(0, 0, 2100, 1000)}, {window(101, 0, 0, 50, 50)},
         std::nullopt, 1281, 610, 1280.0 / 2100.0, 0, 0},
        {"maxWidth 1", {display(0, 0, 1920, 1080)}, {window(101, 0, 0, 50, 50)},
         1, 1, 1, 1.0 / 1920.0, 0, 0},
        {"tallest canvas", {display(0, 0, 100, 16384)}, {window(101, 0, 0, 50, 50)},
         std::nullopt, 100, 16384, 1.0, 0, 0},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shot fx(scenario(c.displays, c.windows));
        Json r = fx.serve(shot(c.maxWidth));
        ASSERT_EQ(r.value("ok", false), true) << r.dump();
        const Json& result = r["result"];
        // width, height, scale, origin and png, and nothing else.
        EXPECT_EQ(result.size(), 5u);
        EXPECT_EQ(result["width"], c.width);
        EXPECT_EQ(result["height"], c.height);
        // Needed besides the comparison above, because the JSON library treats 1280 and 1280.0 as
        // equal.
        EXPECT_TRUE(result["width"].is_number_integer());
        EXPECT_DOUBLE_EQ(result["scale"].get<double>(), c.scale);
        EXPECT_EQ(result["origin"], (Json{{"x", c.originX}, {"y", c.originY}}));
        // Called for its own checks: the PNG must decode and have the size the result states.
        picture(r);
    }
}

TEST(Screenshot, RendersOnlyAllowedWindowsAndMapsPixelsToPoints) {
    // An unallowed window lies in front, over the middle of both allowed ones.
    Shot fx(scenario({display(0, 0, 1920, 1080)}, {window(102, 480, 270, 960, 540, "#0000ff"),
                                                   window(101, 0, 0, 960, 540, "#ff0000"),
                                                   window(101, 960, 540, 960, 540, "#00ff00")}));
    // At a scale of 2/3 the unallowed window would cover pixels 320 to 960 across and 180 to 540
    // down, so the samples at (500, 300) and (700, 300) both lie beneath it.
    Json r = fx.serve(shot());
    platform::Image image = picture(r);
    ASSERT_EQ(image.width, 1280);
    // Image pixel (640, 360) shows the screen point (960, 540), the green window's corner.
    EXPECT_EQ(at(image, 640, 360), kGreen);
    EXPECT_EQ(at(image, 639, 359), kRed);
    // Under the unallowed window: the allowed window shows uncovered, the rest is black.
    EXPECT_EQ(at(image, 500, 300), kRed);
    EXPECT_EQ(at(image, 700, 300), kBlack);
    // One row above the green window's corner and one column right of the red window's last one,
    // so neither colour may spill over by a pixel.
    EXPECT_EQ(at(image, 640, 359), kBlack);
    EXPECT_EQ(at(image, 1279, 0), kBlack);
}

TEST(Screenshot, ComposesDisplaysIntoTheirFractionalPlaces) {
    // A fills 548.57 x 342.86 pixels from the corner, B starts at x 548.57; below A is black.
    Shot fx(scenario(
        {display(0, 0, 1440, 900), display(1440, 0, 1920, 1080)},
        {window(101, 0, 0, 1440, 900, "#ff0000"), window(101, 1440, 0, 1920, 1080, "#00ff00")}));
    platform::Image image = picture(fx.serve(shot()));
    ASSERT_EQ(image.width, 1280);
    ASSERT_EQ(image.height, 412);
    EXPECT_EQ(at(image, 0, 0), kRed);
    // A pixel belongs to the display that holds its centre. The centre at 548.5 is still left of
    // 548.57 and so is A's, and 549.5 is B's. Downwards, 342.5 lies within A's 342.86 and 343.5
    // does not.
    EXPECT_EQ(at(image, 548, 342), kRed);
    EXPECT_EQ(at(image, 549, 10), kGreen);
    EXPECT_EQ(at(image, 10, 343), kBlack);
    EXPECT_EQ(at(image, 100, 411), kBlack);
    // B's last row of pixel centres is 410 (411.43 pixels tall); the rounded-up row is black.
    EXPECT_EQ(at(image, 1279, 410), kGreen);
    EXPECT_EQ(at(image, 1279, 411), kBlack);
}

// ---- What each display capture is asked for -----------------------------------------------

TEST(Screenshot, AsksEachCaptureDisplayInPlatformOrderWithItsWindows) {
    // Windows front to back: 0 spans A and B, 1 is not allowed, 2 is on B only, 3 is off
    // screen. The first display listed shows no allowed window.
    Json windows = {window(101, 1400, 100, 100, 100), window(102, 100, 100, 100, 100),
                    window(101, 2000, 100, 100, 100), window(101, 200, 200, 100, 100)};
    // This window lies well inside A and belongs to an allowed application, so being off screen is
    // the one reason it is missing from A's list.
    windows[3]["onScreen"] = false;
    Shot fx(scenario(
        {display(0, 1080, 1000, 500), display(0, 0, 1440, 900), display(1440, 0, 1920, 1080)},
        windows));
    Json r = fx.serve(shot());
    ASSERT_EQ(r.value("ok", false), true) << r.dump();

    ASSERT_EQ(fx.capture.requests.size(), 2u);
    const CaptureRequest& a = fx.capture.requests[0];
    const CaptureRequest& b = fx.capture.requests[1];
    // The ids here are positions in the scenario's list, counted from 0. Display 0 shows no
    // allowed window, so it is skipped and the other two keep their listed order.
    EXPECT_EQ(a.display.id, 1u);
    EXPECT_EQ(b.display.id, 2u);
    auto ids = [](const CaptureRequest& req) {
        std::vector<uint64_t> out;
        for (const auto& w : req.windows) out.push_back(w.id);
        return out;
    };
    // Window 0 runs from x 1400 to 1500 and the displays meet at 1440, so it has to be in both
    // lists. A window is not assigned to a single display.
    EXPECT_EQ(ids(a), (std::vector<uint64_t>{0}));
    EXPECT_EQ(ids(b), (std::vector<uint64_t>{0, 2}));
    // Each display at its own reduced size: s = 1280 / 3360.
    EXPECT_EQ(a.width, 549);
    EXPECT_EQ(a.height, 343);
    EXPECT_EQ(b.width, 732);
    EXPECT_EQ(b.height, 412);
    for (const auto& req : fx.capture.requests) {
        EXPECT_FALSE(req.showsCursor);
        EXPECT_TRUE(req.ignoreShadows);
        EXPECT_FALSE(req.includeMenuBar);
        EXPECT_EQ(req.background, fx.helper.captureBackground);
    }
}

TEST(Screenshot, MenuBarIsLeftInBefore14_2AndTinyCapturesAreOnePixel) {
    Json s = scenario({display(0, 0, 1920, 1080)}, {window(101, 0, 0, 100, 100)});
    // One step below 14.2. The simulated capture then no longer says it can leave the menu bar
    // out, so the request must state that the bar is included.
    s["osVersion"] = "14.1.9";
    Shot fx(s);
    Json r = fx.serve(shot(1));
    ASSERT_EQ(r.value("ok", false), true) << r.dump();
    ASSERT_EQ(fx.capture.requests.size(), 1u);
    EXPECT_TRUE(fx.capture.requests[0].includeMenuBar);
    EXPECT_EQ(fx.capture.requests[0].width, 1);
    // At a scale of 1 / 1920 the height is 0.5625 of a pixel. Rounding up keeps it at 1, where
    // rounding down would ask for an empty picture.
    EXPECT_EQ(fx.capture.requests[0].height, 1);
}

// A system of the given family and version that counts how often its version is read.
class CountingSystem final : public platform::SystemInfo {
  public:
    CountingSystem(platform::SystemInfo& clock, platform::OsFamily family,
                   platform::OsVersion version)
        : clock_(clock), family_(family), version_(version) {}
    platform::OsFamily osFamily() override { return family_; }
    platform::OsVersion osVersion() override {
        ++versionReads;
        return version_;
    }
    // Time still comes from the simulated desktop, so that replacing the system changes the family
    // and version alone.
    std::chrono::steady_clock::time_point now() override { return clock_.now(); }
    int versionReads = 0;

  private:
    platform::SystemInfo& clock_;
    platform::OsFamily family_;
    platform::OsVersion version_;
};

// Whether the menu bar is left out is the capture's to declare: the system's version (on
// Linux the kernel's release, whatever its number) does not enter into it.
TEST(Screenshot, TheCaptureAloneDecidesWhetherTheMenuBarIsLeftOut) {
    using platform::OsFamily;
    struct Case {
        const char* name;
        OsFamily family;
        platform::OsVersion version;
        bool leavesOutMenuBar;
    };
    // Versions and abilities are crossed on purpose: 14.1.9 can and 15.0 cannot. A rule based on
    // the version number would get every one of these cases wrong.
    const Case cases[] = {
        {"Linux 15.0, a capture that cannot", OsFamily::linuxOS, {15, 0, 0}, false},
        {"Linux 6.8, a capture that can", OsFamily::linuxOS, {6, 8, 0}, true},
        {"macOS 14.1.9, a capture that can", OsFamily::macOS, {14, 1, 9}, true},
        {"macOS 15.0, a capture that cannot", OsFamily::macOS, {15, 0, 0}, false},
    };
    for (const auto& c : cases) {
        Shot fx(scenario({display(0, 0, 1920, 1080)}, {window(101, 0, 0, 100, 100)}));
        CountingSystem system(fx.desktop.system(), c.family, c.version);
        // Replaced before the first request is served, so the count covers each read the command
        // causes.
        fx.helper.desktop.system = &system;
        // Takes the place of the simulated desktop's own answer, which would otherwise decide the
        // outcome.
        fx.capture.leavesOutMenuBar = c.leavesOutMenuBar;
        Json r = fx.serve(shot());
        ASSERT_EQ(r.value("ok", false), true) << c.name << ": " << r.dump();
        ASSERT_EQ(fx.capture.requests.size(), 1u) << c.name;
        EXPECT_EQ(fx.capture.requests[0].includeMenuBar, !c.leavesOutMenuBar) << c.name;
        // A Linux system's version is never read: the minimum version is macOS's alone.
        if (c.family == OsFamily::linuxOS) {
            EXPECT_EQ(system.versionReads, 0) << c.name;
        }
    }
}

// ---- Nothing to show ----------------------------------------------------------------------

TEST(Screenshot, NoAllowedVisibleWindowOnAnyDisplay) {
    struct Case {
        const char* name;
        Json windows;
    };
    Json offScreen = window(101, 0, 0, 100, 100);
    offScreen["onScreen"] = false;
    Json floating = window(101, 0, 0, 100, 100);
    floating["layer"] = 3;
    // Application 103 has no identifier to compare, and 999 is not among the applications at all.
    // The last window begins at x 1920, exactly where the display ends: a shared edge has no area,
    // so it does not count as being on the display.
    const Case cases[] = {
        {"no windows", Json::array()},
        {"off screen", {offScreen}},
        {"not layer 0", {floating}},
        {"other application", {window(102, 0, 0, 100, 100)}},
        {"no identifier", {window(103, 0, 0, 100, 100)}},
        {"unknown owner", {window(999, 0, 0, 100, 100)}},
        {"outside every display", {window(101, 3000, 0, 100, 100)}},
        {"touching the edge only", {window(101, 1920, 0, 100, 100)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shot fx(scenario({display(0, 0, 1920, 1080)}, c.windows));
        EXPECT_EQ(fx.error(shot()), kNoWindows);
        EXPECT_TRUE(fx.capture.requests.empty());
    }
}

// Another case or a leading space makes a different identifier. Such entries are still a valid
// list, so the request gets as far as looking for windows and then finds none.
TEST(Screenshot, IdentifiersCompareExactly) {
    Shot fx(scenario({display(0, 0, 1920, 1080)}, {window(101, 0, 0, 100, 100)}));
    Json r = shot();
    r["apps"] = {"COM.EXAMPLE.NOTES", " com.example.notes"};
    EXPECT_EQ(fx.error(r), kNoWindows);
}

// ---- Failures -----------------------------------------------------------------------------

TEST(Screenshot, PermissionIsCheckedBeforeAnyPlatformRequest) {
    Json s = scenario({display(0, 0, 1920, 1080)}, {window(101, 0, 0, 100, 100)});
    s["permissions"]["screen"] = false;
    // With this set, fetching the content would answer with the generic failure. Getting the
    // permission text instead shows which check came first.
    s["capture"] = {{"contentError", true}};
    Shot fx(s);
    EXPECT_EQ(fx.error(shot()), "permission_denied: 시스템 설정에서 화면 기록을 허용하세요.");
    EXPECT_EQ(fx.capture.contentRequests, 0);
}

TEST(Screenshot, PlatformFailuresAnswerTheGenericText) {
    const std::string generic(kOperationFailedText);
    // The window runs from x 900 to 1100 across the border at 1000, so both displays have to be
    // captured.
    Json base = scenario({display(0, 0, 1000, 800), display(1000, 0, 1000, 800)},
                         {window(101, 900, 0, 200, 200)});
    {
        SCOPED_TRACE("content");
        Json s = base;
        s["capture"] = {{"contentError", true}};
        Shot fx(s);
        EXPECT_EQ(fx.error(shot()), generic);
        EXPECT_TRUE(fx.capture.requests.empty());
    }
    {
        SCOPED_TRACE("second display");
        Json s = base;
        // Names the second display, counting from 0. The first capture succeeds, and the whole
        // command must still fail instead of answering with half a picture.
        s["capture"] = {{"displayErrors", {1}}};
        Shot fx(s);
        EXPECT_EQ(fx.error(shot()), generic);
        EXPECT_EQ(fx.capture.requests.size(), 2u);
    }
    {
        SCOPED_TRACE("buffer shorter than its size");
        Shot fx(base);
        fx.capture.malformed = true;
        EXPECT_EQ(fx.error(shot()), generic);
    }
}

// The content is fetched once and must be given back exactly once, whether the command answers,
// finds no window or breaks off between two captures. A way out that skips the release gives 0
// here, and a doubled one gives 2.
TEST(Screenshot, ContentIsReleasedWhenTheCommandEnds) {
    const Json base = scenario({display(0, 0, 1000, 800), display(1000, 0, 1000, 800)},
                               {window(101, 900, 0, 200, 200)});
    Json noWindows = base;
    noWindows["windows"] = Json::array();
    Json secondDisplayFails = base;
    secondDisplayFails["capture"] = {{"displayErrors", {1}}};
    const struct {
        const char* name;
        Json scenario;
        bool ok;
    } cases[] = {{"answered", base, true},
                 {"no allowed window", noWindows, false},
                 {"a capture fails after the first", secondDisplayFails, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shot fx(c.scenario);
        EXPECT_EQ(fx.serve(shot()).value("ok", false), c.ok);
        EXPECT_EQ(fx.capture.contentRequests, 1);
        EXPECT_EQ(fx.capture.contentReleases, 1);
    }
}

// One point more than the tallest canvas accepted in the layout cases. The size is refused before
// any display is captured.
TEST(Screenshot, CanvasTallerThanTheLimitIsRefused) {
    Shot fx(scenario({display(0, 0, 100, 16385)}, {window(101, 0, 0, 50, 50)}));
    EXPECT_EQ(fx.error(shot()), kTooLarge);
    EXPECT_TRUE(fx.capture.requests.empty());
}

// ---- Stop while the command waits ---------------------------------------------------------

TEST(Screenshot, StopDuringAWaitFailsTheCommandAtItsNextCheck) {
    struct Case {
        const char* name;
        Json displays;
        Json windows;
        size_t stopDuringCapture;  // 0: while the content is fetched
        std::string error;
        size_t captures;
    };
    const Json oneDisplay = {display(0, 0, 1920, 1080)};
    const Json twoDisplays = {display(0, 0, 1920, 1080), display(1920, 0, 1920, 1080)};
    // With one display, the second window at x 2000 lies outside it and the first is enough to
    // start the capture.
    const Json onBoth = {window(101, 100, 100, 100, 100), window(101, 2000, 100, 100, 100)};
    const Case cases[] = {
        {"while the content is fetched", twoDisplays, onBoth, 0, kStopped, 0},
        {"while the first of two displays is captured", twoDisplays, onBoth, 1, kStopped, 1},
        {"while the last display is captured", twoDisplays, onBoth, 2, kUnavailable, 2},
        {"while the only display is captured", oneDisplay, onBoth, 1, kUnavailable, 1},
        {"no windows wins over stop", oneDisplay, Json::array(), 0, kNoWindows, 0},
        {"the size check wins over stop",
         {display(0, 0, 100, 20000)},
         {window(101, 0, 0, 50, 50)},
         0,
         kTooLarge,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shot fx(scenario(c.displays, c.windows));
        auto press = [&fx] { fx.desktop.pressStop(); };
        // Captures are numbered from 1, which leaves 0 free to mean the content request.
        if (c.stopDuringCapture == 0) {
            fx.capture.duringContent = press;
        } else {
            fx.capture.duringCapture = [&, press](size_t n) {
                if (n == c.stopDuringCapture) press();
            };
        }
        Json r = fx.serve(shot());
        EXPECT_EQ(r.value("error", std::string()), c.error);
        EXPECT_EQ(fx.capture.requests.size(), c.captures);
        // The stop event went out at once, before the answer.
        ASSERT_EQ(fx.lines.size(), 2u);
        EXPECT_EQ(fx.lines[0], "{\"event\":\"stop\"}\n");
    }
}

// ---- The dispatcher's gates -----------------------------------------------------------------

TEST(Screenshot, GatesFailBeforeAnyCapture) {
    struct Case {
        const char* name;
        Json change;  // keys set in the request
        bool stopped;
        std::string error;
    };
    const std::string range = "invalid_params: maxWidth 값이 허용 범위를 벗어났습니다.";
    const std::string invalid = "invalid_params: maxWidth 값이 올바르지 않습니다.";
    // A number outside 1 to 1280, or one with a fraction, is out of range, and any other type is
    // an invalid value. Null counts as a value that was given, so it is refused where a missing
    // key is accepted.
    const Case cases[] = {
        {"maxWidth 0", {{"maxWidth", 0}}, false, range},
        {"maxWidth 1281", {{"maxWidth", 1281}}, false, range},
        {"maxWidth 2.5", {{"maxWidth", 2.5}}, false, range},
        {"maxWidth as text", {{"maxWidth", "640"}}, false, invalid},
        {"maxWidth true", {{"maxWidth", true}}, false, invalid},
        {"maxWidth null", {{"maxWidth", nullptr}}, false, invalid},
        {"apps not a list", {{"apps", kNotes}}, false, "not_allowed: 허용된 앱이 없습니다."},
        {"bad apps while stopped",
         {{"apps", {""}}},
         true,
         "invalid_params: 앱 허용 목록이 올바르지 않습니다."},
        {"stopped", Json::object(), true, kStopped},
        {"stopped before a bad maxWidth", {{"maxWidth", 0}}, true, kStopped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shot fx(scenario({display(0, 0, 1920, 1080)}, {window(101, 0, 0, 100, 100)}));
        // Set on the helper directly, so the request already finds it stopped when it arrives.
        fx.helper.stopped = c.stopped;
        Json r = shot();
        // Overwrites or adds the listed keys and keeps the rest of the valid request, so an empty
        // object sends it unchanged.
        for (const auto& [key, value] : c.change.items()) r[key] = value;
        EXPECT_EQ(fx.error(r), c.error);
        EXPECT_EQ(fx.capture.contentRequests, 0);
    }
}

TEST(Screenshot, AcceptsAWholeMaxWidthWrittenAsAFraction) {
    Shot fx(scenario({display(0, 0, 1920, 1080)}, {window(101, 0, 0, 100, 100)}));
    Json r = shot();
    // Stored as a floating-point number, yet accepted because it is whole, where 2.5 is refused
    // above. The scale is 640 / 1920, which makes the height 1080 / 3 = 360.
    r["maxWidth"] = 640.0;
    Json response = fx.serve(r);
    EXPECT_EQ(response["result"]["width"], 640);
    EXPECT_EQ(response["result"]["height"], 360);
}

}  // namespace
}  // namespace ch::testing
