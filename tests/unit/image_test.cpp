/*
 * Checks the path from raw four-byte pixels to text: painting a scaled image onto a canvas,
 * encoding the canvas as PNG, and turning bytes into base64. Small builders make solid or seeded
 * random images, and pixelAt reads back the three colour bytes alone, so the fourth byte matters
 * only where whole buffers are compared. Scaling is tested first for which pixels it paints, using
 * solid colours, and then for their values, against hand-worked rows and a slow floating-point
 * reference made by referenceTaps and referencePixel. PNG output is walked chunk by chunk and then
 * decoded, and base64 is undone by a separate decoder. The tests share no mutable state and the
 * seeds are fixed, so a failing case repeats.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "observe/base64.h"
#include "observe/canvas.h"
#include "observe/png_encode.h"
#include "platform/image_scale.h"
#include "support/png_decode.h"
#include "support/scale_image.h"

namespace ch::observe {
namespace {

using ch::test_support::scaleImage;

using platform::Image;
using platform::Rgb;

// Leaves the fourth byte of each pixel at the zero the vector starts with. The size is widened to
// size_t before multiplying, so the product is not computed in int.
Image solidImage(int width, int height, Rgb colour) {
    Image image{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = colour.r;
        image.pixels[i + 1] = colour.g;
        image.pixels[i + 2] = colour.b;
    }
    return image;
}

// The same seed and size give the same picture on each run. The noise fills the fourth byte too,
// so a test that compares whole buffers with a decoded picture has to overwrite that byte first.
Image randomImage(int width, int height, uint32_t seed) {
    std::mt19937 rng(seed);
    Image image{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
    for (auto& byte : image.pixels) byte = static_cast<uint8_t>(rng());
    return image;
}

// Takes tightly packed rows of width * 4 bytes; a buffer with padded rows would give wrong pixels
// for y > 0. For width 5, pixel (2, 1) starts at byte (1 * 5 + 2) * 4 = 28. The bounds are not
// checked, so callers compare buffer sizes or dimensions first.
Rgb pixelAt(const std::vector<uint8_t>& pixels, int width, int x, int y) {
    const size_t i = (static_cast<size_t>(y) * width + x) * 4;
    return {pixels[i], pixels[i + 1], pixels[i + 2]};
}

Canvas filledCanvas(int width, int height, Rgb colour) {
    Image image = solidImage(width, height, colour);
    return Canvas{width, height, std::move(image.pixels)};
}

// ---- Canvas -------------------------------------------------------------------------------

TEST(ImageCanvas, StartsBlackAndRejectsBadSizes) {
    auto canvas = Canvas::create(5, 3);
    ASSERT_TRUE(canvas.has_value());
    EXPECT_EQ(canvas->width, 5);
    EXPECT_EQ(canvas->height, 3);
    ASSERT_EQ(canvas->pixels.size(), 5u * 3u * 4u);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) EXPECT_EQ(pixelAt(canvas->pixels, 5, x, y), Rgb{});
    }

    EXPECT_FALSE(Canvas::create(0, 3).has_value());
    EXPECT_FALSE(Canvas::create(3, 0).has_value());
    EXPECT_FALSE(Canvas::create(-4, 3).has_value());
    // Too large to address: must fail cleanly instead of throwing.
    EXPECT_FALSE(Canvas::create(INT_MAX, INT_MAX).has_value());
}

// ---- Which pixels a draw paints -----------------------------------------------------------

struct CoverageCase {
    const char* name;
    int canvasWidth, canvasHeight;
    // The image size has no influence on the expected box, which follows from the target rectangle
    // and the canvas alone.
    int imageWidth, imageHeight;
    double x, y, w, h;
    // Painted pixels, worked out by hand from the pixel-centre rule; empty when x0 == x1.
    int x0, x1, y0, y1;
};

// Pixel x is painted when x <= centre x + 0.5 of the pixel falls in [x, x + w) of the rectangle,
// and likewise for y. In "fractional rect" the x range is [0.6, 2.6): centre 0.5 is out, 1.5 and
// 2.5 are in, so x0 = 1 and x1 = 3. The y range [0.4, 1.6) holds centres 0.5 and 1.5, so rows 0
// and 1 are painted.
const CoverageCase kCoverageCases[] = {
    {"whole pixels", 8, 6, 3, 2, 1, 1, 3, 2, 1, 4, 1, 3},
    {"half offsets include the left edge", 8, 6, 3, 2, 0.5, 0.5, 2, 1, 0, 2, 0, 1},
    {"right edge is exclusive", 8, 6, 3, 2, 1.5, 0, 1, 6, 1, 2, 0, 6},
    {"fractional rect", 8, 6, 40, 30, 0.6, 0.4, 2.0, 1.2, 1, 3, 0, 2},
    {"no centre inside", 8, 6, 3, 2, 2.6, 1.0, 0.8, 3, 0, 0, 0, 0},
    {"negative offset is clipped", 8, 6, 5, 5, -2.5, -1.2, 4, 3, 0, 1, 0, 2},
    {"partly past the far edges", 8, 6, 2, 3, 6.3, 4.5, 5, 5, 6, 8, 4, 6},
    {"larger than the canvas", 8, 6, 16, 9, -10, -10, 100, 100, 0, 8, 0, 6},
    {"right of the canvas", 8, 6, 3, 3, 8.5, 0, 3, 3, 0, 0, 0, 0},
    {"ends left of the canvas", 8, 6, 3, 3, -5, 0, 5, 6, 0, 0, 0, 0},
    {"zero width", 8, 6, 3, 3, 2, 2, 0, 3, 0, 0, 0, 0},
    {"negative height", 8, 6, 3, 3, 2, 2, 3, -3, 0, 0, 0, 0},
    {"not a number", 8, 6, 3, 3, NAN, 0, 2, 2, 0, 0, 0, 0},
    {"1x1 canvas, tiny rect on the centre", 1, 1, 7, 5, 0.4, 0.4, 0.2, 0.2, 0, 1, 0, 1},
    {"1x1 canvas, rect starting on the centre", 1, 1, 2, 2, 0.5, 0.5, 1, 1, 0, 1, 0, 1},
    {"1x1 canvas, rect just past the centre", 1, 1, 2, 2, 0.6, 0, 1, 1, 0, 0, 0, 0},
};

// With a solid image, weights that sum to one give the same colour whatever the scale, so this
// test isolates coverage from filtering and can compare exactly. The background differs from both
// ink and black, which shows up pixels that were cleared but not painted.
TEST(ImageDrawScaled, PaintsExactlyThePixelsWhoseCentresAreInside) {
    const Rgb background{1, 2, 3};
    const Rgb ink{250, 128, 7};
    for (const auto& c : kCoverageCases) {
        SCOPED_TRACE(c.name);
        Canvas canvas = filledCanvas(c.canvasWidth, c.canvasHeight, background);
        drawScaled(canvas, solidImage(c.imageWidth, c.imageHeight, ink), c.x, c.y, c.w, c.h);
        for (int y = 0; y < c.canvasHeight; ++y) {
            for (int x = 0; x < c.canvasWidth; ++x) {
                // When x0 == x1 this is false for the whole canvas, so the empty cases demand that
                // not one background pixel has changed.
                const bool inside = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
                ASSERT_EQ(pixelAt(canvas.pixels, canvas.width, x, y), inside ? ink : background)
                    << "pixel " << x << "," << y;
            }
        }
    }
}

// The rectangles overlap in columns 3 to 5 and rows 2 to 4. There the second colour must stand
// unmixed, so a draw replaces what is below it instead of blending.
TEST(ImageDrawScaled, LaterDrawCoversEarlierOne) {
    const Rgb first{200, 10, 10};
    const Rgb second{10, 10, 200};
    auto canvas = Canvas::create(10, 8);
    ASSERT_TRUE(canvas.has_value());
    drawScaled(*canvas, solidImage(4, 4, first), 0, 0, 6, 5);
    drawScaled(*canvas, solidImage(3, 2, second), 3, 2, 6, 5);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 10; ++x) {
            const bool inSecond = x >= 3 && x < 9 && y >= 2 && y < 7;
            const bool inFirst = x < 6 && y < 5;
            // The second rectangle is asked about first because it wins in the overlap; pixels in
            // neither keep the black of a new canvas.
            const Rgb expected = inSecond ? second : inFirst ? first : Rgb{};
            ASSERT_EQ(pixelAt(canvas->pixels, 10, x, y), expected) << "pixel " << x << "," << y;
        }
    }
}

// ---- Filtering ----------------------------------------------------------------------------

// A one-row image whose channels all carry the given values, scaled along x only.
struct RowCase {
    const char* name;
    std::vector<int> source;
    // The size after scaling along the tested axis; it must equal the length of expected, which is
    // indexed up to it.
    int width;
    std::vector<int> expected;  // worked out by hand
};

// In the 1:2 case the four target centres fall at 0.25, 0.75, 1.25 and 1.75 in the source, whose
// own centres are 0.5 and 1.5. The second lies a quarter of the way from 0 to 200 and gives 50,
// the third gives 150, and the outer two lie beyond the last centres and take the edge value.
const RowCase kRowCases[] = {
    // Halving averages each pair.
    {"2:1 stripes", {200, 0, 200, 0, 200, 0}, 3, {100, 100, 100}},
    // 1.5:1 covers one pixel and half of the next: (2a + b) / 3 and (b + 2c) / 3.
    {"3:2 fractional coverage", {30, 90, 150, 30, 90, 150}, 4, {50, 130, 50, 130}},
    // 3:1 averages triples.
    {"3:1", {30, 30, 180, 0, 60, 90}, 2, {80, 50}},
    // Up-scaling interpolates between pixel centres and holds the edge values.
    {"1:2 bilinear", {0, 200}, 4, {0, 50, 150, 200}},
    {"1:1 copies", {9, 250, 31}, 3, {9, 250, 31}},
};

// Runs each row both as an n x 1 and as a 1 x n image, so the horizontal and the vertical filter
// have to meet the same numbers while the other axis stays at one pixel.
TEST(ImageDrawScaled, FiltersRowsByAreaAndInterpolation) {
    for (const auto& c : kRowCases) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.source.size());
        for (bool vertical : {false, true}) {
            SCOPED_TRACE(vertical ? "vertical" : "horizontal");
            Image image{vertical ? 1 : n, vertical ? n : 1, {}};
            for (int v : c.source) {
                image.pixels.insert(image.pixels.end(), {uint8_t(v), uint8_t(v), uint8_t(v), 0});
            }
            const int w = vertical ? 1 : c.width, h = vertical ? c.width : 1;
            const Image out = scaleImage(image, w, h);
            ASSERT_EQ(out.width, w);
            ASSERT_EQ(out.height, h);
            for (int i = 0; i < c.width; ++i) {
                const Rgb p = pixelAt(out.pixels, w, vertical ? 0 : i, vertical ? i : 0);
                // One step of tolerance leaves room for rounding. The channels carry equal input,
                // so they must agree with one another exactly, as the next two checks require.
                EXPECT_NEAR(p.r, c.expected[i], 1) << "index " << i;
                EXPECT_EQ(p.r, p.g);
                EXPECT_EQ(p.r, p.b);
            }
        }
    }
}

// The means are whole numbers, (240 + 0) / 2 = 120, (0 + 120) / 2 = 60 and (100 + 50) / 2 = 75, so
// the comparison can be exact. Both axes are halved at once, unlike in the row cases.
TEST(ImageDrawScaled, CheckerboardAveragesToTheMeanColour) {
    // 1-pixel checkerboard of two colours: every 2x2 block holds two of each.
    const Rgb a{240, 0, 100}, b{0, 120, 50};
    Image board{64, 48, std::vector<uint8_t>(64 * 48 * 4)};
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            const Rgb c = (x + y) % 2 ? a : b;
            uint8_t* p = &board.pixels[(static_cast<size_t>(y) * 64 + x) * 4];
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
        }
    }
    const Image half = scaleImage(board, 32, 24);
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 32; ++x) {
            ASSERT_EQ(pixelAt(half.pixels, 32, x, y), (Rgb{120, 60, 75})) << x << "," << y;
        }
    }
}

// Area averaging in doubles, straight from its definition: each destination pixel's footprint
// (at least one source pixel wide) weighted by how much of each source pixel it covers.
std::vector<std::pair<int, double>> referenceTaps(int dst, double origin, double length,
                                                  int sourceSize) {
    // Source pixels per target pixel: above 1 when shrinking, below 1 when enlarging. For 6 source
    // pixels drawn over a length of 4 it is 1.5, and target pixel 1 has its centre at 1.5 * 1.5 =
    // 2.25 in the source.
    const double scale = sourceSize / length;
    const double centre = (dst + 0.5 - origin) * scale;
    // The floor of one source pixel turns area averaging into linear interpolation when enlarging.
    // For 2 source pixels over a length of 4, target pixel 1 is centred at 0.75 and covers [0.25,
    // 1.25), which gives weights 0.75 and 0.25.
    const double half = std::max(scale, 1.0) / 2;
    // Footprints that stick out of the source are cut at its edges, so no tap points outside the
    // image.
    const double a = std::max(0.0, centre - half);
    const double b = std::min<double>(sourceSize, centre + half);
    std::vector<std::pair<int, double>> taps;
    double total = 0;
    for (int k = 0; k < sourceSize; ++k) {
        // The overlap of source pixel k, which spans [k, k + 1), with the footprint; zero or
        // negative means they do not meet. For the footprint [1.5, 3) pixel 1 gets 0.5 and pixel 2
        // gets 1, which become 1/3 and 2/3 below.
        const double cover = std::min<double>(k + 1, b) - std::max<double>(k, a);
        if (cover > 0) {
            taps.emplace_back(k, cover);
            total += cover;
        }
    }
    // Dividing by the total makes the weights sum to one even after a footprint was cut. Without
    // it, pixels at the edges of an enlarged picture would come out too dark.
    for (auto& tap : taps) tap.second /= total;
    return taps;
}

// The reference value of one destination pixel: the source pixels under its row and column
// taps, weighted.
std::array<double, 3> referencePixel(const Image& image,
                                     const std::vector<std::pair<int, double>>& rowTaps,
                                     const std::vector<std::pair<int, double>>& columnTaps) {
    // The area weight of a source pixel is the product of its row and column weights. Both lists
    // sum to one, so the products do too. The result stays unrounded, which is why callers compare
    // with a tolerance.
    std::array<double, 3> sum = {0, 0, 0};
    for (const auto& [sy, wy] : rowTaps) {
        for (const auto& [sx, wx] : columnTaps) {
            const Rgb s = pixelAt(image.pixels, image.width, sx, sy);
            sum[0] += wx * wy * s.r;
            sum[1] += wx * wy * s.g;
            sum[2] += wx * wy * s.b;
        }
    }
    return sum;
}

struct ResampleCase {
    int imageWidth, imageHeight;
    int canvasWidth, canvasHeight;
    // The target rectangle in canvas pixels; it may start at a fraction or reach outside the
    // canvas.
    double x, y, w, h;
};

const ResampleCase kResampleCases[] = {
    {96, 54, 64, 36, 0, 0, 64, 36},                // 3:2 down
    {50, 40, 30, 30, 2.3, 1.7, 23.4, 19.2},        // odd factors, fractional origin
    {25, 20, 24, 20, 0.4, 0.3, 24.0 - 0.6, 19.5},  // nearly 1:1
    {7, 5, 40, 30, -3.3, 2.2, 41.7, 26.1},         // up-scaling, clipped on the left
    {40, 6, 12, 20, 1, 1, 9.5, 17},                // down in x, up in y
    {300, 200, 20, 20, 0, 0, 17.2, 13.8},          // strong down-scaling
};

// Compares each painted pixel with the reference on random images, where a wrong weight or a
// shifted tap is unlikely to go unnoticed.
TEST(ImageDrawScaled, MatchesAreaAveragingReference) {
    for (const auto& c : kResampleCases) {
        SCOPED_TRACE(testing::Message() << c.imageWidth << "x" << c.imageHeight << " into " << c.w
                                        << "x" << c.h << " at " << c.x << "," << c.y);
        const Image image = randomImage(c.imageWidth, c.imageHeight, 17);
        auto canvas = Canvas::create(c.canvasWidth, c.canvasHeight);
        ASSERT_TRUE(canvas.has_value());
        drawScaled(*canvas, image, c.x, c.y, c.w, c.h);
        int painted = 0;
        for (int y = 0; y < c.canvasHeight; ++y) {
            // The same half-open centre rule as in the coverage cases; pixels outside the
            // rectangle have no reference value and are passed over.
            if (!(y + 0.5 >= c.y && y + 0.5 < c.y + c.h)) continue;
            const auto rowTaps = referenceTaps(y, c.y, c.h, c.imageHeight);
            for (int x = 0; x < c.canvasWidth; ++x) {
                if (!(x + 0.5 >= c.x && x + 0.5 < c.x + c.w)) continue;
                const auto columnTaps = referenceTaps(x, c.x, c.w, c.imageWidth);
                const auto sum = referencePixel(image, rowTaps, columnTaps);
                const Rgb got = pixelAt(canvas->pixels, c.canvasWidth, x, y);
                ASSERT_NEAR(got.r, sum[0], 1.0) << "pixel " << x << "," << y;
                ASSERT_NEAR(got.g, sum[1], 1.0) << "pixel " << x << "," << y;
                ASSERT_NEAR(got.b, sum[2], 1.0) << "pixel " << x << "," << y;
                ++painted;
            }
        }
        // Keeps a case from passing without a single comparison, for example if its rectangle
        // missed the canvas.
        EXPECT_GT(painted, 0);
    }
}

// A whole display's picture is large enough to be scaled in two halves at once: every row,
// the ones at the seam included, must be what the definition gives (checked on a sample of
// rows, all of their columns).
TEST(ImageDrawScaled, ADisplaySizedPictureMatchesTheReferenceAcrossTheSeam) {
    constexpr int kWidth = 1920, kHeight = 1080, kOutWidth = 1280, kOutHeight = 720;
    const Image image = randomImage(kWidth, kHeight, 31);
    auto canvas = Canvas::create(kOutWidth, kOutHeight);
    ASSERT_TRUE(canvas.has_value());
    drawScaled(*canvas, image, 0, 0, kOutWidth, kOutHeight);

    // The column taps are the same for every row, and working them out scans the full source
    // width, so they are computed once per column here and reused.
    std::vector<std::vector<std::pair<int, double>>> columnTaps;
    for (int x = 0; x < kOutWidth; ++x) {
        columnTaps.push_back(referenceTaps(x, 0, kOutWidth, kWidth));
    }
    // Takes both outer edges and the rows around the middle, 359 to 361. At 1.5 source rows per
    // output row, row 359 draws on source rows 538 and 539 and row 360 on rows 540 and 541, so a
    // wrong start for the second half would show here.
    std::vector<int> sampleRows = {0,
                                   1,
                                   kOutHeight / 2 - 1,
                                   kOutHeight / 2,
                                   kOutHeight / 2 + 1,
                                   kOutHeight - 2,
                                   kOutHeight - 1};
    // Adds rows 7, 68, 129 and so on up to 678, twelve in all, so both halves are also sampled
    // away from the edges and the seam.
    for (int y = 7; y < kOutHeight; y += 61) sampleRows.push_back(y);
    for (int y : sampleRows) {
        const auto rowTaps = referenceTaps(y, 0, kOutHeight, kHeight);
        for (int x = 0; x < kOutWidth; ++x) {
            const auto sum = referencePixel(image, rowTaps, columnTaps[x]);
            const Rgb got = pixelAt(canvas->pixels, kOutWidth, x, y);
            ASSERT_NEAR(got.r, sum[0], 1.0) << "pixel " << x << "," << y;
            ASSERT_NEAR(got.g, sum[1], 1.0) << "pixel " << x << "," << y;
            ASSERT_NEAR(got.b, sum[2], 1.0) << "pixel " << x << "," << y;
        }
    }
}

// Capture backends hand over rows as the server lays them out, with padding between them, and
// may draw into a part of a larger buffer: the rows must be found by their stride, and the
// padding neither read into the picture nor written.
TEST(ImageDrawScaled, PaddedRowsGiveTheSamePicture) {
    constexpr uint8_t kPad = 0xAB;
    // The two paddings differ, so using one buffer's stride for the other cannot go unnoticed.
    constexpr size_t kSourcePad = 12, kTargetPad = 20;
    for (const auto& c : kResampleCases) {
        SCOPED_TRACE(testing::Message() << c.imageWidth << "x" << c.imageHeight << " into " << c.w
                                        << "x" << c.h << " at " << c.x << "," << c.y);
        const Image image = randomImage(c.imageWidth, c.imageHeight, 23);
        auto packed = Canvas::create(c.canvasWidth, c.canvasHeight);
        ASSERT_TRUE(packed.has_value());
        // The tightly packed result is the yardstick; the padded draw below uses the same pixels
        // and the same rectangle.
        drawScaled(*packed, image, c.x, c.y, c.w, c.h);

        const size_t sourceRow = static_cast<size_t>(c.imageWidth) * 4;
        const size_t sourceStride = sourceRow + kSourcePad;
        // Everything starts as the padding value and the picture rows are copied over it, so a
        // read past the end of a row would mix 0xAB into the result.
        std::vector<uint8_t> source(sourceStride * c.imageHeight, kPad);
        for (int y = 0; y < c.imageHeight; ++y) {
            std::copy_n(image.pixels.begin() + static_cast<std::ptrdiff_t>(y * sourceRow),
                        sourceRow, source.begin() + static_cast<std::ptrdiff_t>(y * sourceStride));
        }
        const size_t targetRow = static_cast<size_t>(c.canvasWidth) * 4;
        const size_t targetStride = targetRow + kTargetPad;
        // The picture area starts at zero and only the tail of each row gets the marker value, so
        // a write into the padding can be told from an untouched byte.
        std::vector<uint8_t> target(targetStride * c.canvasHeight, 0);
        for (int y = 0; y < c.canvasHeight; ++y) {
            std::fill_n(target.begin() + static_cast<std::ptrdiff_t>(y * targetStride + targetRow),
                        kTargetPad, kPad);
        }
        platform::drawScaled({target.data(), c.canvasWidth, c.canvasHeight, targetStride},
                             {source.data(), c.imageWidth, c.imageHeight, sourceStride}, c.x, c.y,
                             c.w, c.h);
        for (int y = 0; y < c.canvasHeight; ++y) {
            const auto row = target.begin() + static_cast<std::ptrdiff_t>(y * targetStride);
            // Compares all four bytes of each pixel, including those the rectangle does not cover,
            // which is stricter than pixelAt.
            ASSERT_TRUE(
                std::equal(row, row + static_cast<std::ptrdiff_t>(targetRow),
                           packed->pixels.begin() + static_cast<std::ptrdiff_t>(y * targetRow)))
                << "row " << y;
            ASSERT_TRUE(std::all_of(row + static_cast<std::ptrdiff_t>(targetRow),
                                    row + static_cast<std::ptrdiff_t>(targetStride),
                                    [](uint8_t b) { return b == kPad; }))
                << "padding of row " << y;
        }
    }
}

TEST(ImageScale, ReturnsRequestedSizeOrEmpty) {
    const Image image = randomImage(33, 21, 5);
    const Image out = scaleImage(image, 20, 11);
    EXPECT_EQ(out.width, 20);
    EXPECT_EQ(out.height, 11);
    EXPECT_EQ(out.pixels.size(), 20u * 11u * 4u);
    auto canvas = Canvas::create(20, 11);
    ASSERT_TRUE(canvas.has_value());
    // Scaling to a size must equal drawing over the full area of a canvas of that size, so the two
    // entry points cannot drift apart.
    drawScaled(*canvas, image, 0, 0, 20, 11);
    for (int y = 0; y < 11; ++y) {
        for (int x = 0; x < 20; ++x) {
            ASSERT_EQ(pixelAt(out.pixels, 20, x, y), pixelAt(canvas->pixels, 20, x, y));
        }
    }
    // A zero or negative size is answered with an empty picture, which callers can recognise by
    // its empty pixel vector.
    EXPECT_TRUE(scaleImage(image, 0, 5).pixels.empty());
    EXPECT_TRUE(scaleImage(image, 5, -1).pixels.empty());
}

// ---- PNG ----------------------------------------------------------------------------------

#ifdef HELPER_PNG_ISAL
constexpr PngDeflater kDeflaters[] = {PngDeflater::isal, PngDeflater::zlib};
#else
// Without HELPER_PNG_ISAL the round trip runs each level on zlib alone; with it, each level runs
// on both deflaters.
constexpr PngDeflater kDeflaters[] = {PngDeflater::zlib};
#endif

// Checks the file in three layers: the chunk structure with its CRCs, the joined zlib stream, and
// finally the decoded pixels. A failure in an early layer points closer to its cause than a wrong
// pixel would.
TEST(ImagePng, RoundTripKeepsEveryPixel) {
    // 1024 x 768 spans several compressor calls and, with its noise, more than one IDAT chunk.
    const struct { int width, height; } sizes[] = {{1, 1}, {37, 23}, {640, 360}, {1024, 768}};
    // Every level of every deflater in this build.
    std::vector<PngOptions> optionSets;
    for (const PngDeflater deflater : kDeflaters) {
        for (int level = 0; level <= kMaxPngLevel; ++level) optionSets.push_back({level, deflater});
    }
    for (const auto& size : sizes) {
        // Noise in the top half, flat bands below: both kinds of rows a desktop has.
        Image image = randomImage(size.width, size.height, 99);
        // The 1 x 1 image has height / 2 = 0, so its only row is a flat one and it contains no
        // noise.
        for (int y = size.height / 2; y < size.height; ++y) {
            for (int x = 0; x < size.width; ++x) {
                uint8_t* p = &image.pixels[(static_cast<size_t>(y) * size.width + x) * 4];
                // The integer division comes first, giving bands 8 pixels wide: x = 20 gives 20 /
                // 8 * 16 = 32. The value wraps to 0 at x = 128, so the pattern repeats along wide
                // rows.
                p[0] = static_cast<uint8_t>(x / 8 * 16);
                p[1] = static_cast<uint8_t>(y);
                p[2] = 77;
            }
        }
        Canvas canvas{image.width, image.height, image.pixels};
        for (const auto& options : optionSets) {
            SCOPED_TRACE(testing::Message()
                         << size.width << "x" << size.height << " level " << options.level
                         << " deflater " << static_cast<int>(options.deflater));
            const auto png = encodePng(canvas, options);
            ASSERT_TRUE(png.has_value());
            // Signature, then IHDR: bit depth 8, colour type 2 (RGB, no alpha); IEND last.
            ASSERT_GT(png->size(), 33u);
            // Offsets from here on: 8 signature bytes, 4 length bytes, then the type at 12 and the
            // IHDR data at 16. Width and height take 8 bytes, which puts the bit depth at 24 and
            // the colour type at 25. The closing IEND has no data, so its type stands 8 bytes
            // before the end, ahead of its CRC.
            EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
            EXPECT_EQ(png->substr(12, 4), "IHDR");
            EXPECT_EQ(static_cast<int>((*png)[24]), 8);
            EXPECT_EQ(static_cast<int>((*png)[25]), 2);
            EXPECT_EQ(png->substr(png->size() - 8, 4), "IEND");
            // Chunks follow one another exactly, each with its CRC: IHDR, IDAT..., IEND.
            std::string order, stream;
            size_t idats = 0;
            // Starts after the signature. A chunk has 12 bytes besides its data: length, type and
            // CRC of 4 bytes each. The bound guarantees that the length field can be read.
            for (size_t at = 8; at + 12 <= png->size();) {
                const auto* p = reinterpret_cast<const unsigned char*>(png->data() + at);
                // PNG integers are big-endian. Each byte is widened to uint32_t before the shift,
                // because shifting a promoted int by 24 could reach its sign bit.
                const uint32_t length = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 |
                                        uint32_t{p[2]} << 8 | uint32_t{p[3]};
                // Must come before the CRC is read, since a wrong length would send the reads
                // below past the end of the file.
                ASSERT_LE(at + 12 + length, png->size());
                const uint32_t crc = uint32_t{p[8 + length]} << 24 | uint32_t{p[9 + length]} << 16 |
                                     uint32_t{p[10 + length]} << 8 | uint32_t{p[11 + length]};
                // The CRC covers the type and the data but not the length field, hence the start
                // at p + 4 and the size 4 + length.
                EXPECT_EQ(crc, crc32(0, p + 4, 4 + length));
                const std::string type = png->substr(at + 4, 4);
                order += type + " ";
                if (type == "IDAT") {
                    ++idats;
                    // One zlib stream may be split over several IDAT chunks at arbitrary places,
                    // so the parts are joined before inflating.
                    stream.append(png->substr(at + 8, length));
                }
                at += 12 + length;
            }
            std::string expected = "IHDR ";
            for (size_t i = 0; i < idats; ++i) expected += "IDAT ";
            EXPECT_EQ(order, expected + "IEND ");
            EXPECT_GE(idats, size.width == 1024 ? 2u : 1u);
            // The IDAT data is one whole zlib stream: zlib inflates it to exactly the filtered
            // rows and accepts its checksum (large pictures are compressed in parts).
            const size_t rowsBytes = static_cast<size_t>(size.height) * (1 + size.width * 3);
            // Each row is one filter byte followed by three bytes per pixel, so 37 x 23 gives 23 *
            // (1 + 111) = 2576 bytes. The spare byte gives a stream that is one byte too long room
            // to show itself in the inflated size.
            std::vector<Bytef> rows(rowsBytes + 1);
            // Goes in as the room available and comes back as the number of bytes written.
            uLongf inflated = static_cast<uLongf>(rows.size());
            EXPECT_EQ(uncompress(rows.data(), &inflated,
                                 reinterpret_cast<const Bytef*>(stream.data()), stream.size()),
                      Z_OK);
            EXPECT_EQ(inflated, rowsBytes);

            const auto decoded = decodePng(*png);
            ASSERT_TRUE(decoded.has_value());
            ASSERT_EQ(decoded->width, size.width);
            ASSERT_EQ(decoded->height, size.height);
            // The decoder returns four bytes per pixel although the file stores three, so the
            // sizes match, but the fourth byte is not the source's and the loop below compares
            // colours only.
            ASSERT_EQ(decoded->pixels.size(), image.pixels.size());
            for (int y = 0; y < size.height; ++y) {
                for (int x = 0; x < size.width; ++x) {
                    ASSERT_EQ(pixelAt(decoded->pixels, size.width, x, y),
                              pixelAt(image.pixels, size.width, x, y))
                        << "pixel " << x << "," << y;
                }
            }
        }
    }
}

#ifdef HELPER_PNG_ISAL
// A build on zlib alone (macOS) writes other bytes than one with ISA-L, but the same picture.
TEST(ImagePng, BothDeflatersGiveTheSamePixels) {
    // The encoded bytes are not compared, only the decoded pictures. The second size has very
    // short rows, 1 + 3 * 3 = 10 bytes each.
    for (const auto& [width, height] : {std::pair{1280, 720}, std::pair{3, 300}}) {
        Image noise = randomImage(width, height, 17);
        // The decoder gives opaque pixels.
        for (size_t i = 3; i < noise.pixels.size(); i += 4) noise.pixels[i] = 255;
        const Canvas canvas{noise.width, noise.height, noise.pixels};
        const auto isal = encodePng(canvas, {1, PngDeflater::isal});
        const auto zlib = encodePng(canvas, {1, PngDeflater::zlib});
        ASSERT_TRUE(isal && zlib);
        const auto fromIsal = decodePng(*isal);
        const auto fromZlib = decodePng(*zlib);
        ASSERT_TRUE(fromIsal && fromZlib);
        EXPECT_EQ(fromIsal->width, fromZlib->width);
        EXPECT_EQ(fromIsal->height, fromZlib->height);
        EXPECT_TRUE(fromIsal->pixels == fromZlib->pixels) << width << "x" << height;
        // Together with the check before it, this ties both results to the source. It compares
        // whole buffers, so it depends on the fourth bytes having been set to 255.
        EXPECT_TRUE(fromZlib->pixels == noise.pixels) << width << "x" << height;
    }
}
#endif

// Each encoder case breaks one thing: no picture, a level below or above the range, a buffer one
// byte short. The 16 bytes are the right size for 2 x 2 pixels, so there the level alone is the
// reason for refusal.
TEST(ImagePng, RejectsMalformedInput) {
    EXPECT_FALSE(encodePng(Canvas{}).has_value());
    EXPECT_FALSE(encodePng(Canvas{2, 2, std::vector<uint8_t>(16)}, {-1}).has_value());
    EXPECT_FALSE(encodePng(Canvas{2, 2, std::vector<uint8_t>(16)}, {4}).has_value());
    EXPECT_FALSE(encodePng(Canvas{4, 4, std::vector<uint8_t>(4 * 4 * 4 - 1)}).has_value());

    EXPECT_FALSE(decodePng("").has_value());
    EXPECT_FALSE(decodePng("not a png at all").has_value());
    const Image noise = randomImage(64, 64, 3);
    const auto png = encodePng(Canvas{noise.width, noise.height, noise.pixels});
    ASSERT_TRUE(png.has_value());
    // Half a file still has a valid signature and header, so the decoder must notice the missing
    // data and not hand back a partial picture.
    EXPECT_FALSE(decodePng(std::string_view(*png).substr(0, png->size() / 2)).has_value());
    std::string corrupt = *png;
    corrupt[corrupt.size() / 2] ^= 0x55;  // inside the image data: its checksum fails
    EXPECT_FALSE(decodePng(corrupt).has_value());
}

// ---- Base64 -------------------------------------------------------------------------------

TEST(ImageBase64, EncodesKnownVectors) {
    using namespace std::string_view_literals;
    // The first cases cover each remainder of the length divided by three, and so each amount of
    // padding. The last two reach both ends of the alphabet: FF FE FD splits into the values 63,
    // 63, 59, 61, and 00 10 83 into 0, 1, 2, 3. The sv suffix keeps the leading zero byte, at
    // which a plain C string would end.
    const struct {
        std::string_view in;
        std::string_view out;
    } vectors[] = {
        {""sv, ""sv},
        {"f"sv, "Zg=="sv},
        {"fo"sv, "Zm8="sv},
        {"foo"sv, "Zm9v"sv},
        {"foob"sv, "Zm9vYg=="sv},
        {"fooba"sv, "Zm9vYmE="sv},
        {"foobar"sv, "Zm9vYmFy"sv},
        {"\xff\xfe\xfd"sv, "//79"sv},
        {"\x00\x10\x83"sv, "ABCD"sv},
    };
    for (const auto& v : vectors) {
        EXPECT_EQ(base64(v.in), v.out);
        // Existing text shows that appendBase64 adds to the string and does not replace it, and
        // that the prefix length does not shift the grouping.
        std::string appended = "prefix:";
        appendBase64(appended, v.in);
        EXPECT_EQ(appended, "prefix:" + std::string(v.out));
    }
}

// Decodes strict base64; nullopt on any character or padding out of place.
std::optional<std::string> referenceDecode(std::string_view text) {
    static const std::string kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Padded base64 comes in groups of four characters. Empty text passes and decodes to an empty
    // string.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < text.size(); i += 4) {
        uint32_t group = 0;
        int pads = 0;
        for (size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            // Padding is accepted only as the third or fourth character of the last group;
            // elsewhere '=' is looked up in the alphabet, not found, and refused.
            if (c == '=' && i + 4 == text.size() && j >= 2) {
                ++pads;
                group <<= 6;
                continue;
            }
            const size_t value = kAlphabet.find(c);
            // The test on pads refuses a letter that follows padding, as in "Zg=A".
            if (value == std::string::npos || pads > 0) return std::nullopt;
            group = group << 6 | static_cast<uint32_t>(value);
        }
        // Four values of 6 bits make 24 bits, or three bytes, and each pad drops one from the end.
        // For "Zg==" the values 25 and 32 give 25 << 18 | 32 << 12 = 6684672, whose top byte is
        // 102, the letter f.
        out.push_back(static_cast<char>(group >> 16));
        if (pads < 2) out.push_back(static_cast<char>(group >> 8 & 0xff));
        if (pads < 1) out.push_back(static_cast<char>(group & 0xff));
    }
    return out;
}

// The sizes leave every remainder by three, both for tiny inputs and around one mebibyte, so the
// padded tail is also tested after a long run of full groups.
TEST(ImageBase64, RandomBuffersDecodeBack) {
    std::mt19937 rng(2024);
    for (size_t size : {size_t{1}, size_t{2}, size_t{3}, size_t{1000}, size_t{1} << 20,
                        (size_t{1} << 20) + 1, (size_t{1} << 20) + 2}) {
        std::string bytes(size, '\0');
        for (auto& b : bytes) b = static_cast<char>(rng());
        const std::string text = base64(bytes);
        // Every started group of three bytes yields four characters: 1 byte gives 4, and 1000
        // bytes give 1002 / 3 * 4 = 1336.
        ASSERT_EQ(text.size(), (size + 2) / 3 * 4) << size;
        const auto decoded = referenceDecode(text);
        ASSERT_TRUE(decoded.has_value()) << size;
        // Comparing inside ASSERT_TRUE keeps a failure from printing two strings of up to a
        // mebibyte of random bytes.
        ASSERT_TRUE(*decoded == bytes) << size;
    }
}

}  // namespace
}  // namespace ch::observe
