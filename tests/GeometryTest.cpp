// The instrument's outline and regions, the window mask built from them, and the hit test.
#include "Kavoni.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace KavoniWindow;

namespace {

// Each case asks one of four queries at a point in the outline's own units and compares the answer
// as an int, so booleans and PresetButton values share one table. The body disc is centred at
// (623, 690) with radius 517, so 623 + 517 = 1207 is its lowest inside row and 623 − 517 = 106 its
// leftmost inside column, which the pairs 1207/1208 and 106/105 pin down.
TEST(Outline, Regions) {
    enum Query { Contains, Preset, Readout, Draggable };
    struct Case {
        Query query;
        double x, y;
        int expected; // bool, or the PresetButton's value
    } cases[] = {
        {Contains, 623, 690, 1},
        {Contains, 623, 1207, 1},
        {Contains, 623, 1208, 0},
        {Contains, 500, 87, 0},
        {Contains, 470, 87, 1},
        {Contains, 630, 87, 1},
        {Contains, 5, 5, 0},
        {Contains, 280, 220, 1},
        {Contains, 985, 194, 1},
        {Contains, 1262, 1235, 0},
        {Contains, 106, 690, 1},
        {Contains, 105, 690, 0},
        {Preset, 266, 194, (int)PresetButton::Lower},
        {Preset, 630, 110, (int)PresetButton::Reference},
        {Preset, 985, 194, (int)PresetButton::Higher},
        {Preset, 623, 690, (int)PresetButton::None},
        {Preset, 5, 5, (int)PresetButton::None},
        {Readout, 623, 620, 1},
        {Readout, 623, 700, 0},
        {Readout, 361, 620, 0},
        {Readout, 363, 620, 1},
        {Readout, 623, 559, 0},
        {Draggable, 623, 200, 1},
        {Draggable, 623, 690, 0},
        {Draggable, 623, 1200, 1},
        {Draggable, 266, 194, 0},
        {Draggable, 5, 5, 0},
        {Draggable, 470, 87, 1},
        {Draggable, 623, 1140, 0},
    };
    for (const Case& c : cases) {
        // Any query other than the first three falls through to draggable.
        int got = c.query == Contains  ? contains(c.x, c.y)
                  : c.query == Preset  ? (int)presetButton(c.x, c.y)
                  : c.query == Readout ? readoutContains(c.x, c.y)
                                       : draggable(c.x, c.y);
        // The query prints as its enum number, 0 for Contains up to 3 for Draggable.
        EXPECT_EQ(got, c.expected) << "query " << c.query << " at (" << c.x << ", " << c.y << ")";
    }
}

// Winding-number test, written independently of the program's crossing test.
template <size_t N> bool insideByWinding(double x, double y, const Point (&p)[N]) {
    // Upward edges passing right of the point add one and downward edges subtract one; the
    // half-open test on a.y and b.y makes a vertex lying on the point's row count once, not twice.
    int winding = 0;
    for (size_t i = 0; i < N; ++i) {
        const Point& a = p[i];
        const Point& b = p[(i + 1) % N];
        // Positive when (x, y) lies to the left of the directed edge from a to b.
        double cross = (b.x - a.x) * (y - a.y) - (x - a.x) * (b.y - a.y);
        if (a.y <= y && b.y > y && cross > 0) ++winding;
        if (a.y > y && b.y <= y && cross < 0) --winding;
    }
    return winding != 0;
}

// The mask is 768×752 pixels for an outline of 1268×1241 units, so the centre (623, 690) maps to
// about (377, 418), the pixel checked below.
TEST(Mask, CornersCentreAndArea) {
    SDL_Surface* mask = instrumentMask(768, 752);
    ASSERT_NE(mask, nullptr);
    auto alphaAt = [&](int x, int y) {
        // Rows are found through pitch, which may exceed width times four; each pixel is read as
        // 32 bits.
        Uint32 pixel = ((Uint32*)((Uint8*)mask->pixels + y * mask->pitch))[x];
        Uint8 r, g, b, a;
        SDL_GetRGBA(pixel, mask->format, &r, &g, &b, &a);
        return a;
    };
    EXPECT_EQ(alphaAt(0, 0), 0);
    EXPECT_EQ(alphaAt(767, 751), 0);
    EXPECT_EQ(alphaAt(377, 418), 255);
    long opaque = 0;
    for (int y = 0; y < 752; ++y)
        for (int x = 0; x < 768; ++x) {
            Uint8 a = alphaAt(x, y);
            // Alpha must be fully clear or fully opaque, with no blended edge pixels.
            ASSERT_TRUE(a == 0 || a == 255);
            opaque += a == 255;
        }
    SDL_FreeSurface(mask);

    // The body disc exactly, plus what the lugs, crown and ring add outside it, by fine sampling.
    double area = M_PI * 517 * 517;
    // Samples sit at cell centres; each stands for 0.25 square units.
    const double step = 0.5;
    long extra = 0;
    for (double y = step / 2; y < 420; y += step)
        for (double x = step / 2; x < 1268; x += step) {
            double bx = x - 623, by = y - 690;
            // Points in the disc are skipped, since the disc's area is already counted exactly.
            if (bx * bx + by * by <= 517.0 * 517) continue;
            // The ring lies between two ellipses centred at (630, 87): outer semi-axes 173 by 79,
            // hole 147 by 56. So (500, 87), 130 units from the centre, falls in the hole, while
            // (470, 87), 160 units away, is on the ring.
            double rx = (x - 630) / 173, ry = (y - 87) / 79;
            double hx = (x - 630) / 147, hy = (y - 87) / 56;
            bool ring = rx * rx + ry * ry <= 1 && hx * hx + hy * hy > 1;
            if (ring || insideByWinding(x, y, left) || insideByWinding(x, y, right) ||
                insideByWinding(x, y, crown))
                ++extra;
        }
    area += extra * step * step;
    // Converts square units to pixels by the ratio of pixel counts, 577536 over 1573588.
    double expectedPixels = area * (768.0 * 752.0) / (1268.0 * 1241.0);
    // A 0.3 % tolerance absorbs rasterisation along the edges.
    EXPECT_NEAR(opaque, expectedPixels, expectedPixels * 0.003);
}

TEST(HitTest, RimDragsFaceDoesNot) {
    // The dummy driver lets the window be created without a display.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* w = SDL_CreateWindow("hit", 0, 0, 768, 752, SDL_WINDOW_HIDDEN);
    ASSERT_NE(w, nullptr) << SDL_GetError();
    struct Case {
        int x, y;
        SDL_HitTestResult expected;
    } cases[] = {{384, 376, SDL_HITTEST_NORMAL},    {377, 715, SDL_HITTEST_DRAGGABLE},
                 {377, 418, SDL_HITTEST_NORMAL},    {161, 117, SDL_HITTEST_NORMAL},
                 {377, 120, SDL_HITTEST_DRAGGABLE}, {2, 2, SDL_HITTEST_NORMAL}};
    for (const Case& c : cases) {
        SDL_Point p = {c.x, c.y};
        EXPECT_EQ(windowHitTest(w, &p, nullptr), c.expected) << c.x << "," << c.y;
    }
    // The hit test follows the window's current size.
    SDL_SetWindowSize(w, 384, 376);
    // Half of the rim point (377, 715) at full size.
    SDL_Point rim = {188, 357};
    EXPECT_EQ(windowHitTest(w, &rim, nullptr), SDL_HITTEST_DRAGGABLE);
    // In a window of another shape the picture is letterboxed, and so is the rim.
    struct Sized {
        int w, h, x, y;
        SDL_HitTestResult expected;
    } sized[] = {{1536, 752, 484, 376, SDL_HITTEST_DRAGGABLE},  // left rim, 384 px to the right
                 {1536, 752, 100, 376, SDL_HITTEST_NORMAL},     // the bar beside the picture
                 {1536, 752, 761, 376, SDL_HITTEST_NORMAL},     // the face
                 {768, 1504, 377, 1091, SDL_HITTEST_DRAGGABLE}, // lower rim, 376 px down
                 {768, 1504, 377, 2, SDL_HITTEST_NORMAL}};
    for (const Sized& c : sized) {
        // Each resize comes before its query, because the hit test reads the current size.
        SDL_SetWindowSize(w, c.w, c.h);
        SDL_Point p = {c.x, c.y};
        EXPECT_EQ(windowHitTest(w, &p, nullptr), c.expected)
            << c.w << "x" << c.h << " at " << c.x << "," << c.y;
    }
    // The window goes before the video subsystem it was created in.
    SDL_DestroyWindow(w);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

} // namespace
