/*
 * Checks the drawing helpers against hand-counted pixels: straight colours turned into
 * premultiplied RGBA, rectangle fills clipped to the image, and marching-ants borders drawn just
 * outside a rectangle with a dash phase and an optional clip. It also covers rounded-rectangle
 * fills and one-pixel strokes, lattice-exact circles, centring a square and premultiplied
 * blending. Each test draws into a new RgbaImage and relies on a new image having zero alpha
 * everywhere, because isSet counts any non-zero alpha as drawn. floodUnset splits the unset pixels
 * into connected regions, so the stroke test can prove a ring is closed.
 */
#include "core/draw.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mivra {
namespace MIVRA_UNITY_ID {

// Premultiplied: no colour channel exceeds the alpha of 200.
constexpr RGBA kRed{200, 0, 0, 200};
constexpr RGBA kWhite{255, 255, 255, 255};
constexpr RGBA kBlack{0, 0, 0, 255};

// Reads the four bytes at (x, y) in r, g, b, a order. It checks no bounds, so callers keep x and y
// inside the image.
RGBA pixel(const RgbaImage& img, int x, int y) {
    const uint8_t* p = img.at(x, y);
    return {p[0], p[1], p[2], p[3]};
}

// Any non-zero alpha counts, so a faintly covered edge pixel is as set as a fully covered one.
bool isSet(const RgbaImage& img, int x, int y) { return pixel(img, x, y).a != 0; }

// Comparing these strings makes a mismatch print each channel as a decimal number.
std::string str(RGBA c) {
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," + std::to_string(c.a);
}

TEST(ColourTest, PremultipliesStraightColoursAndKeepsPremultipliedOnes) {
    // An RGBA passes through unchanged, while an NRGBA has each colour scaled by alpha/255:
    // 255·128/255 = 128, and alpha 0 zeroes every channel.
    EXPECT_EQ(toRGBA(RGBA{26, 26, 32, 238}), (RGBA{26, 26, 32, 238}));
    EXPECT_EQ(toRGBA(NRGBA{255, 0, 0, 128}), (RGBA{128, 0, 0, 128}));
    EXPECT_EQ(toRGBA(NRGBA{200, 100, 50, 255}), (RGBA{200, 100, 50, 255}));
    EXPECT_EQ(toRGBA(NRGBA{255, 255, 255, 0}), (RGBA{0, 0, 0, 0}));
}

TEST(FillRectTest, WritesOnlyInsideTheImage) {
    RgbaImage img(10, 10);
    // Rectangles are half-open from min to max: x runs −5..2 and y 7..19, which clips to x 0..2
    // and y 7..9.
    fillRect(img, {{-5, 7}, {3, 20}}, kRed);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 10; ++x) EXPECT_EQ(isSet(img, x, y), x < 3 && y >= 7) << x << "," << y;
    }
    RgbaImage untouched(10, 10);
    fillRect(untouched, {{8, 8}, {2, 2}}, kRed);  // not canonical: no pixels
    EXPECT_EQ(untouched.pixels, RgbaImage(10, 10).pixels);
}

TEST(MarchingAntsTest, ThinRingAroundTheRectangle) {
    RgbaImage img(40, 30);
    // With thickness 1 the ring is the one-pixel frame at x 9 and 20 and at y 9 and 15, since the
    // rectangle itself covers x 10..19 and y 10..14.
    const Rect r{{10, 10}, {20, 15}};
    drawMarchingAnts(img, r, 1, 0);
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            const bool ring = x >= 9 && x <= 20 && y >= 9 && y <= 15 && !r.contains({x, y});
            EXPECT_EQ(isSet(img, x, y), ring) << x << "," << y;
        }
    }
    // At phase 0 a top-row pixel is white when x/6 is even: x 12..17 gives 2 and is white, while x
    // 9..11 gives 1 and x 18..20 gives 3, both black.
    for (int x = 9; x <= 20; ++x) {
        const bool white = x >= 12 && x <= 17;
        EXPECT_EQ(pixel(img, x, 9), white ? kWhite : kBlack) << "top row x=" << x;
    }
}

TEST(MarchingAntsTest, ThickBandsLieJustOutside) {
    RgbaImage img(40, 30);
    const Rect r{{10, 10}, {20, 15}};
    drawMarchingAnts(img, r, 3, 0);
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            // Thickness 3 widens the band outward only, to x 7..22 and y 7..17 minus the
            // rectangle.
            const bool band = x >= 7 && x < 23 && y >= 7 && y < 18 && !r.contains({x, y});
            EXPECT_EQ(isSet(img, x, y), band) << x << "," << y;
        }
    }
}

// A dash index counts along x on the horizontal sides and along y on the
// vertical ones; raising the phase moves every dash toward smaller indices.
TEST(MarchingAntsTest, ColoursToggleEverySixPhaseSteps) {
    const Rect r{{10, 10}, {30, 30}};
    // One pixel in each side's band; bottom and right sit at y 30 and x 30, the rectangle's
    // exclusive max.
    const struct {
        const char* side;
        Point p;
    } probes[] = {{"top", {12, 9}}, {"bottom", {25, 30}}, {"left", {9, 20}}, {"right", {30, 13}}};
    for (const auto& probe : probes) {
        std::string seen;
        for (int phase = 0; phase < 24; ++phase) {
            // A new image for each phase, so the probe shows only that phase's colour.
            RgbaImage img(40, 40);
            drawMarchingAnts(img, r, 1, phase);
            seen += pixel(img, probe.p.x, probe.p.y) == kWhite ? 'W' : 'B';
        }
        const int i = (std::string(probe.side) == "left" || std::string(probe.side) == "right") ? probe.p.y : probe.p.x;
        std::string expected;
        // Dashes are six long with a period of twelve: for i = 12, phases 0..5 give (12..17)/6 =
        // 2, white, and phases 6..11 give 3, black.
        for (int phase = 0; phase < 24; ++phase) expected += ((i + phase) / 6) % 2 == 0 ? 'W' : 'B';
        EXPECT_EQ(seen, expected) << probe.side;
        EXPECT_NE(seen.find("WWWWWWBBBBBB"), std::string::npos) << probe.side;
    }
}

TEST(MarchingAntsTest, ClipLimitsTheWrittenPixels) {
    RgbaImage whole(40, 30), clipped(40, 30);
    // The clip keeps x 0..11. Inside it the clipped drawing must match the unclipped one byte for
    // byte, and outside it nothing is written.
    const Rect r{{5, 5}, {35, 25}}, clip{{0, 0}, {12, 30}};
    drawMarchingAnts(whole, r, 3, 4);
    drawMarchingAnts(clipped, r, 3, 4, clip);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            const RGBA expected = clip.contains({x, y}) ? pixel(whole, x, y) : RGBA{};
            ASSERT_EQ(pixel(clipped, x, y), expected) << x << "," << y;
        }
    }
}

TEST(MarchingAntsTest, BandsBeyondTheImageAreIgnored) {
    RgbaImage img(20, 20);
    // The band around a rectangle covering the whole image lies wholly outside the image, so
    // nothing is drawn.
    drawMarchingAnts(img, {{0, 0}, {20, 20}}, 3, 0);
    EXPECT_EQ(img.pixels, RgbaImage(20, 20).pixels);
    // Here the band reaches x and y up to 3. The pixel (0, 0) lies inside the rectangle, which
    // ends at 1 exclusive, so it stays unset.
    drawMarchingAnts(img, {{-100, -100}, {1, 1}}, 3, 0);
    EXPECT_TRUE(isSet(img, 1, 0) && isSet(img, 3, 3));
    EXPECT_FALSE(isSet(img, 4, 4) || isSet(img, 0, 0));
}

TEST(RoundRectTest, RadiusZeroFillsTheWholeRectangle) {
    RgbaImage img(12, 12);
    // Radius 0 gives exactly the half-open fill: x 2..9, y 3..8.
    fillRoundRect(img, {{2, 3}, {10, 9}}, 0, kRed);
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 12; ++x) EXPECT_EQ(isSet(img, x, y), x >= 2 && x < 10 && y >= 3 && y < 9);
    }
}

TEST(RoundRectTest, CornersAreCutByTheRadius) {
    RgbaImage img(100, 50);
    // Radius 10 on the whole 100 × 50 image: (10, 0) and (0, 10) meet the straight edges, (3, 3)
    // lies inside the corner arc and (2, 2) outside it. x 99 and y 49 mirror x 0 and y 0, because
    // the rectangle ends at 100 and 50 exclusive.
    fillRoundRect(img, {{0, 0}, {100, 50}}, 10, kRed);
    const struct {
        Point p;
        bool set;
    } cases[] = {{{0, 0}, false},   {{10, 0}, true},  {{0, 10}, true},  {{3, 3}, true},
                 {{2, 2}, false},   {{99, 0}, false}, {{89, 0}, true},  {{0, 49}, false},
                 {{99, 49}, false}, {{89, 49}, true}, {{50, 25}, true}, {{99, 25}, true}};
    for (const auto& c : cases) EXPECT_EQ(isSet(img, c.p.x, c.p.y), c.set) << c.p.x << "," << c.p.y;
    // A fully covered interior pixel gets the colour exactly, not a blend.
    EXPECT_EQ(pixel(img, 50, 25), kRed);
}

// Reaches every unset pixel from `from` through edge neighbours.
std::vector<bool> floodUnset(const RgbaImage& img, Point from) {
    // Uses an explicit stack and drops out-of-image points before indexing. Set pixels act as
    // walls, and the result is a width × height mask indexed y·width + x.
    std::vector<bool> seen(static_cast<size_t>(img.width) * img.height, false);
    std::vector<Point> todo{from};
    while (!todo.empty()) {
        const Point p = todo.back();
        todo.pop_back();
        if (p.x < 0 || p.y < 0 || p.x >= img.width || p.y >= img.height) continue;
        const size_t i = static_cast<size_t>(p.y) * img.width + p.x;
        if (seen[i] || isSet(img, p.x, p.y)) continue;
        seen[i] = true;
        todo.insert(todo.end(), {{p.x + 1, p.y}, {p.x - 1, p.y}, {p.x, p.y + 1}, {p.x, p.y - 1}});
    }
    return seen;
}

TEST(RoundRectTest, StrokeIsAClosedOnePixelRing) {
    for (int radius : {8, 1, 0}) {
        SCOPED_TRACE("radius " + std::to_string(radius));
        RgbaImage img(40, 40);
        const Rect r{{7, 7}, {33, 33}};  // 26 × 26
        strokeRoundRect(img, r, radius, kRed);
        // The inside is not reachable from the outside, and nothing inside is set.
        const std::vector<bool> outside = floodUnset(img, {0, 0});
        const std::vector<bool> inside = floodUnset(img, {20, 20});
        int insideCount = 0;
        for (size_t i = 0; i < inside.size(); ++i) {
            // A pixel reached both from the corner and from the centre would mean a gap in the
            // ring.
            ASSERT_FALSE(inside[i] && outside[i]);
            insideCount += inside[i];
        }
        // More than 400 pixels must be reachable from the centre, so the inside is not filled.
        EXPECT_GT(insideCount, 20 * 20);
        // One pixel thick: every set pixel touches both regions (diagonals included).
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < 40; ++x) {
                if (!isSet(img, x, y)) continue;
                // Stroke pixels stay inside the rectangle. This also keeps the neighbour indexes
                // below inside the 40 × 40 image, since x runs 7..32 and so x + dx runs 6..33.
                ASSERT_TRUE(r.contains({x, y}));
                bool nearIn = false, nearOut = false;
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const size_t i = static_cast<size_t>(y + dy) * 40 + (x + dx);
                        nearIn = nearIn || inside[i];
                        nearOut = nearOut || outside[i];
                    }
                }
                EXPECT_TRUE(nearIn && nearOut) << x << "," << y;
            }
        }
    }
}

TEST(CircleTest, RadiusFiveIncludesTheAxisEndAndNotTheDiagonal) {
    RgbaImage img(30, 30);
    // Centre (15, 15), radius 5: a pixel is set when dx² + dy² ≤ 25, so (20, 15) at 25 is in and
    // (21, 15) at 36 is out.
    fillCircle(img, 15, 15, 5, kRed);
    EXPECT_TRUE(isSet(img, 20, 15));
    EXPECT_TRUE(isSet(img, 10, 15));
    EXPECT_TRUE(isSet(img, 15, 10));
    EXPECT_TRUE(isSet(img, 18, 19));   // 9 + 16 = 25
    EXPECT_FALSE(isSet(img, 19, 19));  // 32 > 25
    EXPECT_FALSE(isSet(img, 21, 15));
    int count = 0;
    // Alpha is every fourth byte, starting at index 3.
    for (size_t i = 3; i < img.pixels.size(); i += 4) count += img.pixels[i] != 0;
    EXPECT_EQ(count, 81);  // lattice points with x² + y² ≤ 25
}

TEST(CenterSquareTest, CentresBySizeWithTruncation) {
    // The offset is (extent − size)/2, truncated: (26 − 12)/2 = 7 gives 42 + 7 = 49, (5 − 3)/2 =
    // 1, and (6 − 2)/2 = 2 on negative coordinates gives −10 + 2 = −8.
    EXPECT_EQ(centerSquare({{42, 12}, {68, 38}}, 12), (Rect{{49, 19}, {61, 31}}));
    EXPECT_EQ(centerSquare({{0, 0}, {5, 5}}, 3), (Rect{{1, 1}, {4, 4}}));
    EXPECT_EQ(centerSquare({{-10, -10}, {-4, -4}}, 2), (Rect{{-8, -8}, {-6, -6}}));
}

TEST(BlendTest, CompositesPremultipliedSourceOver) {
    // The colour is scaled by coverage and dst by what remains of the alpha, rounded to nearest:
    // in the first case 200·135/255 ≈ 105.9 becomes 106, and coverage 0 leaves dst as it was.
    const struct {
        RGBA dst, colour;
        unsigned coverage;
        RGBA expected;
    } cases[] = {
        {{255, 200, 128, 255}, {0, 0, 0, 120}, 255, {135, 106, 68, 255}},
        {{0, 0, 0, 0}, {0, 0, 0, 120}, 255, {0, 0, 0, 120}},
        {{10, 20, 30, 40}, {255, 255, 255, 255}, 0, {10, 20, 30, 40}},
        {{0, 0, 0, 255}, {255, 255, 255, 255}, 128, {128, 128, 128, 255}},
        {{0, 0, 0, 0}, {200, 0, 0, 200}, 255, {200, 0, 0, 200}},
    };
    for (const auto& c : cases) {
        // blendCoverage works on the four raw bytes of a pixel, so dst is copied into a plain
        // array.
        uint8_t p[4] = {c.dst.r, c.dst.g, c.dst.b, c.dst.a};
        blendCoverage(p, c.colour, c.coverage);
        EXPECT_EQ(str({p[0], p[1], p[2], p[3]}), str(c.expected));
    }
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
