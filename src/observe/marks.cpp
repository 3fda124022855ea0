/*
 * Numbers the actionable elements of a walked tree, draws those numbers on a canvas and lists them
 * as JSON. marksOf flattens the nodes, pairs each with its platform element through its id, and
 * keeps those that pass its tests. The resulting vector feeds both drawMarks and marksJson, so a
 * number in the picture and in the list means the same element. Frames stay in global points until
 * drawMarks converts them; fill does the painting and clips at the canvas edges.
 */
#include "observe/marks.h"

#include <algorithm>
#include <cmath>

namespace ch::observe {
namespace {

// Digits 3 pixels wide and 5 high, one row per entry, the high bit on the left.
constexpr uint8_t kDigits[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};
// Each set bit of a digit becomes a 2 x 2 block, so a glyph is 6 x 10 canvas pixels.
constexpr int kGlyphScale = 2;
constexpr int kGlyphWidth = 3 * kGlyphScale;
constexpr int kGlyphHeight = 5 * kGlyphScale;
constexpr int kLabelPad = 2;
constexpr int kStroke = 2;
constexpr platform::Rgb kLabelText{255, 255, 255};

// Paints the half-open rectangle [x0, x1) x [y0, y1). Clamping both ends lets callers pass boxes
// partly or wholly off the canvas: one wholly outside collapses to an empty range. The fourth byte
// of a pixel is left alone.
void fill(Canvas& c, int x0, int y0, int x1, int y1, platform::Rgb color) {
    x0 = std::clamp(x0, 0, c.width);
    x1 = std::clamp(x1, 0, c.width);
    y0 = std::clamp(y0, 0, c.height);
    y1 = std::clamp(y1, 0, c.height);
    for (int y = y0; y < y1; ++y) {
        uint8_t* row = c.pixels.data() + static_cast<std::size_t>(y) * c.width * 4;
        for (int x = x0; x < x1; ++x) {
            row[x * 4 + 0] = color.r;
            row[x * 4 + 1] = color.g;
            row[x * 4 + 2] = color.b;
        }
    }
}

// A coordinate in canvas pixels, kept far inside the int range.
int pixel(double points, double origin, double scale) {
    // With origin 100 and scale 0.5, the point 205 gives 52.5 and rounds to 53. The clamp leaves
    // room for callers to add stroke and label offsets without int overflow.
    const double v = std::round((points - origin) * scale);
    return static_cast<int>(std::clamp(v, -1e6, 1e6));
}

const Json* findKey(const Json& node, const char* key) {
    auto it = node.find(key);
    return it == node.end() ? nullptr : &*it;
}

// Every node in walk order, which is the order of their ids.
void flatten(const Json& nodes, std::vector<const Json*>& out) {
    for (const Json& node : nodes) {
        // These pointers borrow from the caller's tree, which must stay alive and unchanged while
        // they are used.
        out.push_back(&node);
        if (const Json* children = findKey(node, "children")) flatten(*children, out);
    }
}

}  // namespace

std::vector<Mark> marksOf(const Json& nodes, const std::vector<platform::Element>& elements,
                          platform::ElementActions& actions, const platform::Rect& region) {
    std::vector<const Json*> flat;
    flatten(nodes, flat);
    std::vector<Mark> marks;
    for (const Json* node : flat) {
        const std::string id = node->value("id", "");
        // Ids count from 1, so "1" is element 0; "0" wraps to a huge index and is skipped below.
        const std::size_t index = static_cast<std::size_t>(std::stoll(id)) - 1;
        if (index >= elements.size()) continue;
        const Json& f = (*node)["frame"];
        const platform::Rect frame{f["x"].get<double>(), f["y"].get<double>(), f["w"].get<double>(),
                                   f["h"].get<double>()};
        // Written as a negated test so that a NaN size is rejected too.
        if (!(frame.width > 0 && frame.height > 0) || !frame.intersects(region)) continue;
        if (!actions.actionable(elements[index])) continue;
        // Numbers count kept marks, not nodes: if only nodes 1 and 3 pass, node 3 gets number 2.
        marks.push_back({static_cast<int64_t>(marks.size()) + 1, id, node->value("role", ""),
                         node->value("title", ""), frame});
    }
    return marks;
}

void drawMarks(Canvas& canvas, const std::vector<Mark>& marks, const platform::Rect& region,
               double scale) {
    for (const Mark& m : marks) {
        const int x0 = pixel(m.frame.minX(), region.minX(), scale);
        const int y0 = pixel(m.frame.minY(), region.minY(), scale);
        // A frame that scales to nothing still spans one pixel.
        const int x1 = std::max(x0 + 1, pixel(m.frame.maxX(), region.minX(), scale));
        const int y1 = std::max(y0 + 1, pixel(m.frame.maxY(), region.minY(), scale));
        fill(canvas, x0, y0, x1, y0 + kStroke, kMarkColor);
        fill(canvas, x0, y1 - kStroke, x1, y1, kMarkColor);
        fill(canvas, x0, y0, x0 + kStroke, y1, kMarkColor);
        fill(canvas, x1 - kStroke, y0, x1, y1, kMarkColor);

        const std::string digits = std::to_string(m.n);
        // Padding precedes each digit and follows the last: "12" needs 2 * (6 + 2) + 2 = 18
        // pixels.
        const int labelWidth =
            static_cast<int>(digits.size()) * (kGlyphWidth + kLabelPad) + kLabelPad;
        const int labelHeight = kGlyphHeight + 2 * kLabelPad;
        fill(canvas, x0, y0, x0 + labelWidth, y0 + labelHeight, kMarkColor);
        int gx = x0 + kLabelPad;
        for (char d : digits) {
            const uint8_t* glyph = kDigits[d - '0'];
            for (int row = 0; row < 5; ++row) {
                for (int col = 0; col < 3; ++col) {
                    // Column 0 is bit 2: a row value of 6 (binary 110) paints the left and middle
                    // columns.
                    if (!((glyph[row] >> (2 - col)) & 1)) continue;
                    const int px = gx + col * kGlyphScale;
                    const int py = y0 + kLabelPad + row * kGlyphScale;
                    fill(canvas, px, py, px + kGlyphScale, py + kGlyphScale, kLabelText);
                }
            }
            gx += kGlyphWidth + kLabelPad;
        }
    }
}

Json marksJson(const std::vector<Mark>& marks) {
    // Starting from an explicit array makes an empty result [] rather than null.
    Json list = Json::array();
    for (const Mark& m : marks) {
        list.push_back({{"n", m.n},
                        {"element", m.element},
                        {"role", m.role},
                        {"title", m.title},
                        {"frame",
                         {{"x", m.frame.minX()},
                          {"y", m.frame.minY()},
                          {"w", m.frame.width},
                          {"h", m.frame.height}}}});
    }
    return list;
}

}  // namespace ch::observe
