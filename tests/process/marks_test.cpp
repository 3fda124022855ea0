// Numbered marks on the screenshot, on the simulated desktop: which elements are marked, the
// boxes in the picture's own pixels, the gates and texts, and that a mark's element is the one
// `element` then acts on.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <string>
#include <vector>

#include "helper_process.h"
#include "support/png_decode.h"

namespace ch::testing {
namespace {

// The display is 1000 x 500 points; the screenshot is at most 1280 wide, so one pixel is one
// point. Notes' window is grey; the marked elements lie inside it.
Json desktop() {
    const auto at = [](double x, double y, double w, double h) {
        return Json{{"AXPosition", {{"point", {x, y}}}}, {"AXSize", {{"size", {w, h}}}}};
    };
    Json elements = {
        {"a1", {{"AXRole", "AXApplication"}, {"AXChildren", {{"elements", {"w1"}}}}}},
        {"w1",
         {{"AXRole", "AXWindow"},
          {"AXChildren",
           {{"elements", {"button", "label", "field", "password", "offscreen", "flat"}}}}}},
        {"button", {{"AXRole", "AXButton"}, {"AXTitle", "Save"}, {"actions", {"AXPress"}}}},
        {"label", {{"AXRole", "AXStaticText"}, {"AXTitle", "Name"}}},
        {"field", {{"AXRole", "AXTextField"}, {"AXTitle", "Name"}, {"settable", {"AXValue"}}}},
        {"password",
         {{"AXRole", "AXTextField"},
          {"AXSubrole", "AXSecureTextField"},
          {"AXTitle", "Secret"},
          {"settable", {"AXFocused"}}}},
        {"offscreen", {{"AXRole", "AXButton"}, {"actions", {"AXPress"}}}},
        {"flat", {{"AXRole", "AXButton"}, {"actions", {"AXPress"}}}},
    };
    elements["w1"].update(at(100, 50, 600, 400));
    elements["button"].update(at(150, 100, 120, 40));
    elements["label"].update(at(150, 200, 100, 30));
    elements["field"].update(at(300, 200, 200, 30));
    elements["password"].update(at(300, 300, 200, 30));
    elements["offscreen"].update(at(2000, 100, 50, 50));
    elements["flat"].update(at(400, 100, 0, 40));
    return Json{
        {"permissions", {{"accessibility", true}, {"screen", true}}},
        {"frontmost", 101},
        {"apps",
         {{{"pid", 101}, {"bundleId", "com.example.notes"}, {"name", "Notes"}, {"root", "a1"}},
          {{"pid", 202}, {"bundleId", "com.example.mail"}, {"name", "Mail"}}}},
        {"displays", {{{"frame", {0, 0, 1000, 500}}, {"visibleFrame", {0, 0, 1000, 500}}}}},
        {"windows",
         {{{"pid", 101}, {"frame", {100, 50, 600, 400}}, {"color", "#808080"}},
          {{"pid", 202}, {"frame", {750, 50, 200, 200}}, {"color", "#00ff00"}}}},
        {"elements", elements},
    };
}

Json request(int id, const std::string& op, Json params = Json::object()) {
    params["id"] = id;
    params["op"] = op;
    if (!params.contains("apps")) params["apps"] = {"com.example.notes"};
    return params;
}

std::string fromBase64(const std::string& text) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') break;
        bits = (bits << 6) | static_cast<uint32_t>(alphabet.find(c));
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

bool magenta(const platform::Image& image, int x, int y) {
    const uint8_t* p = image.pixels.data() + (static_cast<size_t>(y) * image.width + x) * 4;
    return p[0] == 255 && p[1] == 0 && p[2] == 255;
}

// The frame's whole outline is magenta in the picture (one point is one pixel here).
bool boxedAt(const platform::Image& image, const Json& frame) {
    const int x0 = frame["x"].get<int>(), y0 = frame["y"].get<int>();
    const int x1 = x0 + frame["w"].get<int>() - 1, y1 = y0 + frame["h"].get<int>() - 1;
    for (int x = x0; x <= x1; ++x) {
        if (!magenta(image, x, y0) || !magenta(image, x, y1)) return false;
    }
    for (int y = y0; y <= y1; ++y) {
        if (!magenta(image, x0, y) || !magenta(image, x1, y)) return false;
    }
    return true;
}

TEST(MarksProcess, ActionableElementsOnTheCaptureAreNumberedAndBoxed) {
    HelperProcess helper(desktop());
    Json r = helper.request(request(1, "screenshot", {{"marks", true}}));
    ASSERT_EQ(r.value("ok", false), true) << r.dump().substr(0, 300);
    const Json& result = r["result"];
    ASSERT_TRUE(result["tree"].is_string());
    // Button, field and password (secure: marked, its title unread); not the label, not the
    // element off the display, not the one without an area.
    const Json expected = Json::array({
        {{"n", 1},
         {"element", "3"},
         {"role", "AXButton"},
         {"title", "Save"},
         {"frame", {{"x", 150}, {"y", 100}, {"w", 120}, {"h", 40}}}},
        {{"n", 2},
         {"element", "5"},
         {"role", "AXTextField"},
         {"title", "Name"},
         {"frame", {{"x", 300}, {"y", 200}, {"w", 200}, {"h", 30}}}},
        {{"n", 3},
         {"element", "6"},
         {"role", "AXTextField"},
         {"title", ""},
         {"frame", {{"x", 300}, {"y", 300}, {"w", 200}, {"h", 30}}}},
    });
    EXPECT_EQ(result["marks"], expected);

    auto image = observe::decodePng(fromBase64(result["png"].get<std::string>()));
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->width, 1000);
    for (const Json& m : result["marks"]) EXPECT_TRUE(boxedAt(*image, m["frame"])) << m.dump();
    // The label has no box; inside a box, away from its number, the window shows through.
    EXPECT_FALSE(magenta(*image, 150, 215));
    EXPECT_FALSE(magenta(*image, 200, 229));
    EXPECT_FALSE(magenta(*image, 250, 130));
    // Each number's label holds white digit pixels.
    int white = 0;
    for (int y = 100; y < 116; ++y) {
        for (int x = 150; x < 162; ++x) {
            const uint8_t* p = image->pixels.data() + (static_cast<size_t>(y) * 1000 + x) * 4;
            white += p[0] == 255 && p[1] == 255 && p[2] == 255;
        }
    }
    EXPECT_GT(white, 4);

    // Mark 1's element is the button: pressing it presses the button.
    Json press = request(2, "element",
                         {{"tree", result["tree"]},
                          {"element", result["marks"][0]["element"]},
                          {"action", "press"}});
    EXPECT_EQ(helper.request(press), okResponse(2));
    auto lines = helper.logEntries("element");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["element"], "button");
}

TEST(MarksProcess, WithoutMarksTheResultIsUnchanged) {
    HelperProcess helper(desktop());
    Json plain = helper.request(request(1, "screenshot"));
    Json off = helper.request(request(2, "screenshot", {{"marks", false}}));
    ASSERT_EQ(plain.value("ok", false), true);
    EXPECT_FALSE(plain["result"].contains("marks"));
    EXPECT_FALSE(plain["result"].contains("tree"));
    EXPECT_EQ(off["result"], plain["result"]);
    // The marked picture differs only by its marks.
    Json marked = helper.request(request(3, "screenshot", {{"marks", true}}));
    EXPECT_NE(marked["result"]["png"], plain["result"]["png"]);
    EXPECT_EQ(marked["result"]["width"], plain["result"]["width"]);
}

TEST(MarksProcess, GatesInOrder) {
    Json scenario = desktop();
    scenario["changes"] = {{{"frontmost", 202}},
                           {{"permissions", {{"accessibility", false}}}},
                           {{"permissions", {{"screen", false}}}}};
    HelperProcess helper(scenario);
    helper.request(request(0, "permissions"));
    const Json both = {"com.example.notes", "com.example.mail"};
    helper.signal(SIGUSR2);
    ASSERT_TRUE(waitForLog(helper, "change", 1));
    // Mail in front but not allowed: the target rule's text.
    EXPECT_EQ(helper.request(request(1, "screenshot", {{"marks", true}})),
              errorResponse(1, "not_allowed: 허용되지 않은 앱입니다: Mail"));
    // Mail allowed: its tree has no actionable element, so no mark.
    Json mail = helper.request(request(2, "screenshot", {{"marks", true}, {"apps", both}}));
    EXPECT_EQ(mail["result"]["marks"], Json::array()) << mail.dump().substr(0, 300);
    helper.signal(SIGUSR2);
    ASSERT_TRUE(waitForLog(helper, "change", 2));
    EXPECT_EQ(helper.request(request(3, "screenshot", {{"marks", true}})),
              errorResponse(3, "permission_denied: 시스템 설정에서 손쉬운 사용을 허용하세요."));
    // The screenshot's own gates come first.
    EXPECT_EQ(helper.request(request(4, "screenshot", {{"marks", true}, {"apps", {"com.x"}}})),
              errorResponse(4, "no_windows: 허용된 앱의 화면에 보이는 창이 없습니다."));
    helper.signal(SIGUSR2);
    ASSERT_TRUE(waitForLog(helper, "change", 3));
    EXPECT_EQ(helper.request(request(5, "screenshot", {{"marks", true}})),
              errorResponse(5, "permission_denied: 시스템 설정에서 화면 기록을 허용하세요."));
}

TEST(MarksProcess, TheWalkTakesTheBudgetsOfUiTree) {
    HelperProcess helper(desktop());
    // Two levels: the application and its window only, neither actionable.
    Json shallow = helper.request(request(1, "screenshot", {{"marks", true}, {"depth", 1}}));
    EXPECT_EQ(shallow["result"]["marks"], Json::array());
    EXPECT_EQ(helper.request(request(2, "screenshot", {{"marks", true}, {"depth", 21}})),
              errorResponse(2, "invalid_params: depth 값이 허용 범위를 벗어났습니다."));
    Json three = helper.request(request(3, "screenshot", {{"marks", true}, {"maxNodes", 3}}));
    EXPECT_EQ(three["result"]["marks"].size(), 1u);
}

}  // namespace
}  // namespace ch::testing
