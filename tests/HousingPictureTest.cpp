// Checks the housing picture against the outline geometry: its size and opacity, brass on
// the instrument and dark lining around it, a thin edge between the two, grounds that the
// program's drawing reads on, and that the SVG source still renders to the shipped PNG.
#include "KavoniWindow.h"

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using KavoniWindow::PresetButton;

const int width = 1268;
const int height = 1241;
const double pi = 3.14159265358979323846;

struct Rgb {
    int r;
    int g;
    int b;
};

double luminance(Rgb c) {
    return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
}

// The case lining: dark and never warm.
bool isGround(Rgb c) {
    return luminance(c) < 45 && c.r - c.b < 20;
}

// Brass from its shadows to its highlights: clearly warm and clearly not black.
bool isBrass(Rgb c) {
    return c.r - c.b >= 35 && luminance(c) >= 45;
}

SDL_Surface* loadPicture(const std::string& path) {
    SDL_Surface* loaded = IMG_Load(path.c_str());
    if (!loaded) return nullptr;
    SDL_Surface* converted = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(loaded);
    return converted;
}

const Uint8* pixelAt(const SDL_Surface* surface, int x, int y) {
    return static_cast<const Uint8*>(surface->pixels) + y * surface->pitch + 4 * x;
}

// The picture is 1:1 with artwork units, so an artwork point lies in pixel (floor x, floor y).
Rgb colourAt(const SDL_Surface* surface, double x, double y) {
    int px = static_cast<int>(std::floor(x));
    int py = static_cast<int>(std::floor(y));
    if (px < 0) px = 0;
    if (py < 0) py = 0;
    if (px >= surface->w) px = surface->w - 1;
    if (py >= surface->h) py = surface->h - 1;
    const Uint8* p = pixelAt(surface, px, py);
    return {p[0], p[1], p[2]};
}

// True when the predicate gives the same answer at the point and all round it at the
// given distance, i.e. the point is at least that far from the region's edge.
template <typename Predicate> bool clearOfEdge(Predicate inside, double x, double y, double d) {
    bool centre = inside(x, y);
    for (int i = 0; i < 16; ++i) {
        double a = 2 * pi * i / 16;
        if (inside(x + d * std::cos(a), y + d * std::sin(a)) != centre) return false;
    }
    return true;
}

bool fitting(double x, double y) {
    // Rim, lugs, crown and ring: the instrument outside its face, buttons excluded.
    return KavoniWindow::contains(x, y) && KavoniWindow::presetButton(x, y) == PresetButton::None &&
           !KavoniWindow::ellipse(x, y, 623, 690, 458, 458);
}

std::string describe(Rgb c) {
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

std::string at(double x, double y) {
    return " at (" + std::to_string(static_cast<int>(x)) + "," +
           std::to_string(static_cast<int>(y)) + ")";
}

class HousingPicture : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { picture = loadPicture(KAVONI_DATA_DIR "instrument-brass.png"); }
    static void TearDownTestSuite() {
        SDL_FreeSurface(picture);
        picture = nullptr;
    }
    void SetUp() override { ASSERT_NE(picture, nullptr) << "cannot load: " << SDL_GetError(); }

    static Rgb colour(double x, double y) { return colourAt(picture, x, y); }

    static SDL_Surface* picture;
};

SDL_Surface* HousingPicture::picture = nullptr;

TEST_F(HousingPicture, CoversTheArtworkOpaquely) {
    ASSERT_EQ(picture->w, width);
    ASSERT_EQ(picture->h, height);
    int translucent = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (pixelAt(picture, x, y)[3] != 255) ++translucent;
    EXPECT_EQ(translucent, 0) << "pixels with alpha below 255";
}

TEST_F(HousingPicture, OutsideTheSilhouetteIsDarkLining) {
    int sampled = 0;
    int failures = 0;
    std::string first;
    for (double y = 0.5; y < height; y += 3)
        for (double x = 0.5; x < width; x += 3) {
            if (KavoniWindow::contains(x, y) || !clearOfEdge(KavoniWindow::contains, x, y, 3))
                continue;
            ++sampled;
            Rgb c = colour(x, y);
            if (!isGround(c) && failures++ == 0) first = describe(c) + at(x, y);
        }
    EXPECT_GT(sampled, 50000);
    EXPECT_EQ(failures, 0) << "first: " << first;
}

TEST_F(HousingPicture, RimLugsCrownAndRingAreBrass) {
    int sampled = 0;
    int failures = 0;
    std::string first;
    for (double y = 0.5; y < height; y += 2)
        for (double x = 0.5; x < width; x += 2) {
            if (!fitting(x, y) || !clearOfEdge(fitting, x, y, 3)) continue;
            ++sampled;
            Rgb c = colour(x, y);
            if (!isBrass(c) && failures++ == 0) first = describe(c) + at(x, y);
        }
    EXPECT_GT(sampled, 30000);
    EXPECT_EQ(failures, 0) << "first: " << first;
}

TEST_F(HousingPicture, PresetButtonsAreMidBrassUnderTheirLabels) {
    struct Button {
        const char* name;
        PresetButton button;
        double cx, cy, rx, ry;
    };
    const Button buttons[] = {{"Lower", PresetButton::Lower, 266, 194, 56, 53},
                              {"Reference", PresetButton::Reference, 630, 110, 79, 48},
                              {"Higher", PresetButton::Higher, 985, 194, 56, 53}};
    for (const Button& b : buttons) {
        SCOPED_TRACE(b.name);
        auto onButton = [&](double x, double y) {
            return KavoniWindow::presetButton(x, y) == b.button;
        };
        int sampled = 0;
        int notBrass = 0;
        int offTone = 0;
        std::string first;
        for (double y = b.cy - b.ry; y <= b.cy + b.ry; y += 1.5)
            for (double x = b.cx - b.rx; x <= b.cx + b.rx; x += 1.5) {
                if (!onButton(x, y) || !clearOfEdge(onButton, x, y, 3)) continue;
                ++sampled;
                Rgb c = colour(x, y);
                if (!isBrass(c) && notBrass++ == 0) first = describe(c) + at(x, y);
                // The dark label and its light highlight sit in the middle of the button:
                // both must show, so it is neither dark nor as light as the highlight.
                if (KavoniWindow::ellipse(x, y, b.cx, b.cy, b.rx / 2, b.ry / 2) &&
                    (luminance(c) < 120 || luminance(c) > 190) && offTone++ == 0)
                    first = describe(c) + at(x, y);
            }
        EXPECT_GT(sampled, 1000);
        EXPECT_EQ(notBrass, 0) << "first: " << first;
        EXPECT_EQ(offTone, 0) << "first: " << first;
    }
}

TEST_F(HousingPicture, ReadoutFrameFollowsTheOutline) {
    // The program cuts the plate out along the outline and lays it over the needle, so the
    // brass frame must fill the outline's edge and the ivory dial lie right outside it.
    int frame = 0;
    int dial = 0;
    int failures = 0;
    std::string first;
    for (double y = 540; y < 705; y += 1)
        for (double x = 340; x < 910; x += 1) {
            if (!clearOfEdge(KavoniWindow::readoutContains, x, y, 3) ||
                clearOfEdge(KavoniWindow::readoutContains, x, y, 8))
                continue;
            Rgb c = colour(x, y);
            bool inside = KavoniWindow::readoutContains(x, y);
            ++(inside ? frame : dial);
            if (!(inside ? isBrass(c) : luminance(c) >= 180) && failures++ == 0)
                first = describe(c) + at(x, y) + (inside ? " inside" : " outside");
        }
    EXPECT_GT(frame, 2000);
    EXPECT_GT(dial, 2000);
    EXPECT_EQ(failures, 0) << "first: " << first;
}

// Where the program draws, the picture must give its ink, pointers and light texts a ground.
enum class Tone { Light, Engraving, Knob, Dark };

bool hasTone(Rgb c, Tone tone) {
    double l = luminance(c);
    switch (tone) {
    case Tone::Light:
        return l >= 180; // ink, needle and digits on ivory
    case Tone::Engraving:
        return l >= 110 && !isGround(c); // ink captions on brass
    case Tone::Knob:
        return l >= 90 && l <= 175; // dark pointer and light highlight
    case Tone::Dark:
        return l <= 55; // light link and status texts
    }
    return false;
}

enum class Shape { Disc, Box, UpperBand };

struct Area {
    const char* what;
    Shape shape;
    double a, b, c, d; // Disc: cx cy r; Box: x0 y0 x1 y1; UpperBand: cx cy r0 r1 (logical)
    Tone tone;
    double share; // fraction of samples that must have the tone
};

bool inArea(const Area& area, double lx, double ly) {
    switch (area.shape) {
    case Shape::Disc:
        return std::hypot(lx - area.a, ly - area.b) <= area.c;
    case Shape::Box:
        return lx >= area.a && lx <= area.c && ly >= area.b && ly <= area.d;
    case Shape::UpperBand: {
        double r = std::hypot(lx - area.a, ly - area.b);
        return ly <= area.b && r >= area.c && r <= area.d;
    }
    }
    return false;
}

TEST_F(HousingPicture, GroundsUnderTheProgramsDrawing) {
    const Area areas[] = {
        // Engraved scale lines cross the dial band, so a few samples there may be dark.
        {"dial scale and labels", Shape::UpperBand, 472, 510, 250, 325, Tone::Light, 0.95},
        {"title, subtitle and wave", Shape::Box, 380, 315, 565, 420, Tone::Light, 1},
        {"readout digits", Shape::Box, 380, 455, 565, 495, Tone::Light, 1},
        {"channel captions", Shape::Box, 325, 544, 620, 564, Tone::Engraving, 1},
        {"volume caption", Shape::Box, 255, 640, 360, 658, Tone::Engraving, 1},
        {"frequency caption", Shape::Box, 590, 640, 685, 658, Tone::Engraving, 1},
        {"volume percentage", Shape::Box, 290, 772, 325, 785, Tone::Engraving, 1},
        {"volume knob", Shape::Disc, 307, 709, 30, 0, Tone::Knob, 1},
        {"frequency knob", Shape::Disc, 637, 709, 30, 0, Tone::Knob, 1},
        {"play button", Shape::Disc, 472, 721, 40, 0, Tone::Light, 1},
        {"left lamp", Shape::Disc, 359, 595, 12, 0, Tone::Dark, 0.8},
        {"both lamp", Shape::Disc, 472, 595, 12, 0, Tone::Dark, 0.8},
        {"right lamp", Shape::Disc, 585, 595, 12, 0, Tone::Dark, 0.8},
        {"web link", Shape::Box, 401, 795, 543, 817, Tone::Dark, 1},
        {"status line", Shape::Box, 385, 843, 560, 855, Tone::Dark, 1},
    };
    const double toArtX = 1268.0 / 960;
    const double toArtY = 1241.0 / 940;
    for (const Area& area : areas) {
        SCOPED_TRACE(area.what);
        int sampled = 0;
        int matching = 0;
        std::string first;
        for (double ly = 0; ly < 940; ly += 0.75)
            for (double lx = 0; lx < 960; lx += 0.75) {
                if (!inArea(area, lx, ly)) continue;
                ++sampled;
                Rgb c = colour(lx * toArtX, ly * toArtY);
                if (hasTone(c, area.tone))
                    ++matching;
                else if (first.empty())
                    first = describe(c) + at(lx, ly) + " (logical)";
            }
        ASSERT_GT(sampled, 100);
        EXPECT_GE(matching, area.share * sampled)
            << matching << " of " << sampled << " samples; first miss: " << first;
    }
}

TEST_F(HousingPicture, BrassReachesTheBodyEdgeAndStopsThere) {
    // Rays from the body's centre leave through the plain circle everywhere but the top,
    // where the lugs and the crown join.
    for (int degrees = -40; degrees <= 220; ++degrees) {
        double a = degrees * pi / 180;
        double lastBrass = 0;
        double firstGround = 0;
        for (double r = 500; r <= 535; r += 0.25) {
            Rgb c = colour(623 + r * std::cos(a), 690 + r * std::sin(a));
            if (isBrass(c)) lastBrass = r;
            if (isGround(c) && firstGround == 0) firstGround = r;
        }
        SCOPED_TRACE(degrees);
        EXPECT_GE(lastBrass, 515.5);
        EXPECT_GT(firstGround, lastBrass);
        EXPECT_LE(firstGround - lastBrass, 2.5) << "soft edge, glow or shadow";
    }
}

TEST_F(HousingPicture, NothingSpillsBeyondTheSilhouette) {
    // Only anti-aliasing may leave the case lining: every pixel outside the outline that is
    // not lining must touch the outline within two units.
    int edgePixels = 0;
    int spilled = 0;
    std::string first;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double cx = x + 0.5;
            double cy = y + 0.5;
            if (KavoniWindow::contains(cx, cy) || isGround(colour(cx, cy))) continue;
            ++edgePixels;
            bool touches = false;
            for (double d = 0.5; d <= 2 && !touches; d += 0.5)
                touches = !clearOfEdge(KavoniWindow::contains, cx, cy, d);
            if (!touches && spilled++ == 0) first = describe(colour(cx, cy)) + at(cx, cy);
        }
    EXPECT_EQ(spilled, 0) << "first: " << first;
    // The silhouette is about 4000 units round; a thin edge has only a pixel or two there.
    EXPECT_LT(edgePixels, 9000);
}

TEST_F(HousingPicture, SourceRendersToTheShippedPicture) {
    const std::string output = ::testing::TempDir() + "kavoni-housing-render.png";
    const std::string command = "'" KAVONI_TOOLS_DIR "render-housing.sh' '" + output + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    SDL_Surface* rendered = loadPicture(output);
    std::remove(output.c_str());
    ASSERT_NE(rendered, nullptr) << SDL_GetError();
    ASSERT_EQ(rendered->w, width);
    ASSERT_EQ(rendered->h, height);
    int different = 0;
    std::string first;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Uint8* p = pixelAt(picture, x, y);
            const Uint8* q = pixelAt(rendered, x, y);
            if (p[0] != q[0] || p[1] != q[1] || p[2] != q[2] || p[3] != q[3]) {
                if (different++ == 0) first = at(x, y);
            }
        }
    SDL_FreeSurface(rendered);
    EXPECT_EQ(different, 0) << "re-render data/instrument-brass.png; first difference" << first;
}

} // namespace
