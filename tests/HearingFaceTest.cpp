// The hearing test's face: its texts, the audiogram on the dial and the results card, drawn by
// SDL's software renderer and read back.
#include "HearingFace.h"
#include "Kavoni.h"
#include "TempDir.h"

#include <SDL_image.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Renders the hearing test's status texts, the audiogram drawn on the dial and the exported
// results card, then reads pixels back to check where marks land and what colour they have. A
// global environment starts SDL video and TTF once. It makes a W×H ARGB8888 surface with a
// software renderer drawing into it, and points the font and asset paths at the data directory;
// every test then draws through that shared renderer and surface. Pixel helpers judge smoothed
// colours by which channel leads. measured() builds a finished test with known thresholds per ear,
// a not-found result and a deviating retest.
SDL_Surface* screen = NULL;

class Display : public ::testing::Environment {
  public:
    // Runs once before any test; a failed assertion here stops the setup at that point, so later
    // steps are skipped.
    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        ASSERT_EQ(TTF_Init(), 0) << TTF_GetError();
        screen = SDL_CreateRGBSurfaceWithFormat(0, W, H, 32, SDL_PIXELFORMAT_ARGB8888);
        ASSERT_NE(screen, nullptr) << SDL_GetError();
        renderer = SDL_CreateSoftwareRenderer(screen);
        ASSERT_NE(renderer, nullptr) << SDL_GetError();
        // makeAudiogramFace loads its pieces from assetDirectory, as the test that swaps it for a
        // missing directory shows.
        fontPath = KAVONI_DATA_DIR "InstrumentSerif.ttf";
        assetDirectory = KAVONI_DATA_DIR;
    }

    void TearDown() override {
        // Called while the renderer and SDL are still alive, so whatever the face holds is
        // released before they go.
        releaseFace();
        if (renderer) SDL_DestroyRenderer(renderer);
        renderer = NULL;
        if (screen) SDL_FreeSurface(screen);
        IMG_Quit();
        TTF_Quit();
        SDL_Quit();
    }
};

// gtest takes ownership of the environment and runs its SetUp before the first test; the variable
// only exists to make the call at static initialisation.
[[maybe_unused]] ::testing::Environment* const display =
    ::testing::AddGlobalTestEnvironment(new Display);

struct Rgb {
    int r, g, b;
};

Rgb pixel(SDL_Surface* s, int x, int y) {
    // Rows are found through pitch rather than w·4, since rows may be padded; reading a Uint32
    // assumes a 32-bit surface, and every surface passed here is converted to ARGB8888 first.
    // There is no bounds check, so callers keep x and y inside.
    Uint32 p = ((Uint32*)((Uint8*)s->pixels + y * s->pitch))[x];
    Uint8 r, g, b;
    SDL_GetRGB(p, s->format, &r, &g, &b);
    return {r, g, b};
}

// Marks are smoothed, so a colour is judged by which channel leads and by how much.
bool reddish(Rgb c) {
    // For example (200, 100, 90) passes: 200 > 120, 200 > 160 and 200 > 140.
    return c.r > 120 && c.r > c.g + 60 && c.r > c.b + 50;
}
bool bluish(Rgb c) {
    return c.b > 100 && c.b > c.r + 50 && c.b > c.g + 30;
}
bool dark(Rgb c) {
    // Ivory such as (230, 220, 200) sums to 650 and is not dark; the scale's ticks are.
    return c.r + c.g + c.b < 300;
}

std::string describe(Rgb c) {
    std::ostringstream out;
    out << c.r << "," << c.g << "," << c.b;
    return out.str();
}

// Whether any pixel within `radius` of (x, y) passes `test`.
template <typename Test> bool anyNear(SDL_Surface* s, SDL_FPoint p, int radius, Test test) {
    // Scans the square of side 2·radius+1 around the rounded point, skipping pixels off the
    // surface; radius 1 looks at 9 pixels, radius 2 at 25.
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            int x = (int)std::lround(p.x) + dx, y = (int)std::lround(p.y) + dy;
            if (x >= 0 && y >= 0 && x < s->w && y < s->h && test(pixel(s, x, y))) return true;
        }
    return false;
}

ThresholdResult result(int channel, double hz, int db, bool found = true) {
    // A not-found result always carries 0 dB and the reason text; the presentation count is fixed
    // at 12.
    ThresholdResult r;
    r.channel = channel;
    r.frequency = hz;
    r.found = found;
    r.thresholdDb = found ? db : 0;
    r.reason = found ? "" : "Bei 0 dB, dem lautesten Pegel, nicht gehört";
    r.presentations = 12;
    return r;
}

// Right ear quiet at 1 kHz and loud at 4 kHz; the left ear between, and not found at 8 kHz.
HearingTest measured() {
    // Channel 1 is the right ear and -1 the left. The retest at 1 kHz (-70 dB) lies 10 dB from the
    // first right-ear result (-80 dB) and is flagged as deviating.
    HearingTest test;
    test.phase = HearingPhase::Done;
    test.channelCheck = ChannelCheck::Correct;
    test.results = {result(1, 1000, -80), result(1, 4000, -20), result(-1, 1000, -50),
                    result(-1, 4000, -50), result(-1, 8000, 0, false)};
    ThresholdResult retest = result(1, 1000, -70);
    retest.retest = true;
    retest.retestDeviates = true;
    test.results.push_back(retest);
    return test;
}

// ---------------------------------------------------------------------------------------------
// Texts

TEST(HearingTexts, LevelAndFrequency) {
    // Negative levels use the Unicode minus sign, not a hyphen; 0 has no sign.
    const std::pair<int, const char*> levels[] = {
        {0, "0 dB"}, {-5, "−5 dB"}, {-45, "−45 dB"}, {-100, "−100 dB"}};
    for (const auto& c : levels)
        EXPECT_EQ(levelText(c.first), c.second);
    // Below 999.5 Hz the value is rounded to whole hertz; from there it switches to kHz with a
    // decimal comma and no trailing zeros, so 999.6 reads "1 kHz" and 1234 reads "1,234 kHz".
    const std::pair<double, const char*> frequencies[] = {
        {125, "125 Hz"},   {999.4, "999 Hz"},   {999.6, "1 kHz"},    {1000, "1 kHz"},
        {1500, "1,5 kHz"}, {1234, "1,234 kHz"}, {12500, "12,5 kHz"}, {20000, "20 kHz"}};
    for (const auto& c : frequencies)
        EXPECT_EQ(frequencyText(c.first), c.second) << c.first;
}

// A test at a point of its course, as the status line reads it.
HearingTest state(HearingPhase phase, int channel = 0, double hz = 1000, int step = 0,
                  int steps = 16, std::vector<double> frequencies = {}) {
    // The channel check defaults to Correct so that only the cases built by verdict() reach the
    // other outcomes.
    HearingTest test;
    test.phase = phase;
    test.channelCheck = ChannelCheck::Correct;
    test.currentChannel = channel;
    test.currentFrequency = hz;
    test.step = step;
    test.steps = steps;
    test.settings.frequencies = frequencies;
    return test;
}

HearingTest verdict(ChannelCheck check) {
    HearingTest test = state(HearingPhase::ChannelVerdict);
    test.channelCheck = check;
    return test;
}

HearingTest endedEarly() {
    HearingTest test = state(HearingPhase::Done, 0, 1000, 5);
    test.incomplete = true;
    return test;
}

// hintHas is a substring looked for anywhere in the hint, not the whole hint; saveFailed is passed
// straight to hearingStatus.
struct StatusCase {
    const char* what;
    HearingTest test;
    bool saveFailed;
    const char* line;
    const char* hintHas;
};

TEST(HearingTexts, StatusForEachState) {
    using P = HearingPhase;
    // Shared by the cases whose line must not depend on why the channel check failed, and by every
    // finished state.
    const char* next = "L/R: nochmal · Leertaste: weiter";
    const char* back = "T: neuer Test · Esc: Instrument";
    const StatusCase cases[] = {
        {"loudness check", state(P::LoudnessCheck), false, "Dann so lassen · Leertaste: Start",
         "Systemlautstärke"},
        {"channel check", state(P::ChannelCheck), false, "Welches Ohr? L oder R", "Kanalprüfung"},
        {"check correct", verdict(ChannelCheck::Correct), false, "Leertaste: weiter · L/R: nochmal",
         "richtig"},
        {"check wrong", verdict(ChannelCheck::Wrong), false, next, "vertauscht oder Mono"},
        {"check unanswered", verdict(ChannelCheck::Missing), false, next, "keine Antwort"},
        {"familiarisation", state(P::Familiarisation, 1), false, "Rechtes Ohr · Eingewöhnung",
         "Leertaste"},
        {"search", state(P::Threshold, 1, 4000, 3), false, "Rechtes Ohr · 4 kHz · 3 von 16",
         "sobald"},
        {"right retest", state(P::Threshold, 1, 1000, 8), false, "Rechtes Ohr · 1 kHz · 8 von 16",
         "erneut"},
        {"left ear's first", state(P::Threshold, -1, 1000, 9), false,
         "Linkes Ohr · 1 kHz · 9 von 16", "sobald"},
        {"short list's retest", state(P::Threshold, -1, 1000, 6, 6, {1000, 4000}), false,
         "Linkes Ohr · 1 kHz · 6 von 6", "erneut"},
        {"list without 1 kHz", state(P::Threshold, 1, 8000, 2, 4, {4000, 8000}), false,
         "Rechtes Ohr · 8 kHz · 2 von 4", "sobald"},
        {"widest position", state(P::Threshold, 1, 12500, 20, 24), false,
         "Rechtes Ohr · 12,5 kHz · 20 von 24", "sobald"},
        {"done", state(P::Done, 0, 1000, 16), false, back, "gespeichert"},
        {"ended early", endedEarly(), false, back, "abgebrochen"},
        {"not saved", state(P::Done, 0, 1000, 16), true, back, "Ordner nicht beschreibbar"},
    };
    // The status line stays on the dark band at the foot of the shaped window; the hint has
    // the wider band above the ornament.
    TTF_Font* font = TTF_OpenFont(KAVONI_DATA_DIR "InstrumentSerif.ttf", 15);
    // Size 15 is the size the widths below are judged at: the line may take 200 px and the hint
    // 340 px.
    ASSERT_NE(font, nullptr);
    for (const StatusCase& c : cases) {
        HearingStatus status = hearingStatus(c.test, c.saveFailed);
        EXPECT_EQ(status.line, c.line) << c.what;
        EXPECT_NE(status.hint.find(c.hintHas), std::string::npos) << c.what << ": " << status.hint;
        // Only the widths are compared; h is overwritten by the second measurement and unused.
        int lineWidth = 0, hintWidth = 0, h = 0;
        TTF_SizeUTF8(font, status.line.c_str(), &lineWidth, &h);
        TTF_SizeUTF8(font, status.hint.c_str(), &hintWidth, &h);
        EXPECT_LE(lineWidth, 200) << c.what << ": " << status.line;
        EXPECT_LE(hintWidth, 340) << c.what << ": " << status.hint;
    }
    TTF_CloseFont(font);
}

// ---------------------------------------------------------------------------------------------
// The dial

TEST(AudiogramDial, QuietLevelsOutwardAlongTheFrequencyRay) {
    // The dial's centre is (472, 510) in picture units. -100 dB lands on the outer radius and 0 dB
    // on the inner, so quieter levels sit further out along a frequency's ray.
    SDL_FPoint quiet = dialPoint(1000, -100), loud = dialPoint(1000, 0);
    double quietR = std::hypot(quiet.x - 472, quiet.y - 510);
    double loudR = std::hypot(loud.x - 472, loud.y - 510);
    EXPECT_NEAR(quietR, dialOuterRadius, 1e-3);
    EXPECT_NEAR(loudR, dialInnerRadius, 1e-3);
    // Whatever the frequency and level, a mark (radius 5.5) stays off the readout plate.
    for (double hz : {20.0, 30.0, 125.0, 1000.0, 8000.0, 10000.0, 12500.0, 16000.0, 20000.0})
        for (int db = 0; db >= -100; db -= 5) {
            SDL_FPoint p = dialPoint(hz, db);
            for (int dy = -6; dy <= 6; ++dy)
                for (int dx = -6; dx <= 6; ++dx) {
                    // A disc of radius 6 covers the mark's radius of 5.5 plus rounding.
                    if (dx * dx + dy * dy > 36) continue;
                    double x = p.x + dx, y = p.y + dy;
                    // Points are scaled from the screen's W×H to the 1268×1241 units
                    // readoutContains works in.
                    ASSERT_FALSE(KavoniWindow::readoutContains(1268 * x / W, 1241 * y / H))
                        << hz << " Hz at " << db << " dB: " << p.x << "," << p.y;
                }
        }
}

// The face as a surface, `background` left as it was.
SDL_Surface* audiogramShot(const HearingTest& test, const EarlierResult* earlier) {
    // A null face, as with missing assets, gives a null shot rather than a picture of an empty
    // screen.
    SDL_Texture* face = makeAudiogramFace(test.results, earlier);
    if (!face) return NULL;
    // The null target is the surface the software renderer was made on; flushing before the
    // texture is destroyed and the surface copied makes sure the copy holds the drawn face.
    SDL_SetRenderTarget(renderer, NULL);
    SDL_RenderCopy(renderer, face, NULL, NULL);
    SDL_RenderFlush(renderer);
    SDL_DestroyTexture(face);
    // Returns a new surface, which the caller must free.
    return SDL_ConvertSurfaceFormat(screen, SDL_PIXELFORMAT_ARGB8888, 0);
}

TEST(AudiogramDial, EarsThresholdsAndArrowInPlaceOfTheScale) {
    HearingTest test = measured();
    EarlierResult earlier;
    earlier.time = "2026-01-02T03:04:05";
    earlier.results = {result(1, 2000, -90)};
    SDL_Surface* shot = audiogramShot(test, &earlier);
    ASSERT_NE(shot, nullptr) << SDL_GetError();

    // Right: a red ring, open in the middle; left: a blue cross, solid in the middle.
    SDL_FPoint right = dialPoint(1000, -80), left = dialPoint(4000, -50);
    // The ring is looked for 4.5 px above the mark's centre, within one pixel; its centre must not
    // be red, since the ring is open.
    EXPECT_TRUE(anyNear(shot, {right.x, right.y - 4.5f}, 1, reddish))
        << describe(pixel(shot, (int)right.x, (int)right.y - 4));
    EXPECT_FALSE(reddish(pixel(shot, (int)std::lround(right.x), (int)std::lround(right.y))));
    EXPECT_TRUE(bluish(pixel(shot, (int)std::lround(left.x), (int)std::lround(left.y))))
        << describe(pixel(shot, (int)left.x, (int)left.y));
    // The right ear's line from 1 kHz to 4 kHz passes halfway between its marks.
    SDL_FPoint loud = dialPoint(4000, -20);
    // Half way between the right ear's marks at 1 kHz/-80 dB and 4 kHz/-20 dB, within two pixels.
    EXPECT_TRUE(anyNear(shot, {(right.x + loud.x) / 2, (right.y + loud.y) / 2}, 2, reddish));
    // Not found at 8 kHz: the cross at 0 dB and an arrow on towards the centre.
    SDL_FPoint limit = dialPoint(8000, 0), inward = dialPoint(8000, 20);
    EXPECT_TRUE(anyNear(shot, limit, 1, bluish));
    EXPECT_TRUE(anyNear(shot, inward, 2, bluish));
    // The earlier result, faded: reddish but paler than the current ring.
    SDL_FPoint before = dialPoint(2000, -90);
    // Sampled 4.2 px above the earlier mark's centre, on its ring: red must lead blue by more than
    // 20 while green stays above 110, paler than a full red.
    Rgb faded = pixel(shot, (int)std::lround(before.x), (int)std::lround(before.y - 4.2f));
    EXPECT_GT(faded.r, faded.b + 20) << describe(faded);
    EXPECT_GT(faded.g, 110) << describe(faded);
    // No scale: where the tick above the dial's centre was (at 632 Hz, no test frequency) the
    // ivory shows.
    for (int y = 201; y <= 218; ++y)
        EXPECT_FALSE(dark(pixel(shot, 472, y))) << "y " << y;
    SDL_FreeSurface(shot);
}

TEST(AudiogramDial, MissingHousingGivesNoFace) {
    std::string kept = assetDirectory;
    // EXPECT_EQ does not return on failure, so the directory is always restored for later tests.
    assetDirectory = "/nonexistent/";
    EXPECT_EQ(makeAudiogramFace(measured().results, NULL), nullptr);
    assetDirectory = kept;
}

// ---------------------------------------------------------------------------------------------
// The card

std::tm cardTime() {
    // tm_year counts from 1900 and tm_mon from zero; seconds and the remaining fields stay zero
    // from the empty initialiser.
    std::tm t = {};
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 13;
    t.tm_hour = 3;
    t.tm_min = 7;
    return t;
}

TEST(HearingCard, AudiogramWithQuietLevelsAtTheTop) {
    KavoniTest::TempDir dir;
    std::string path = dir.path() + "/hoertest.png";
    HearingTest test = measured();
    ASSERT_TRUE(writeHearingCard(path, test, cardTime(), "Eingebautes Audio", NULL));
    SDL_Surface* loaded = IMG_Load(path.c_str());
    ASSERT_NE(loaded, nullptr) << SDL_GetError();
    // Converted to ARGB8888 because pixel() reads 32-bit pixels and a loaded PNG may have another
    // format.
    SDL_Surface* card = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(loaded);
    ASSERT_NE(card, nullptr);
    EXPECT_GE(card->w, 1600);
    EXPECT_EQ(card->w, cardWidth);
    EXPECT_EQ(card->h, cardHeight);

    SDL_FPoint quiet = cardPoint(test, NULL, 1000, -80), loud = cardPoint(test, NULL, 4000, -20);
    // On the card, quieter levels sit higher and higher frequencies further right.
    EXPECT_LT(quiet.y, loud.y);
    EXPECT_LT(quiet.x, loud.x);
    // Ring radius about 11 px at the card's size: red on the ring, paper in the middle.
    EXPECT_TRUE(anyNear(card, {quiet.x, quiet.y - 11}, 1, reddish));
    EXPECT_FALSE(reddish(pixel(card, (int)quiet.x, (int)quiet.y)));
    EXPECT_TRUE(bluish(pixel(card, (int)std::lround(cardPoint(test, NULL, 4000, -50).x),
                             (int)std::lround(cardPoint(test, NULL, 4000, -50).y))));
    // Not found: the cross at the limit, the arrow below it, towards louder.
    SDL_FPoint limit = cardPoint(test, NULL, 8000, 0);
    EXPECT_TRUE(anyNear(card, limit, 1, bluish));
    // The arrow runs 30 px below the limit, towards louder; nothing blue may sit 30 px above it.
    EXPECT_TRUE(anyNear(card, {limit.x, limit.y + 30}, 2, bluish));
    EXPECT_FALSE(anyNear(card, {limit.x, limit.y - 30}, 2, bluish));
    // Paper at a corner inside the frame, brass on the frame.
    Rgb paper = pixel(card, 100, 100);
    // Paper is bright: its channel sum must exceed 650 of a possible 765.
    EXPECT_GT(paper.r + paper.g + paper.b, 650) << describe(paper);
    Rgb frame = pixel(card, 43, cardHeight / 2);
    // At x 43 the frame is brass: red and green lead blue.
    EXPECT_TRUE(frame.r > frame.b + 60 && frame.g > frame.b + 30) << describe(frame);
    SDL_FreeSurface(card);
}

TEST(HearingCard, WrittenForEveryShapeOfResult) {
    KavoniTest::TempDir dir;
    // No results at all and marked incomplete, the emptiest card a test can leave.
    HearingTest empty;
    empty.phase = HearingPhase::Done;
    empty.incomplete = true;
    HearingTest wide = measured();
    wide.channelCheck = ChannelCheck::Wrong;
    wide.results.push_back(result(1, 20000, -10));
    wide.results.push_back(result(-1, 20, -95));
    // Thirty rows alternating between ears, 300 to 3200 Hz in 100 Hz steps, all at -40 dB.
    for (int i = 0; i < 30; ++i) // far more rows than the standard list gives
        wide.results.push_back(result(i % 2 ? 1 : -1, 300 + 100 * i, -40));
    EarlierResult earlier;
    earlier.time = "2026-01-02T03:04:05";
    earlier.results = {result(1, 1000, -75), result(-1, 1000, -55)};
    const struct {
        const char* what;
        const HearingTest* test;
        const EarlierResult* earlier;
        std::string device;
    } cases[] = {{"nothing measured", &empty, NULL, ""},
                 {"wide and long, with an earlier result", &wide, &earlier,
                  "Gerät mit \"Anführungszeichen\", Komma und Ümläuten"}};
    for (const auto& c : cases) {
        // Both cases write the same path, so the second card replaces the first.
        std::string path = dir.path() + "/card.png";
        ASSERT_TRUE(writeHearingCard(path, *c.test, cardTime(), c.device, c.earlier)) << c.what;
        SDL_Surface* loaded = IMG_Load(path.c_str());
        ASSERT_NE(loaded, nullptr) << c.what << ": " << SDL_GetError();
        EXPECT_EQ(loaded->w, cardWidth) << c.what;
        SDL_FreeSurface(loaded);
    }
}

TEST(HearingCard, UnwritablePathFailsWithoutAFile) {
    KavoniTest::TempDir dir;
    // One path lies in a directory that does not exist, the other is the directory itself; both
    // writes must fail.
    const std::string paths[] = {dir.path() + "/missing/hoertest.png", dir.path()};
    for (const std::string& path : paths) {
        EXPECT_FALSE(writeHearingCard(path, measured(), cardTime(), "x", NULL)) << path;
    }
    // The failed write must leave no file behind at the missing path.
    std::ifstream none(dir.path() + "/missing/hoertest.png");
    EXPECT_FALSE(none.good());
}

} // namespace
