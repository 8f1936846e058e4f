// Drawing primitives, the composed face and the live display, rendered by SDL's software renderer
// and compared pixel by pixel with references rendered independently in the test.
#include "Kavoni.h"

#include <SDL_image.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using KavoniWindow::PresetButton;

namespace {

// Each needle colour counts as needle when a ray is probed in NeedleAndReadoutForFrequency, so a
// needle drawn in any of its three shades is found.
const SDL_Color needleColours[3] = {{51, 30, 14, 255}, {220, 164, 85, 255}, {98, 77, 49, 255}};
// StatusLine expects this colour for the status text while audio.playing is true, and the
// typed-entry hint is also checked in it.
const SDL_Color playingColour = {255, 207, 97, 255};
const SDL_Color idleColour = {211, 185, 137, 255};
// The label colour expected for a preset button while it is held down; unpressed labels are
// expected in ink.
const SDL_Color pressedColour = {24, 15, 7, 255};
// Half-widths of the rows of a disc of radius 5, top to bottom.
const std::vector<int> radiusFive = {0, 3, 4, 4, 4, 5, 4, 4, 4, 3, 0};

// A copy of the pixels read back from a render target, so the renderer can keep drawing while the
// picture is examined.
struct Image {
    int w = 0;
    int h = 0;
    // Row-major, w pixels per row; each pixel keeps alpha in the top byte, then red, green and
    // blue.
    std::vector<Uint32> pixels; // ARGB8888

    // Bounds check for probes that may land beside the picture, such as the 3 by 3 neighbourhoods
    // around ray points.
    bool has(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h; }
    // Unpacks one ARGB8888 word into an SDL_Color; the caller must have checked has() first, since
    // the index is not bounds-checked here.
    SDL_Color at(int x, int y) const {
        Uint32 p = pixels[(size_t)y * w + x];
        return {(Uint8)(p >> 16), (Uint8)(p >> 8), (Uint8)p, (Uint8)(p >> 24)};
    }
};

// Alpha is left out because the screen's alpha does not matter for what is visible; DiscRows
// checks alpha separately where it does.
bool sameRgb(SDL_Color a, SDL_Color b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

// False off the picture, so scans that step past an edge simply find no ink there.
bool isInk(const Image& image, int x, int y) {
    return image.has(x, y) && sameRgb(image.at(x, y), ink);
}

// Formats a colour as r,g,b,a for failure messages.
std::string describe(SDL_Color c) {
    std::ostringstream out;
    out << (int)c.r << "," << (int)c.g << "," << (int)c.b << "," << (int)c.a;
    return out.str();
}

// Reads a render target (NULL: the screen), or a part of it, as ARGB8888; the screen is the
// target afterwards.
Image readBack(SDL_Texture* target, int w, int h, const SDL_Rect* part = NULL) {
    // With a part given, the image has that part's size and pixel (0, 0) is the part's top-left
    // corner.
    Image image;
    image.w = part ? part->w : w;
    image.h = part ? part->h : h;
    image.pixels.assign((size_t)image.w * image.h, 0);
    // Reading needs the target bound to the renderer, and resetting to NULL afterwards means later
    // drawing in a test lands on the screen again.
    SDL_SetRenderTarget(renderer, target);
    // The pitch is image.w * 4 because each ARGB8888 pixel takes four bytes and the rows are
    // packed without padding.
    int rc = SDL_RenderReadPixels(renderer, part, SDL_PIXELFORMAT_ARGB8888, image.pixels.data(),
                                  image.w * 4);
    SDL_SetRenderTarget(renderer, NULL);
    // A failed read is reported but still returns the zero-filled image, so comparisons against it
    // fail instead of crashing.
    EXPECT_EQ(rc, 0) << SDL_GetError();
    return image;
}

// The software renderer draws into this surface; the Display environment creates it and frees it.
SDL_Surface* screen = NULL;
// Tests compare drawn pictures with this snapshot to tell what draw() added on top of the static
// face.
Image face; // `background` as makeBackground() left it
// One reference font per point size, opened lazily and closed in Display::TearDown.
std::map<int, TTF_Font*> referenceFonts;

// The reference is a reference to the map slot, so a successful open is cached; a failed open
// leaves NULL and is tried again on the next call.
TTF_Font* referenceFont(int size) {
    TTF_Font*& font = referenceFonts[size];
    if (!font) font = TTF_OpenFont(KAVONI_DATA_DIR "InstrumentSerif.ttf", size);
    return font;
}

using Surface = std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)>;

// Renders with the test's own font cache rather than the program's, so that reference and program
// text come from separate font objects; a missing font yields an empty Surface that callers must
// check.
Surface rendered(const std::string& s, int size, SDL_Color c) {
    TTF_Font* font = referenceFont(size);
    return Surface(font ? TTF_RenderUTF8_Blended(font, s.c_str(), c) : NULL, SDL_FreeSurface);
}

// Reads one pixel's alpha, whatever the pixel format, from a 32-bit surface, using the surface
// pitch for the row offset.
Uint8 alphaAt(const SDL_Surface* surface, int x, int y) {
    Uint32 p = ((const Uint32*)((const Uint8*)surface->pixels + y * surface->pitch))[x];
    Uint8 r, g, b, a;
    SDL_GetRGBA(p, surface->format, &r, &g, &b, &a);
    return a;
}

// Whether every pixel that a direct rendering of `s` covers fully shows exactly `c` in `image`,
// with the rendering centred on (x, y) the way text() places it.
::testing::AssertionResult painted(const Image& image, const std::string& s, int x, int y, int size,
                                   SDL_Color c) {
    // The reference rendering uses the same string, size and colour; only its fully opaque pixels
    // are compared, because antialiased edges blend with whatever lies under them.
    Surface glyphs = rendered(s, size, c);
    if (!glyphs) return ::testing::AssertionFailure() << "cannot render \"" << s << "\"";
    // Integer halving floors, so a 21-pixel-wide rendering centred on x 301 starts at 291; text()
    // is expected to place it the same way.
    int left = x - glyphs->w / 2, top = y - glyphs->h / 2;
    int opaque = 0, matching = 0;
    for (int py = 0; py < glyphs->h; ++py)
        for (int px = 0; px < glyphs->w; ++px) {
            if (alphaAt(glyphs.get(), px, py) != 255) continue;
            ++opaque;
            if (image.has(left + px, top + py) && sameRgb(image.at(left + px, top + py), c))
                ++matching;
        }
    std::ostringstream what;
    what << "\"" << s << "\" at (" << x << ", " << y << ") size " << size << " in " << describe(c)
         << ": " << matching << " of " << opaque << " opaque glyph pixels match";
    // Requiring at least 3 opaque pixels keeps an almost empty rendering from passing vacuously;
    // every opaque pixel must then match exactly.
    if (opaque < 3 || matching != opaque) return ::testing::AssertionFailure() << what.str();
    return ::testing::AssertionSuccess() << what.str();
}

// Pixel centres inside the readout plate, in logical units.
bool plateCentre(int x, int y) {
    // Takes the pixel's centre (hence + 0.5) and scales it by the fixed factors before asking
    // readoutContains, so the test and the program judge the plate edge with the same function.
    return KavoniWindow::readoutContains(1268.0 * (x + 0.5) / 960, 1241.0 * (y + 0.5) / 940);
}

// 1 well inside the plate, 0 well outside, -1 where neighbouring pixel centres disagree.
int plateSide(int x, int y) {
    // Checks all nine pixel centres of the 3 by 3 block; for example a pixel whose centre is
    // inside but whose left neighbour is outside gives -1 and is skipped by callers.
    bool centre = plateCentre(x, y);
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (plateCentre(x + dx, y + dy) != centre) return -1;
    return centre ? 1 : 0;
}

// One text to overlay in composed(): string, centre, point size, colour and rotation in degrees.
struct Piece {
    std::string s;
    int x, y, size;
    SDL_Color c;
    double angle;
};

// The face inside `box` with texts copied over it straight from TTF, centred as text() should
// centre them; the result is box-sized.
Image composed(SDL_Rect box, const std::vector<Piece>& pieces) {
    // Draws on the screen itself, so this overwrites whatever a test drew in `box`; callers read
    // their picture back before calling this.
    SDL_SetRenderTarget(renderer, NULL);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255); // draw() clears to black first
    // The black fill under the face reproduces the cleared frame, so translucent parts of the face
    // blend with the same colour as in draw().
    SDL_RenderFillRect(renderer, &box);
    // Copies the same rectangle of the face texture to the same place on screen, keeping the
    // reference aligned with the live picture.
    SDL_RenderCopy(renderer, background, &box, &box);
    for (const Piece& p : pieces) {
        Surface glyphs = rendered(p.s, p.size, p.c);
        if (!glyphs) continue;
        SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer, glyphs.get());
        // Centred with floor halving, like painted(), and rotated about the centre of dst because
        // the centre argument is NULL.
        SDL_Rect dst = {p.x - glyphs->w / 2, p.y - glyphs->h / 2, glyphs->w, glyphs->h};
        // Each texture is destroyed right after its copy, so one texture exists at a time per
        // piece.
        SDL_RenderCopyEx(renderer, texture, NULL, &dst, p.angle, NULL, SDL_FLIP_NONE);
        SDL_DestroyTexture(texture);
    }
    // Reads only the box, so the result is box-sized and pixel (0, 0) is box.x, box.y.
    return readBack(NULL, W, H, &box);
}

// How many pixels of `box` in a whole picture differ in colour from a box-sized part.
int differing(const Image& picture, const Image& part, SDL_Rect box) {
    // Returns a count rather than a flag so that tests can demand both exactly zero differences
    // and at least one.
    int n = 0;
    for (int y = 0; y < box.h; ++y)
        for (int x = 0; x < box.w; ++x)
            n += !sameRgb(picture.at(box.x + x, box.y + y), part.at(x, y));
    return n;
}

// Sets up once for the whole test binary: SDL, TTF and PNG loading, an offscreen ARGB surface with
// a software renderer, then the program's face.
class Display : public ::testing::Environment {
  public:
    void SetUp() override {
        // ASSERT in SetUp stops the environment's setup at the first failure, so later steps never
        // run on a missing subsystem.
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        ASSERT_EQ(TTF_Init(), 0) << TTF_GetError();
        IMG_Init(IMG_INIT_PNG);
        // The screen has the program's size W by H and the same format that readBack requests, so
        // reading back needs no conversion.
        screen = SDL_CreateRGBSurfaceWithFormat(0, W, H, 32, SDL_PIXELFORMAT_ARGB8888);
        ASSERT_NE(screen, nullptr) << SDL_GetError();
        renderer = SDL_CreateSoftwareRenderer(screen);
        ASSERT_NE(renderer, nullptr) << SDL_GetError();
        // fontPath and assetDirectory must be set before makeBackground(), which builds the face
        // texture and the readout overlay.
        fontPath = KAVONI_DATA_DIR "InstrumentSerif.ttf";
        assetDirectory = KAVONI_DATA_DIR;
        makeBackground();
        ASSERT_NE(background, nullptr);
        ASSERT_NE(readoutOverlay, nullptr);
        // The snapshot is taken once, before any test draws, and stands for the face at its
        // initial state.
        face = readBack(background, W, H);
    }

    void TearDown() override {
        // The face's textures belong to the renderer, so they are released before the renderer is
        // destroyed.
        releaseFace();
        // Reference fonts must be closed before TTF_Quit.
        for (auto& entry : referenceFonts)
            if (entry.second) TTF_CloseFont(entry.second);
        referenceFonts.clear();
        if (renderer) SDL_DestroyRenderer(renderer);
        renderer = NULL;
        if (screen) SDL_FreeSurface(screen);
        IMG_Quit();
        TTF_Quit();
        SDL_Quit();
    }
};

// Registering in a namespace-scope initialiser adds the environment before main runs the tests;
// googletest takes ownership of the Display.
[[maybe_unused]] ::testing::Environment* const display =
    ::testing::AddGlobalTestEnvironment(new Display);

// Every test starts from the program's initial state on a magenta screen, so that anything
// draw() fails to cover shows.
class Canvas : public ::testing::Test {
  protected:
    // reset() comes first so the clear and every later draw run against the initial program state
    // and the screen target.
    void SetUp() override {
        reset();
        // Magenta is the fill colour here, so any pixel draw() leaves untouched stays magenta and
        // differs from every expected colour.
        clear({255, 0, 255, 255});
        // Drops events left by an earlier test, so frame() in a test handles only the events that
        // test pushes.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    void TearDown() override {
        reset();
        // Restored here as well because TextRetriesFontThatFailedToOpen points fontPath at a
        // missing file, and a failing assertion there would skip its own restore.
        fontPath = KAVONI_DATA_DIR "InstrumentSerif.ttf";
    }

    // Puts every global that a test may change back to its starting value; the blend mode is reset
    // too, since LampGlowsAtSelectedEarOnly expects draw() to leave it at none.
    static void reset() {
        audio = KavoniAudio();
        running = true;
        device = 0;
        shapedWindow = false;
        hoveredPreset = PresetButton::None;
        pressedPreset = PresetButton::None;
        websiteHovered = false;
        drag = 0;
        // Leaves the frequency entry closed, so a test that typed digits does not carry an open
        // entry into the next test.
        cancelEntry(frequencyEntry);
        SDL_SetRenderTarget(renderer, NULL);
        SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
    }
    static void clear(SDL_Color c) {
        SDL_SetRenderDrawColor(renderer, c.r, c.g, c.b, c.a);
        SDL_RenderClear(renderer);
    }
    // Reads the whole screen.
    static Image shot() { return readBack(NULL, W, H); }
    // Draws one frame over whatever the screen holds and reads it back; StatusChangeLeavesNoTrace
    // depends on draw() not clearing first in the test.
    static Image drawn() {
        draw();
        return shot();
    }
};

class Primitives : public Canvas {};
class Face : public Canvas {};
class Live : public Canvas {};

// ---------------------------------------------------------------------------------------------
// Primitives

TEST_F(Primitives, DiscRows) {
    // halfWidths[i] is the half-width of row y − r + i, so a disc is fully described by its row
    // spans.
    struct Case {
        int r;
        std::vector<int> halfWidths; // per row, from y − r to y + r
    } cases[] = {{0, {0}}, {5, radiusFive}};
    // Translucent, to show the colour is written as given rather than blended.
    const SDL_Color c = {10, 200, 30, 45};
    const SDL_Color black = {0, 0, 0, 255};
    for (const Case& k : cases) {
        clear(black);
        disc(100, 80, k.r, c);
        Image image = shot();
        int wrong = 0;
        std::string first;
        // The scan covers a 41 by 41 square around (100, 80), which includes a margin round the
        // largest case, so pixels drawn outside the disc are caught too.
        for (int y = 60; y <= 100; ++y)
            for (int x = 80; x <= 120; ++x) {
                int dy = y - 80;
                // The row index dy + k.r is used only after |dy| <= r has passed, so it stays
                // inside halfWidths; with r 0 only (100, 80) is inside.
                bool inside = std::abs(dy) <= k.r && std::abs(x - 100) <= k.halfWidths[dy + k.r];
                SDL_Color want = inside ? c : black, got = image.at(x, y);
                if (sameRgb(got, want) && got.a == want.a) continue;
                // Only the first wrong pixel is described, to keep the failure message short; the
                // count covers all of them.
                if (wrong++ == 0)
                    first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") " +
                            describe(got) + " instead of " + describe(want);
            }
        EXPECT_EQ(wrong, 0) << "radius " << k.r << ", first: " << first;
    }
}

TEST_F(Primitives, LineTruncatesEndpoints) {
    const SDL_Color black = {0, 0, 0, 255};
    // A black screen makes isInk true only where line() drew.
    clear(black);
    // Rounding would start at x 11 on row 21; truncation keeps x 10..14 on row 20.
    line(10.9, 20.99, 14.2, 20.5, ink);
    Image image = shot();
    // Each pixel in an 11 by 16 window must be ink exactly on row 20 from x 10 through 14, and
    // nowhere else.
    for (int y = 15; y <= 25; ++y)
        for (int x = 5; x <= 20; ++x)
            EXPECT_EQ(isInk(image, x, y), y == 20 && x >= 10 && x <= 14) << x << ", " << y;
}

TEST_F(Primitives, TextCentredLikeDirectCopy) {
    // The four cases cover odd and even widths and heights, so the half-size floor is exercised
    // both ways on each axis.
    struct Case {
        const char* s;
        int size;
        bool oddWidth;
        bool oddHeight;
    } cases[] = {{"1k", 18, true, true},
                 {"Hz", 18, false, true},
                 {"Links", 20, true, false},
                 {"Beide", 20, false, false}};
    const SDL_Color grey = {90, 90, 90, 255};
    const SDL_Color colour = {200, 60, 20, 255};
    const int x = 301, y = 200;
    for (const Case& k : cases) {
        int w = 0, h = 0;
        // The width comes from TTF_SizeUTF8; the assertion confirms that the case really has the
        // parity it claims before it tests the placement.
        ASSERT_EQ(TTF_SizeUTF8(referenceFont(k.size), k.s, &w, &h), 0);
        ASSERT_EQ(w % 2 == 1, k.oddWidth) << k.s << " is " << w << " wide";
        clear(grey);
        // The program's text() draws first, and its picture is kept to compare with the references
        // below.
        text(k.s, x, y, k.size, colour, 0);
        Image drawnText = shot();

        // The reference: TTF's own rendering copied at x − w/2, y − h/2, then one pixel off.
        Surface glyphs = rendered(k.s, k.size, colour);
        ASSERT_TRUE(glyphs);
        // Height parity is checked on the rendered surface, since the placement below uses that
        // surface's height.
        ASSERT_EQ(glyphs->h % 2 == 1, k.oddHeight) << k.s << " is " << glyphs->h << " high";
        SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer, glyphs.get());
        ASSERT_NE(texture, nullptr) << SDL_GetError();
        // The exact copy must match and the copies shifted one pixel right or down must not; this
        // shows the match pins down the placement rather than happening anyway.
        const std::pair<int, int> shifts[] = {{0, 0}, {1, 0}, {0, 1}};
        for (const auto& shift : shifts) {
            clear(grey);
            SDL_Rect dst = {x - glyphs->w / 2 + shift.first, y - glyphs->h / 2 + shift.second,
                            glyphs->w, glyphs->h};
            SDL_RenderCopy(renderer, texture, NULL, &dst);
            Image reference = shot();
            // The comparison is over the whole screen, so text drawn anywhere else also makes it
            // unequal.
            bool same = reference.pixels == drawnText.pixels;
            EXPECT_EQ(same, shift.first == 0 && shift.second == 0)
                << k.s << " size " << k.size << " against the copy shifted by (" << shift.first
                << ", " << shift.second << ")";
        }
        // The texture is destroyed only after all three shifted copies have used it.
        SDL_DestroyTexture(texture);
    }
}

TEST_F(Primitives, TextRetriesFontThatFailedToOpen) {
    const int size = 31; // a size no other drawing uses, so its slot starts empty
    // The slot must be empty at the start, otherwise a font opened earlier would hide the failing
    // open.
    ASSERT_EQ(fonts[size], nullptr);
    const SDL_Color grey = {90, 90, 90, 255};
    clear(grey);
    Image before = shot();
    // A path that cannot open makes the slot stay empty, and text() must then draw nothing at all.
    fontPath = "/nonexistent/InstrumentSerif.ttf";
    text("Hz", 300, 200, size, ink, 0);
    EXPECT_EQ(fonts[size], nullptr);
    // The whole screen is compared with the grey taken before, so any stray drawing fails the
    // test.
    EXPECT_TRUE(shot().pixels == before.pixels) << "drew without a font";

    // With the real path back, the same call must now open the font into the slot that failed
    // before and paint the text.
    fontPath = KAVONI_DATA_DIR "InstrumentSerif.ttf";
    text("Hz", 300, 200, size, ink, 0);
    EXPECT_NE(fonts[size], nullptr);
    EXPECT_TRUE(painted(shot(), "Hz", 300, 200, size, ink));
}

// ---------------------------------------------------------------------------------------------
// Face

TEST_F(Face, StraightUpTickIsLong) {
    // 472 + 310 cos(1.5π) is 472 − 6e-14, which truncates to 471; either column is the centre.
    int column = isInk(face, 472, 210) ? 472 : 471;
    // Rows 200 to 221 must all be ink, an unbroken tick with no gap on this column.
    for (int y = 200; y <= 221; ++y) // radius 310 down to 289
        EXPECT_TRUE(isInk(face, column, y)) << "row " << y;
    // Row 199 lies just outside the tick, so the tick must stop at radius 310 and not run past it.
    EXPECT_FALSE(isInk(face, column, 199));
    // The block under the tick, from row 223 down, must hold no ink; an unlabelled mark or stray
    // text there would fail.
    for (int y = 223; y <= 232; ++y)
        for (int x = 468; x <= 476; ++x)
            EXPECT_FALSE(isInk(face, x, y)) << x << ", " << y;
}

TEST_F(Face, TickLengthsAlongTheirRays) {
    const double labelledHz[] = {20, 50, 100, 200, 500, 1000, 2000, 4000, 8000, 16000, 20000};
    // Looks at the 3 by 3 block around the rounded ray point, which allows for how line()
    // truncates and how the ray steps.
    auto inkNear = [](double r, double a) {
        int x = (int)std::lround(472 + r * std::cos(a)),
            y = (int)std::lround(510 + r * std::sin(a));
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (isInk(face, x + dx, y + dy)) return true;
        return false;
    };
    // 121 ticks span the half circle from angle π to 2π; for example tick 60 is at 1.5π, straight
    // up, and is long (21) because 60 % 10 is 0, tick 5 gets 13 and tick 7 gets 7.
    for (int i = 0; i <= 120; ++i) {
        double a = pi + pi * i / 120;
        int len = i % 10 == 0 ? 21 : i % 5 == 0 ? 13 : 7;
        // Every radius from the tick's inner end out to 309 must have ink nearby; for a length-7
        // tick that is radii 304 to 309.
        for (int r = 310 - len + 1; r <= 309; ++r)
            EXPECT_TRUE(inkNear(r, a)) << "tick " << i << " radius " << r;
        // A label's mark and text on the same ray reach further in than a tick.
        bool labelled = false;
        for (double hz : labelledHz)
            labelled |= std::fabs(i - 120 * std::log(hz / 20) / std::log(1000)) < 0.5;
        if (!labelled) {
            // Three pixels inward of the tick's inner end must be blank on unlabelled rays, which
            // shows the tick is no longer than its length.
            EXPECT_FALSE(inkNear(310 - len - 3, a)) << "tick " << i << " too long";
        }
    }
}

TEST_F(Face, ScaleLabelsOnTheLogScale) {
    struct Case {
        double hz;
        const char* label;
    } cases[] = {{20, "20"},   {50, "50"},     {100, "100"},  {200, "200"},
                 {500, "500"}, {1000, "1k"},   {2000, "2k"},  {4000, "4k"},
                 {8000, "8k"}, {16000, "16k"}, {20000, "20k"}};
    for (const Case& k : cases) {
        // The same logarithmic mapping as the ticks: 20 Hz at angle π, 20000 Hz at 2π.
        double a = pi + pi * std::log(k.hz / 20) / std::log(1000);
        // Label centres lie at radius 275, truncated to whole pixels, and must be painted in ink
        // at size 24.
        EXPECT_TRUE(painted(face, k.label, (int)(472 + 275 * std::cos(a)),
                            (int)(510 + 275 * std::sin(a)), 24, ink));
    }
    // 1k sits right of straight up; nothing is engraved where about 632 Hz would be.
    for (int y = 223; y <= 247; ++y)
        for (int x = 458; x <= 486; ++x)
            EXPECT_FALSE(isInk(face, x, y)) << x << ", " << y;
}

TEST_F(Face, Captions) {
    // Each caption gives the text, centre and size that makeBackground() is expected to have
    // painted in ink on the face.
    const Caption cases[] = {{"K A V O N I", 472, 334, 35},
                             {"H Ö R T E S T", 472, 375, 18},
                             {"Links", 359, 554, 21},
                             {"Beide", 472, 554, 21},
                             {"Rechts", 585, 554, 21},
                             {"Lautstärke", 307, 650, 22},
                             {"Frequenz", 637, 650, 22},
                             {"−                +", 307, 675, 20},
                             {"−                +", 637, 675, 20}};
    // Each caption is checked on the face snapshot, with no live drawing over it.
    for (const Caption& k : cases)
        EXPECT_TRUE(painted(face, k.text, k.x, k.y, k.size, ink));
}

TEST_F(Face, ReadoutOverlayAlphaFollowsPlate) {
    // The overlay must blend, so that its cleared corners leave the needle and the face underneath
    // visible.
    SDL_BlendMode mode = SDL_BLENDMODE_INVALID;
    ASSERT_EQ(SDL_GetTextureBlendMode(readoutOverlay, &mode), 0);
    EXPECT_EQ(mode, SDL_BLENDMODE_BLEND);
    int w = 0, h = 0;
    SDL_QueryTexture(readoutOverlay, NULL, NULL, &w, &h);
    // The overlay's size must be exactly 410 by 104; the loop below maps it onto the screen at
    // readoutRect with offsets of 0 to w − 1 and 0 to h − 1.
    ASSERT_EQ(w, 410);
    ASSERT_EQ(h, 104);

    // Copied without blending, the target receives the overlay's alpha as it is.
    SDL_Texture* copy =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA8888, SDL_TEXTUREACCESS_TARGET, w, h);
    ASSERT_NE(copy, nullptr) << SDL_GetError();
    // The blend mode is switched off only for this copy and set back to blend right after, since
    // later drawing relies on it.
    SDL_SetTextureBlendMode(readoutOverlay, SDL_BLENDMODE_NONE);
    SDL_SetRenderTarget(renderer, copy);
    SDL_RenderCopy(renderer, readoutOverlay, NULL, NULL);
    // Flushed so the copy has reached the target before it is read back.
    SDL_RenderFlush(renderer);
    SDL_SetTextureBlendMode(readoutOverlay, SDL_BLENDMODE_BLEND);
    Image overlay = readBack(copy, w, h);
    SDL_DestroyTexture(copy);

    std::map<int, int> edgeAlphas;
    int wrongInside = 0, wrongOutside = 0, wrongColour = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            SDL_Color p = overlay.at(x, y);
            // Overlay pixel (x, y) lies at readoutRect.x + x, readoutRect.y + y on the screen,
            // where its plate side is judged.
            int side = plateSide(readoutRect.x + x, readoutRect.y + y);
            if (side == 1) wrongInside += p.a != 255;
            if (side == 0) wrongOutside += p.a != 0;
            // Partial alpha values are gathered only as a set of distinct values; pixels with -1
            // plate side are left out of the inside and outside counts.
            if (p.a != 0 && p.a != 255) ++edgeAlphas[p.a];
            // Every pixel with any coverage must have the face's colour at the same place, so the
            // overlay is a cut-out of the face.
            if (p.a != 0 && !sameRgb(p, face.at(readoutRect.x + x, readoutRect.y + y)))
                ++wrongColour;
        }
    EXPECT_EQ(wrongInside, 0) << "pixels well inside the plate not opaque";
    EXPECT_EQ(wrongOutside, 0) << "pixels well outside the plate not clear";
    EXPECT_EQ(wrongColour, 0) << "overlay pixels not cut from the face";
    std::set<int> values;
    for (const auto& entry : edgeAlphas)
        values.insert(entry.first);
    // The partial alphas present must be exactly these three values, none missing and no others.
    EXPECT_EQ(values, (std::set<int>{63, 127, 191}));
}

// ---------------------------------------------------------------------------------------------
// Live display

TEST_F(Live, NeedleAndReadoutForFrequency) {
    // The cases sit on both sides of the rounding point: 999.4 reads 999 Hz, while 999.5 rounds up
    // to 1.000 Hz with a point as thousands separator.
    struct Case {
        double hz;
        const char* readout;
    } cases[] = {{20, "20 Hz"},       {632.5, "633 Hz"},  {999.4, "999 Hz"},
                 {999.5, "1.000 Hz"}, {1000, "1.000 Hz"}, {20000, "20.000 Hz"}};
    const int n = sizeof cases / sizeof cases[0];
    // The needle may be drawn in any of its three shades, so each probe block accepts any of them.
    auto needleNear = [](const Image& image, double r, double a) {
        int x = (int)std::lround(472 + r * std::cos(a)),
            y = (int)std::lround(510 + r * std::sin(a));
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                for (SDL_Color c : needleColours)
                    if (image.has(x + dx, y + dy) && sameRgb(image.at(x + dx, y + dy), c))
                        return true;
        return false;
    };
    for (int k = 0; k < n; ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.hz);
        // readoutText is checked on its own first, so a formatting fault and a drawing fault show
        // up as separate failures.
        EXPECT_EQ(readoutText(c.hz), c.readout);
        audio.frequency = c.hz;
        Image image = drawn();

        EXPECT_TRUE(painted(image, c.readout, 472, 472, 44, ink));
        // Walks the cases round from the next one and checks only the first readout that differs,
        // then stops; for 999.5 it skips 1000, whose text is the same, and checks 20.000 Hz.
        for (int other = (k + 1) % n; other != k; other = (other + 1) % n) {
            if (std::string(cases[other].readout) == c.readout) continue;
            EXPECT_FALSE(painted(image, cases[other].readout, 472, 472, 44, ink));
            break;
        }

        double a = pi + pi * std::log(c.hz / 20) / std::log(1000);
        // Ten degrees to either side of the true angle must show no needle, so a needle at the
        // wrong angle cannot pass.
        double off = 10 * pi / 180;
        // Radii 215 to 285 in steps of 5 give fifteen probes along the needle's outer part.
        for (int r = 215; r <= 285; r += 5) {
            EXPECT_TRUE(needleNear(image, r, a)) << "radius " << r;
            EXPECT_FALSE(needleNear(image, r, a - off)) << "radius " << r;
            EXPECT_FALSE(needleNear(image, r, a + off)) << "radius " << r;
        }

        // Under the plate the face shows through untouched except for the digits.
        Surface digits = rendered(c.readout, 44, ink);
        ASSERT_TRUE(digits);
        // Digits are placed as painted() places them, centred on (472, 472) with floor halving.
        int left = 472 - digits->w / 2, top = 472 - digits->h / 2;
        // True where the reference rendering has any coverage, so antialiased digit edges are left
        // out of the comparison.
        auto underDigits = [&](int x, int y) {
            int px = x - left, py = y - top;
            return px >= 0 && py >= 0 && px < digits->w && py < digits->h &&
                   alphaAt(digits.get(), px, py) != 0;
        };
        int compared = 0, differing = 0, onRay = 0;
        for (int y = readoutRect.y; y < readoutRect.y + readoutRect.h; ++y)
            for (int x = readoutRect.x; x < readoutRect.x + readoutRect.w; ++x) {
                // Only pixels surely inside the plate and away from the digits are compared; they
                // must equal the face snapshot, so the needle must not show through there.
                if (plateSide(x, y) != 1 || underDigits(x, y)) continue;
                ++compared;
                differing += !sameRgb(image.at(x, y), face.at(x, y));
            }
        // Counts the needle's ray points, out to radius 199, that fell into the compared area; at
        // least 20 of them prove the check above covered the needle's path.
        for (int r = 0; r < 200; ++r) {
            int x = (int)std::lround(472 + r * std::cos(a));
            int y = (int)std::lround(510 + r * std::sin(a));
            onRay += plateSide(x, y) == 1 && !underDigits(x, y);
        }
        EXPECT_EQ(differing, 0) << "of " << compared << " plate pixels";
        EXPECT_GE(onRay, 20) << "the needle's path under the plate was not compared";
    }
}

// Where on the readout's line a text is painted whole, searched along it; -1 when nowhere.
int paintedAlongReadout(const Image& image, const std::string& s, int from, int to) {
    // Tries each centre from `from` to `to` on row 472, and returns the first one where the whole
    // text matches.
    for (int x = from; x <= to; ++x)
        if (painted(image, s, x, 472, 44, ink)) return x;
    return -1;
}

TEST_F(Live, TypedFrequencyReplacesTheReadout) {
    struct Case {
        const char* digits;
    } cases[] = {{"6"}, {"440"}, {"12345"}, {"99999"}, {""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.digits + "\"");
        audio.frequency = 1000;
        audio.playing = true;
        // The Higher hover is set so the status check below can show the entry hint taking its
        // place.
        hoveredPreset = PresetButton::Higher;
        cancelEntry(frequencyEntry);
        for (const char* d = c.digits; *d; ++d)
            typeDigit(frequencyEntry, *d - '0');
        if (!*c.digits) {
            typeDigit(frequencyEntry, 1);
            eraseDigit(frequencyEntry);
        }
        // All later checks assume an open entry; without one the normal readout would be drawn.
        ASSERT_TRUE(frequencyEntry.open);
        Image image = drawn();

        // The readout for the current frequency, 1.000 Hz here, must not appear while an entry is
        // open.
        EXPECT_FALSE(painted(image, readoutText(audio.frequency), 472, 472, 44, ink));
        // The ink on the readout's line: the digits, then a cursor, then the unit.
        int left = W, right = -1;
        // Only ink on pixels well inside the plate, between rows 440 and 504, counts towards the
        // span of the entry line.
        for (int y = 440; y < 505; ++y)
            for (int x = readoutRect.x; x < readoutRect.x + readoutRect.w; ++x)
                if (isInk(image, x, y) && plateSide(x, y) == 1) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        ASSERT_GE(right, 0) << "nothing in the readout";
        // The span's midpoint must lie within 3 pixels of x 472, since left + right − 944 is twice
        // the offset.
        EXPECT_LE(std::abs(left + right - 2 * 472), 6)
            << "not centred: " << left << " to " << right;
        // The column just past each end must not be well outside the plate; a value of 0 would
        // mean the ink reaches the plate's rim.
        for (int y = 440; y < 505; ++y)
            for (int x : {left - 1, right + 1})
                EXPECT_NE(plateSide(x, y), 0) << "ink runs off the plate at " << x << ", " << y;

        Surface unit = rendered(" Hz", 44, ink);
        ASSERT_TRUE(unit);
        // The unit is searched across the whole readout width and must be found painted whole
        // somewhere.
        int unitAt =
            paintedAlongReadout(image, " Hz", readoutRect.x, readoutRect.x + readoutRect.w);
        ASSERT_GE(unitAt, 0) << "no unit";
        // With no digits, the cursor search starts at the leftmost ink instead.
        int digitsRight = left;
        if (*c.digits) {
            Surface glyphs = rendered(c.digits, 44, ink);
            ASSERT_TRUE(glyphs);
            // Digits are searched only left of the unit's centre, and their right edge follows
            // from the found centre: at − w/2 + w.
            int at = paintedAlongReadout(image, c.digits, readoutRect.x, unitAt);
            ASSERT_GE(at, 0) << "the digits are not shown as typed";
            digitsRight = at - glyphs->w / 2 + glyphs->w;
        }
        // The cursor: a solid ink column, as tall as a digit, between the digits and the unit.
        int tallest = 0;
        // The search runs from the digits' right edge up to the unit's left edge; any column there
        // with at least 25 ink pixels in a row counts as the cursor.
        for (int x = digitsRight; x < unitAt - unit->w / 2; ++x) {
            int run = 0;
            for (int y = 440; y < 505; ++y) {
                run = isInk(image, x, y) ? run + 1 : 0;
                tallest = std::max(tallest, run);
            }
        }
        EXPECT_GE(tallest, 25) << "no cursor";

        // The status line says what the keys do now, over the hover hint.
        EXPECT_STREQ(statusText(), entryStatusText);
        // The hint is expected in the playing colour at the status line's unshaped position, y
        // 917.
        EXPECT_TRUE(painted(image, entryStatusText, 472, 917, 15, playingColour));
    }
}

TEST_F(Live, LampGlowsAtSelectedEarOnly) {
    const SDL_Color spot = {255, 231, 161, 255};
    // Channel -1, 0 and 1 are matched against lamps at x offsets −113, 0 and +113 from 472.
    for (int channel = -1; channel <= 1; ++channel) {
        SCOPED_TRACE(channel);
        audio.channel = channel;
        Image image = drawn();
        SDL_BlendMode mode = SDL_BLENDMODE_INVALID;
        SDL_GetRenderDrawBlendMode(renderer, &mode);
        // draw() may blend for the glow but must leave the renderer's blend mode at none, as
        // reset() set it.
        EXPECT_EQ(mode, SDL_BLENDMODE_NONE) << "blend mode not restored";

        for (int lamp = -1; lamp <= 1; ++lamp) {
            int cx = 472 + 113 * lamp, cy = 595;
            bool lit = lamp == channel;
            int changedOutside = 0, unchangedInside = 0;
            // Within a 61 by 61 square around each lamp, unlit lamps must equal the face
            // everywhere, lit ones beyond radius 24, and lit ones must differ everywhere within
            // radius 15.
            for (int dy = -30; dy <= 30; ++dy)
                for (int dx = -30; dx <= 30; ++dx) {
                    int d2 = dx * dx + dy * dy;
                    bool same = sameRgb(image.at(cx + dx, cy + dy), face.at(cx + dx, cy + dy));
                    if ((!lit || d2 > 24 * 24) && !same) ++changedOutside;
                    if (lit && d2 <= 15 * 15 && same) ++unchangedInside;
                }
            EXPECT_EQ(changedOutside, 0) << "lamp " << lamp << " changed outside any glow";
            EXPECT_EQ(unchangedInside, 0) << "lamp " << lamp << " lacks its inner glow";
            if (!lit) continue;
            std::string spotWrong;
            for (int dy = -6; dy <= 6; ++dy)
                for (int dx = -7; dx <= 7; ++dx) {
                    // The spot is centred 3 pixels left of the lamp at y 591; the window runs one
                    // pixel beyond the disc on each side so extra spot pixels are caught.
                    int x = cx - 3 + dx, y = 591 + dy;
                    // Row dy's half-width comes from radiusFive, so the spot must be the same
                    // radius-5 disc that DiscRows checks.
                    bool inSpot = std::abs(dy) <= 5 && std::abs(dx) <= radiusFive[dy + 5];
                    if (sameRgb(image.at(x, y), spot) == inSpot) continue;
                    spotWrong += " (" + std::to_string(x) + ", " + std::to_string(y) + ") " +
                                 (inSpot ? "missing" : "extra");
                }
            EXPECT_EQ(spotWrong, "") << "spot not a radius-5 disc at " << cx - 3 << ", 591";
            // Four points at distance 20, between the inner glow and radius 24, must all differ
            // from the face.
            const std::pair<int, int> rim[] = {{-20, 0}, {20, 0}, {0, -20}, {0, 20}};
            for (const auto& p : rim)
                EXPECT_FALSE(sameRgb(image.at(cx + p.first, cy + p.second),
                                     face.at(cx + p.first, cy + p.second)))
                    << "no outer glow at offset " << p.first << ", " << p.second;
        }
    }
}

TEST_F(Live, StopSquareWhilePlayingTriangleOtherwise) {
    // Each probe lies inside the stop square, the play triangle, both or neither; the shape drawn
    // depends on audio.playing.
    struct Probe {
        int x, y;
        bool inSquare, inTriangle;
    } probes[] = {{455, 705, true, false}, // square corner, left of the triangle
                  {489, 738, true, false}, // square corner, below the triangle's tip
                  {494, 721, false, true}, // the triangle's tip, right of the square
                  {495, 721, false, false},
                  {460, 698, false, true}, // the triangle's corners, above and below the square
                  {460, 744, false, true},
                  {470, 721, true, true}};
    for (bool playing : {true, false}) {
        audio.playing = playing;
        Image image = drawn();
        for (const Probe& p : probes)
            EXPECT_EQ(isInk(image, p.x, p.y), playing ? p.inSquare : p.inTriangle)
                << (playing ? "playing" : "stopped") << " at " << p.x << ", " << p.y;
        // Across the square's area every pixel must be ink while playing; while stopped, only the
        // triangle's rows must be ink.
        for (int y = 703; y < 739; ++y)
            for (int x = 454; x < 490; ++x) {
                // The triangle's own rows: 698 + 0.66 x to 744 − 0.66 x, truncated.
                int col = x - 460;
                // For example column 29 (x 489) gives rows 698 + 19.14 to 744 − 19.14, that is 717
                // to 724 after truncation.
                bool inTriangle =
                    col >= 0 && y >= (int)(698 + 0.66 * col) && y <= (int)(744 - 0.66 * col);
                if (playing || inTriangle) {
                    EXPECT_TRUE(isInk(image, x, y)) << x << ", " << y;
                }
            }
    }
}

// The figure is read back from the picture: it is the one percentage whose text matches.
TEST_F(Live, VolumePercentageShowsEveryStepUpAndDown) {
    // Only the percentage is drawn inside this box.
    const SDL_Rect box = {267, 762, 80, 30};
    // Composes a reference for each value from 0 to 100 and collects those that match the box
    // exactly; a clear picture matches exactly one of them.
    auto shownPercent = [&](const Image& image) {
        std::vector<int> shown;
        for (int n = 0; n <= 100; ++n)
            if (differing(image, composed(box, {{std::to_string(n) + " %", 307, 777, 17, ink, 0}}),
                          box) == 0)
                shown.push_back(n);
        return shown;
    };
    // Sums of 0.01 fall a hair below some hundredths (0.1, 0.13, 0.02, ...); each still reads as
    // the step it is, and the way down reaches 0 only at silence.
    struct Walk {
        SDL_Keycode key;
        std::vector<int> sequence;
    } walks[] = {{SDLK_UP, {8, 9, 10, 11, 12, 13, 14, 15, 16}},
                 {SDLK_DOWN, {8, 7, 6, 5, 4, 3, 2, 1, 0}}};
    for (const Walk& walk : walks) {
        // Both walks start at 0.08, which is shown as 8 %.
        audio.volume = 0.08;
        std::vector<int> sequence;
        // Step 0 only draws the starting value, then each step pushes one key press for frame() to
        // handle before the picture is read.
        for (int step = 0; step <= 8; ++step) {
            if (step > 0) {
                SDL_Event event;
                SDL_zero(event);
                event.type = SDL_KEYDOWN;
                event.key.keysym.sym = walk.key;
                ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
            }
            // frame() takes the pushed event and draws, so the screen shows the volume after the
            // key.
            frame();
            Image image = shot();
            std::vector<int> shown = shownPercent(image);
            // Exactly one match is required; none would mean the number is drawn wrong, and two
            // would mean the box cannot tell them apart.
            ASSERT_EQ(shown.size(), 1u) << "step " << step;
            // As well as the box comparison, the found percentage must be painted whole at its own
            // place.
            EXPECT_TRUE(painted(image, std::to_string(shown[0]) + " %", 307, 777, 17, ink));
            sequence.push_back(shown[0]);
        }
        // For example 0.08 pressed up eight times must read 9 through 16 with no step skipped or
        // repeated.
        EXPECT_EQ(sequence, walk.sequence);
    }
}

TEST(VolumePercent, TruncatesButCountsNearWholePercents) {
    struct Case {
        double volume;
        int percent;
    } cases[] = {{0, 0},      {1, 100},    {0.08, 8},  {0.0999999999, 9}, {0.1 - 1e-13, 10},
                 {0.129, 12}, {0.0101, 1}, {0.005, 0}, {0.01 - 1e-12, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(volumePercent(c.volume), c.percent) << c.volume;
}

TEST_F(Live, StatusLine) {
    struct Case {
        SDL_AudioDeviceID device; // nonzero only stands for an open device; draw() never uses it
        bool playing;
        PresetButton hovered;
        bool shaped;
        const char* text;
    } cases[] = {
        {0, false, PresetButton::None, false, "Audio nicht verfügbar"},
        {0, false, PresetButton::None, true, "Audio nicht verfügbar"},
        {7, true, PresetButton::None, false, "TON AKTIV"},
        {7, false, PresetButton::None, true, "BEREIT"},
        {7, false, PresetButton::Lower, false, "Nächste tiefere Prüffrequenz"},
        {7, true, PresetButton::Lower, true, "Nächste tiefere Prüffrequenz"},
        {7, true, PresetButton::Reference, false, "Referenz: 1.000 Hz"},
        {0, false, PresetButton::Reference, true, "Referenz: 1.000 Hz"},
        {7, false, PresetButton::Higher, false, "Nächste höhere Prüffrequenz"},
        {7, true, PresetButton::Higher, true, "Nächste höhere Prüffrequenz"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        device = k.device;
        audio.playing = k.playing;
        hoveredPreset = k.hovered;
        shapedWindow = k.shaped;
        // Only audio.playing decides the colour, even when the text is a hint or the no-audio
        // message.
        SDL_Color colour = k.playing ? playingColour : idleColour;
        EXPECT_STREQ(statusText(), k.text);
        // statusColor() must also be fully opaque.
        EXPECT_TRUE(sameRgb(statusColor(), colour) && statusColor().a == 255);
        Image image = drawn();
        // The line is at y 849 when the window is shaped and at 917 otherwise, and must not appear
        // at the other position.
        EXPECT_TRUE(painted(image, k.text, 472, k.shaped ? 849 : 917, 15, colour));
        EXPECT_FALSE(painted(image, k.text, 472, k.shaped ? 917 : 849, 15, colour));
    }
}

TEST_F(Live, PressedPresetLabelSinksAndDarkens) {
    struct Label {
        PresetButton button;
        const char* s;
        int x, y;
        double angle;
    } labels[] = {{PresetButton::Lower, "−", 202, 140, -30},
                  {PresetButton::Reference, "1k", 477, 68, 0},
                  {PresetButton::Higher, "+", 746, 140, 30}};
    // The colour of the highlight copy that sits under each label.
    const SDL_Color highlight = {235, 199, 125, 255};
    // The highlight one pixel right and down, then the label, both sunk by one when pressed.
    auto expected = [&](const Label& label, const SDL_Rect& box, bool down) {
        // The expected box is the face with the highlight one pixel right of and below the label,
        // and the label in the pressed colour when down; a pressed label and its highlight both
        // move one pixel lower.
        return composed(
            box, {{label.s, label.x + 1, label.y + down + 1, 18, highlight, label.angle},
                  {label.s, label.x, label.y + down, 18, down ? pressedColour : ink, label.angle}});
    };
    // Pressing none and then each button in turn checks both that the pressed label sinks and that
    // the others stay up.
    const PresetButton states[] = {PresetButton::None, PresetButton::Lower, PresetButton::Reference,
                                   PresetButton::Higher};
    for (PresetButton state : states) {
        pressedPreset = state;
        Image image = drawn();
        for (const Label& label : labels) {
            bool down = label.button == state;
            SCOPED_TRACE(std::string(label.s) + (down ? " pressed" : " not pressed"));
            // A 49 by 49 box centred on the label's resting centre holds the label, its highlight
            // and the one-pixel sink.
            SDL_Rect box = {label.x - 24, label.y - 24, 49, 49};
            EXPECT_EQ(differing(image, expected(label, box, down), box), 0);
            // The opposite state must differ, so the check can tell pressed from not pressed.
            EXPECT_GT(differing(image, expected(label, box, !down), box), 0);
        }
    }
}

TEST_F(Live, StatusChangeLeavesNoTrace) {
    struct State {
        SDL_AudioDeviceID device;
        bool playing;
        PresetButton hovered;
        bool shaped;
    };
    struct Case {
        State first, second;
    } cases[] = {
        {{7, true, PresetButton::Lower, false}, {7, false, PresetButton::None, false}},
        {{7, true, PresetButton::Higher, true}, {0, false, PresetButton::None, false}},
        {{0, false, PresetButton::None, false}, {7, true, PresetButton::None, true}},
    };
    // Sets the four globals that the status line depends on.
    auto apply = [](const State& s) {
        device = s.device;
        audio.playing = s.playing;
        hoveredPreset = s.hovered;
        shapedWindow = s.shaped;
    };
    for (const Case& k : cases) {
        // The first state is drawn and then, with no clear in between, the second state is drawn
        // over it.
        apply(k.first);
        draw();
        apply(k.second);
        Image after = drawn();
        // The same second state is drawn again on a fresh magenta screen; if draw() covers
        // everything, both pictures match pixel for pixel.
        clear({255, 0, 255, 255});
        Image fresh = drawn();
        int changed = 0;
        // Counts every pixel of the whole screen that differs, so a leftover from the first status
        // anywhere fails the test.
        for (size_t p = 0; p < after.pixels.size(); ++p)
            changed += after.pixels[p] != fresh.pixels[p];
        EXPECT_EQ(changed, 0) << "pixels differ from a fresh picture of: " << statusText();
    }
}

} // namespace
