// The hearing test's face and results card. Marks are drawn as triangles at twice the size and
// scaled down, which smooths their edges on every renderer; texts come after at full size.
#include "HearingFace.h"

#include "Kavoni.h"

#include <SDL_image.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

const int hintY = 811;
// Level 0 dB sits on the inner radius and -100 dB on the outer, so quieter thresholds lie farther
// out.
const double dialInnerRadius = 212;
const double dialOuterRadius = 284;
const int cardWidth = 1654;
const int cardHeight = 2339;

// Red for the right ear and blue for the left, as audiograms commonly use; ivory is the dial's
// ground, paper the card's.
static const SDL_Color rightInk = {176, 30, 36, 255};
static const SDL_Color leftInk = {26, 64, 156, 255};
static const SDL_Color ivory = {244, 235, 211, 255};
static const SDL_Color paper = {249, 243, 228, 255};
static const SDL_Color brass = {172, 128, 52, 255};
// Test frequencies every audiogram shows, whatever was measured.
static const double chartHz[7] = {125, 250, 500, 1000, 2000, 4000, 8000};

// ---------------------------------------------------------------------------------------------
// Texts

std::string levelText(int levelDb) {
    // Zero carries no sign; other levels get a typographic minus (U+2212) or a plus, so -35 gives
    // "−35 dB".
    if (levelDb == 0) return "0 dB";
    return std::string(levelDb < 0 ? "−" : "+") + std::to_string(std::abs(levelDb)) + " dB";
}

std::string frequencyText(double hz) {
    // Rounded to whole hertz first, so 437.5 shows as "438 Hz". From 1000 up thousands and three
    // decimals are joined by a comma, then trailing zeros and a bare comma are trimmed: 1500 gives
    // "1,5 kHz", 10000 gives "10,000" and then "10 kHz", the trim stopping at the comma.
    long value = std::lround(hz);
    if (value < 1000) return std::to_string(value) + " Hz";
    char buffer[32];
    snprintf(buffer, sizeof buffer, "%ld,%03ld", value / 1000, value % 1000);
    std::string s = buffer;
    while (s.back() == '0')
        s.pop_back();
    if (s.back() == ',') s.pop_back();
    return s + " kHz";
}

// The label on the dial and the chart: "125", "1k", "1,5k".
static std::string shortFrequency(double hz) {
    // Built from frequencyText so both agree: " kHz" becomes "k", otherwise the three characters "
    // Hz" are cut.
    std::string s = frequencyText(hz);
    if (s.size() > 4 && s.compare(s.size() - 4, 4, " kHz") == 0)
        return s.substr(0, s.size() - 4) + "k";
    return s.substr(0, s.size() - 3);
}

std::string channelCheckText(ChannelCheck outcome) {
    switch (outcome) {
    case ChannelCheck::Correct:
        return "richtig, links und rechts getrennt";
    case ChannelCheck::Wrong:
        return "falsch: Seiten vertauscht oder Mono";
    case ChannelCheck::Missing:
        return "keine Antwort";
    default:
        return "nicht durchgeführt";
    }
}

static std::string earText(int channel) {
    // Any non-negative channel is named as the right ear.
    return channel < 0 ? "Linkes Ohr" : "Rechtes Ohr";
}

// Whether the step under test is an ear's 1 kHz retest: the last step of each ear's half, when
// the list has 1 kHz (the default list has).
static bool retestStep(const HearingTest& test) {
    // steps is split evenly between the ears and step counts from 1, so with 16 steps the retests
    // are steps 8 and 16: (8 - 1) % 8 == 7. An empty list stands for the default list.
    const std::vector<double>& list = test.settings.frequencies;
    bool oneK = list.empty() || std::find(list.begin(), list.end(), 1000.0) != list.end();
    int perEar = test.steps / 2;
    return oneK && perEar > 0 && test.step > 0 && (test.step - 1) % perEar == perEar - 1;
}

HearingStatus hearingStatus(const HearingTest& test, bool saveFailed) {
    // Each phase gives two lines; every phase after the threshold runs falls through to the result
    // text below.
    const char* again = "L/R: nochmal · Leertaste: weiter";
    const char* listen = "Leertaste, sobald Sie einen Ton hören, auch leise";
    std::string ear = earText(test.currentChannel);
    switch (test.phase) {
    case HearingPhase::LoudnessCheck:
        return {"Systemlautstärke: Ton deutlich, aber angenehm",
                "Dann so lassen · Leertaste: Start"};
    case HearingPhase::ChannelCheck:
        return {"Kanalprüfung: ein Ton links, einer rechts", "Welches Ohr? L oder R"};
    case HearingPhase::ChannelVerdict:
        if (test.channelCheck == ChannelCheck::Correct)
            return {"Kanäle richtig · im Test: Leertaste bei jedem Ton",
                    "Leertaste: weiter · L/R: nochmal"};
        if (test.channelCheck == ChannelCheck::Wrong)
            return {"Kanalprüfung falsch: Seiten vertauscht oder Mono?", again};
        return {"Kanalprüfung: keine Antwort", again};
    case HearingPhase::Familiarisation:
        return {listen, ear + " · Eingewöhnung"};
    case HearingPhase::Threshold:
        return {retestStep(test) ? "1 kHz zum Vergleich erneut · Leertaste bei jedem Ton" : listen,
                ear + " · " + frequencyText(test.currentFrequency) + " · " +
                    std::to_string(test.step) + " von " + std::to_string(test.steps)};
    default:
        break;
    }
    // A failed save outranks an aborted test in the hint.
    std::string hint = saveFailed        ? "Nicht gespeichert: Ordner nicht beschreibbar"
                       : test.incomplete ? "Hörtest abgebrochen · Messwerte gespeichert"
                                         : "Hörtest beendet · Ergebnis gespeichert";
    return {hint, "T: neuer Test · Esc: Instrument"};
}

// ---------------------------------------------------------------------------------------------
// Marks as triangles

static SDL_Color mix(SDL_Color c, SDL_Color ground, double share) {
    // share is the weight of c: the faded marks' 0.38 takes 38% of the ink and 62% of the ground
    // per channel, rounded.
    auto blend = [&](Uint8 a, Uint8 b) { return (Uint8)std::lround(a * share + b * (1 - share)); };
    return {blend(c.r, ground.r), blend(c.g, ground.g), blend(c.b, ground.b), 255};
}

static SDL_Vertex vertex(double x, double y, SDL_Color c) {
    SDL_Vertex v;
    v.position = {(float)x, (float)y};
    v.color = c;
    // With no texture given to SDL_RenderGeometry the coordinates are unused and set to zero.
    v.tex_coord = {0, 0};
    return v;
}

static void triangles(const std::vector<SDL_Vertex>& v) {
    // No index list is passed, so each run of three vertices is one triangle.
    if (!v.empty()) SDL_RenderGeometry(renderer, NULL, v.data(), (int)v.size(), NULL, 0);
}

static void quad(std::vector<SDL_Vertex>& v, SDL_FPoint a, SDL_FPoint b, SDL_FPoint c, SDL_FPoint d,
                 SDL_Color colour) {
    // Two triangles, a-b-c and a-c-d, so the corners must come in order around the quad.
    for (SDL_FPoint p : {a, b, c, a, c, d})
        v.push_back(vertex(p.x, p.y, colour));
}

// A straight stroke of the given width with square ends.
static void stroke(double x0, double y0, double x1, double y1, double width, SDL_Color c) {
    double dx = x1 - x0, dy = y1 - y0, length = std::hypot(dx, dy);
    if (length <= 0) return;
    // (ux, uy) is half the width along the stroke and (-uy, ux) half the width across it; every
    // corner also steps half a width past its end, which gives the square ends. A zero-length
    // stroke has no direction and draws nothing.
    double ux = dx / length * width / 2, uy = dy / length * width / 2;
    std::vector<SDL_Vertex> v;
    quad(v, {(float)(x0 - uy - ux), (float)(y0 + ux - uy)},
         {(float)(x1 - uy + ux), (float)(y1 + ux + uy)},
         {(float)(x1 + uy + ux), (float)(y1 - ux + uy)},
         {(float)(x0 + uy - ux), (float)(y0 - ux - uy)}, c);
    triangles(v);
}

// The band between two radii over the angles a0..a1 (a full ring for 0..2 pi).
static void band(double cx, double cy, double inner, double outer, double a0, double a1,
                 SDL_Color c) {
    // About one segment per 3 px of outer arc, never fewer than 8: a full ring of radius 284 gets
    // 2π·284/3, or 594. With an inner radius of 0 each quad folds into a triangle from the centre,
    // which is how filledCircle fills a disc.
    int steps = std::max(8, (int)(std::fabs(a1 - a0) * outer / 3));
    std::vector<SDL_Vertex> v;
    for (int i = 0; i < steps; ++i) {
        double p = a0 + (a1 - a0) * i / steps, q = a0 + (a1 - a0) * (i + 1) / steps;
        quad(v, {(float)(cx + inner * std::cos(p)), (float)(cy + inner * std::sin(p))},
             {(float)(cx + outer * std::cos(p)), (float)(cy + outer * std::sin(p))},
             {(float)(cx + outer * std::cos(q)), (float)(cy + outer * std::sin(q))},
             {(float)(cx + inner * std::cos(q)), (float)(cy + inner * std::sin(q))}, c);
    }
    triangles(v);
}

static void filledCircle(double cx, double cy, double r, SDL_Color c) {
    band(cx, cy, 0, r, 0, 2 * pi, c);
}

// ---------------------------------------------------------------------------------------------
// The audiogram, on the dial or on the card's chart

struct Chart {
    bool dial;     // polar on the dial, else the card's rectangle
    SDL_FRect box; // the card's plot area
    double lowHz;  // the card's frequency axis, left and right edge
    double highHz;
    double size;      // line and mark size: 1 on the dial
    SDL_Color ground; // what the marks are drawn on
};

static double dialRadius(double levelDb) {
    // Linear in level: 0 dB at 212, -50 dB at 248, -100 dB at 284; levels above 0 fall inside the
    // inner radius.
    return dialInnerRadius + (dialOuterRadius - dialInnerRadius) * -levelDb / 100.0;
}

SDL_FPoint dialPoint(double hz, int levelDb) {
    double a = dialAngle(hz), r = dialRadius(levelDb);
    // Centred at (472, 510) on the face, with the angle from dialAngle.
    return {(float)(472 + r * std::cos(a)), (float)(510 + r * std::sin(a))};
}

// The card's level axis: -100 dB at the top, room below 0 dB for the not-found arrows.
static const double chartTopDb = -105;
static const double chartBottomDb = 12;

static SDL_FPoint chartPoint(const Chart& chart, double hz, double levelDb) {
    // The dial takes whole decibels, so a fractional level is truncated towards zero.
    if (chart.dial) return dialPoint(hz, (int)levelDb);
    // Frequency is spread logarithmically between lowHz and highHz, level linearly: -100 dB lands
    // 5/117 of the height down and 0 dB at 105/117, leaving the strip below for the not-found
    // arrows.
    double fx = std::log(hz / chart.lowHz) / std::log(chart.highHz / chart.lowHz);
    double fy = (levelDb - chartTopDb) / (chartBottomDb - chartTopDb);
    return {(float)(chart.box.x + fx * chart.box.w), (float)(chart.box.y + fy * chart.box.h)};
}

static void circleMark(double x, double y, double size, SDL_Color c, SDL_Color ground) {
    filledCircle(x, y, 5.5 * size, c);
    // The inner disc is painted in the ground colour, so the ring hides any line that runs into
    // its centre.
    filledCircle(x, y, 3.6 * size, ground);
}

static void crossMark(double x, double y, double size, SDL_Color c) {
    double arm = 5.2 * size;
    stroke(x - arm, y - arm, x + arm, y + arm, 2.2 * size, c);
    stroke(x - arm, y + arm, x + arm, y - arm, 2.2 * size, c);
}

// The not-found mark: the ear's symbol at the limit and an arrow towards louder.
static void arrowMark(const Chart& chart, double hz, double size, SDL_Color c) {
    // The direction runs from 0 dB towards +10 dB: downward on the card, inward on the dial. The
    // two points always differ there, so length is never zero.
    SDL_FPoint at = chartPoint(chart, hz, 0), louder = chartPoint(chart, hz, 10);
    double dx = louder.x - at.x, dy = louder.y - at.y, length = std::hypot(dx, dy);
    dx /= length;
    dy /= length;
    // The shaft runs from 6.5 to 11.5 units out, the head filling the last 5.5; its base lies 1.6
    // head lengths behind the tip with a half-width of one head.
    double start = 6.5 * size, end = 17 * size, head = 5.5 * size;
    double tipX = at.x + dx * end, tipY = at.y + dy * end;
    stroke(at.x + dx * start, at.y + dy * start, tipX - dx * head, tipY - dy * head, 1.8 * size, c);
    std::vector<SDL_Vertex> v = {
        vertex(tipX, tipY, c),
        vertex(tipX - dx * head * 1.6 - dy * head, tipY - dy * head * 1.6 + dx * head, c),
        vertex(tipX - dx * head * 1.6 + dy * head, tipY - dy * head * 1.6 - dx * head, c)};
    triangles(v);
}

// One ear's thresholds (retests left to the table): found ones joined in frequency order, the
// line broken where a threshold was not found. An earlier result comes from a file, so what lies
// off the scales is left out or held at its edge.
static void earMarks(const Chart& chart, const std::vector<ThresholdResult>& results, int channel,
                     bool faded) {
    std::vector<const ThresholdResult*> ear;
    // Only this ear's first measurements within 20 to 20000 Hz are kept and then sorted, so lines
    // join neighbouring frequencies whatever order they were measured in.
    for (const ThresholdResult& r : results)
        if (r.channel == channel && !r.retest && r.frequency >= 20 && r.frequency <= 20000)
            ear.push_back(&r);
    std::sort(ear.begin(), ear.end(), [](const ThresholdResult* a, const ThresholdResult* b) {
        return a->frequency < b->frequency;
    });
    SDL_Color c = channel > 0 ? rightInk : leftInk;
    if (faded) c = mix(c, chart.ground, 0.38);
    double size = chart.size * (faded ? 0.85 : 1.0);
    auto level = [](const ThresholdResult* r) {
        // Found levels are clamped to -100..0 dB; a threshold not found is placed at 0 dB, the
        // loudest level.
        return r->found ? std::max(-100, std::min(0, r->thresholdDb)) : 0;
    };
    for (size_t i = 0; i + 1 < ear.size(); ++i) {
        // A segment needs both ends found, so a missing threshold breaks the line on both its
        // sides.
        if (!ear[i]->found || !ear[i + 1]->found) continue;
        SDL_FPoint a = chartPoint(chart, ear[i]->frequency, level(ear[i]));
        SDL_FPoint b = chartPoint(chart, ear[i + 1]->frequency, level(ear[i + 1]));
        stroke(a.x, a.y, b.x, b.y, (faded ? 1.4 : 1.8) * chart.size, c);
    }
    // Lines were drawn first so the marks cover them: right ear circles, left ear crosses, and an
    // arrow beside each not-found mark.
    for (const ThresholdResult* r : ear) {
        SDL_FPoint p = chartPoint(chart, r->frequency, level(r));
        if (!r->found) arrowMark(chart, r->frequency, size, c);
        if (channel > 0)
            circleMark(p.x, p.y, size, c, chart.ground);
        else
            crossMark(p.x, p.y, size, c);
    }
}

static void thresholdMarks(const Chart& chart, const std::vector<ThresholdResult>& results,
                           const EarlierResult* earlier) {
    // Earlier results go first so today's marks lie over them; only channels 1 and -1 are drawn.
    if (earlier) {
        earMarks(chart, earlier->results, 1, true);
        earMarks(chart, earlier->results, -1, true);
    }
    earMarks(chart, results, 1, false);
    earMarks(chart, results, -1, false);
}

// The frequencies the axis marks: the usual ones and whatever else was measured.
static std::vector<double> axisFrequencies(const std::vector<ThresholdResult>& results) {
    // A measured frequency within 0.5 Hz of one already listed adds nothing (1000.2 merges with
    // 1000) while 437.5 adds a line; the seven usual ones are always present.
    std::vector<double> hz(chartHz, chartHz + 7);
    for (const ThresholdResult& r : results)
        if (r.frequency >= 20 && r.frequency <= 20000 &&
            std::none_of(hz.begin(), hz.end(),
                         [&](double f) { return std::fabs(f - r.frequency) < 0.5; }))
            hz.push_back(r.frequency);
    std::sort(hz.begin(), hz.end());
    return hz;
}

// ---------------------------------------------------------------------------------------------
// Off-screen drawing

// A software renderer on `surface` stands in for the global one while the face's helpers draw.
struct Stand {
    SDL_Renderer* previous;
    SDL_Renderer* own;
};

static bool standIn(SDL_Surface* surface, Stand& stand) {
    stand.previous = renderer;
    stand.own = SDL_CreateSoftwareRenderer(surface);
    if (!stand.own) {
        SDL_Log("Kein Zeichenziel für die Hörtestgrafik: %s", SDL_GetError());
        return false;
    }
    renderer = stand.own;
    return true;
}

static void standDown(Stand& stand) {
    SDL_RenderFlush(stand.own);
    renderer = stand.previous;
    SDL_DestroyRenderer(stand.own);
}

static SDL_Surface* newSurface(int w, int h) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!s) SDL_Log("Kein Speicher für die Hörtestgrafik: %s", SDL_GetError());
    return s;
}

// Draws `marks` at twice the size over `area` of `surface` and scales the result back into it;
// the marks' coordinates are relative to the area.
template <typename Marks>
static bool smoothMarks(SDL_Surface* surface, SDL_Rect area, Marks marks) {
    // The area is first copied up at twice its size, so the marks blend onto what is already drawn
    // there.
    SDL_Surface* big = newSurface(area.w * 2, area.h * 2);
    if (!big) return false;
    // Copied, not blended: the surface's alpha is the picture's.
    SDL_SetSurfaceBlendMode(surface, SDL_BLENDMODE_NONE);
    bool ok = SDL_BlitScaled(surface, &area, big, NULL) == 0;
    Stand stand;
    if (ok && standIn(big, stand)) {
        // Scale 2 lets the marks use the area's own coordinates on the doubled surface; the linear
        // stretch back averages the pixels down. Any failed step is logged once and gives false.
        SDL_RenderSetScale(renderer, 2, 2);
        SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
        marks();
        standDown(stand);
        ok = SDL_SoftStretchLinear(big, NULL, surface, &area) == 0;
    } else {
        ok = false;
    }
    if (!ok) SDL_Log("Hörtestgrafik nicht gezeichnet: %s", SDL_GetError());
    SDL_FreeSurface(big);
    return ok;
}

static int textWidth(const std::string& s, int size) {
    int w = 0, h = 0;
    TTF_Font* f = font(size);
    // A missing font or a failed measurement counts as zero width.
    if (!f || TTF_SizeUTF8(f, s.c_str(), &w, &h) != 0) return 0;
    return w;
}

// Text starting at x rather than centred on it.
static void leftText(const std::string& s, int x, int y, int size, SDL_Color c) {
    int w = textWidth(s, size);
    // text centres on its x, so shifting by half the width makes x the left edge.
    text(s, x + w / 2, y, size, c, 0);
}

// The axis frequencies that get a label at `size`: the usual ones, then the others where they
// leave room beside those already named; `place` is a label's position along the axis.
template <typename Place>
static std::vector<double> labelled(const std::vector<double>& hz, int size, Place place) {
    // The usual frequencies come first and so always win a label; the others compete for the gaps
    // left.
    std::vector<double> order;
    for (double f : hz)
        if (std::count(chartHz, chartHz + 7, f)) order.push_back(f);
    for (double f : hz)
        if (!std::count(chartHz, chartHz + 7, f)) order.push_back(f);
    std::vector<double> named;
    for (double f : order) {
        double half = textWidth(shortFrequency(f), size) / 2.0;
        // A label is free when its place is at least both half-widths plus half the font size from
        // every named one; two 40 px labels at size 16 need 48 px.
        bool free = std::all_of(named.begin(), named.end(), [&](double g) {
            return std::fabs(place(f) - place(g)) >=
                   half + textWidth(shortFrequency(g), size) / 2.0 + size / 2.0;
        });
        if (free) named.push_back(f);
    }
    return named;
}

// ---------------------------------------------------------------------------------------------
// The dial

// The level rings are named in a gap on the free stretch below 63 Hz.
static const double ringLabelAngle = pi + 0.13 * pi;
// The rings stop this far on each side of ringLabelAngle, leaving the gap the dB labels go in.
static const double ringGap = 0.035 * pi;

static void dialGrid(const std::vector<double>& hz) {
    SDL_Color faint = {ink.r, ink.g, ink.b, 46};
    SDL_Color strong = {ink.r, ink.g, ink.b, 150};
    // A ring every 10 dB from 0 to -100, each 50 dB a little wider and darker; each runs from pi
    // to 2 pi, the half above the centre since screen y grows downward, split around the label
    // gap.
    for (int level = 0; level >= -100; level -= 10) {
        double r = dialRadius(level), half = level % 50 == 0 ? 0.7 : 0.5;
        SDL_Color c = level % 50 == 0 ? strong : faint;
        band(472, 510, r - half, r + half, pi, ringLabelAngle - ringGap, c);
        band(472, 510, r - half, r + half, ringLabelAngle + ringGap, 2 * pi, c);
    }
    for (double f : hz) {
        // Per frequency a faint spoke across the rings, about 1.2 px wide at radius 250, and a
        // short dark tick outside them from 306 to 313.
        double a = dialAngle(f);
        band(472, 510, dialInnerRadius - 3, dialOuterRadius + 3, a - 0.6 / 250, a + 0.6 / 250,
             SDL_Color{ink.r, ink.g, ink.b, 70});
        band(472, 510, 306, 313, a - 1.2 / 310, a + 1.2 / 310, ink);
    }
}

static void dialLabels(const std::vector<double>& hz, bool earlier) {
    // Labels sit at radius 294 and their places are arc lengths (294 times the angle), so the free
    // test compares distances along the rim in pixels.
    for (double f : labelled(hz, 16, [](double f) { return 294 * dialAngle(f); })) {
        double a = dialAngle(f);
        text(shortFrequency(f), (int)std::lround(472 + 294 * std::cos(a)),
             (int)std::lround(510 + 294 * std::sin(a)), 16, ink, 0);
    }
    double c = std::cos(ringLabelAngle), s = std::sin(ringLabelAngle);
    // Only 0, -50 and -100 dB are named, inside the ring gaps.
    for (int level = 0; level >= -100; level -= 50) {
        double r = dialRadius(level);
        text(level == 0 ? "0 dB" : "−" + std::to_string(-level), (int)std::lround(472 + r * c),
             (int)std::lround(510 + r * s), 14, ink, 0);
    }
    // These places sit beside the marks of dialLegendMarks; the two must move together.
    leftText("Rechts", 322, 388, 15, ink);
    leftText("Links", 322, 410, 15, ink);
    if (earlier) leftText("früher", 590, 399, 15, ink);
}

static void dialLegendMarks(bool earlier) {
    circleMark(310, 388, 1, rightInk, ivory);
    crossMark(310, 410, 1, leftInk);
    if (earlier) {
        circleMark(566, 399, 0.85, mix(rightInk, ivory, 0.38), ivory);
        crossMark(578, 399, 0.85, mix(leftInk, ivory, 0.38));
    }
}

SDL_Texture* makeAudiogramFace(const std::vector<ThresholdResult>& results,
                               const EarlierResult* earlier) {
    SDL_Renderer* target = renderer;
    SDL_Surface* face = newSurface(W, H);
    if (!face) return NULL;
    SDL_Texture* texture = NULL;
    Stand stand;
    bool ok = standIn(face, stand);
    if (ok) {
        // The instrument's face is the ground; if drawFace fails, nothing further is drawn.
        ok = drawFace(false);
        standDown(stand);
    }
    std::vector<double> hz = axisFrequencies(results);
    Chart chart = {true, {}, 0, 0, 1, ivory};
    // The ok chain stops at the first failed step; the face surface is freed on every path and
    // NULL returned on failure.
    ok = ok && smoothMarks(face, {0, 0, W, H}, [&]() {
             dialGrid(hz);
             dialLegendMarks(earlier != NULL);
             thresholdMarks(chart, results, earlier);
         });
    ok = ok && standIn(face, stand);
    if (ok) {
        dialLabels(hz, earlier != NULL);
        standDown(stand);
        // The caller receives the texture and is the one to destroy it.
        texture = SDL_CreateTextureFromSurface(target, face);
        // It stands in for the background, which replaces what is under it.
        if (texture) SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
        if (!texture) SDL_Log("Hörtestgrafik nicht übertragen: %s", SDL_GetError());
    }
    SDL_FreeSurface(face);
    return texture;
}

// ---------------------------------------------------------------------------------------------
// The card

static std::string dateText(const std::tm& t) {
    char buffer[64];
    // Day.month.year and hours:minutes with "Uhr"; tm_mon counts from 0 and tm_year from 1900,
    // hence the corrections.
    snprintf(buffer, sizeof buffer, "%02d.%02d.%04d, %02d:%02d Uhr", t.tm_mday, t.tm_mon + 1,
             t.tm_year + 1900, t.tm_hour, t.tm_min);
    return buffer;
}

// "2026-11-12T14:03:00" as the card writes dates; the text itself when it is not one.
static std::string isoDateText(const std::string& iso) {
    std::tm t = {};
    // Needs year, month, day, hour and minute; seconds are ignored, and fewer fields return the
    // text unchanged.
    if (std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
                    &t.tm_min) != 5)
        return iso;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    return dateText(t);
}

// Words of `s` in lines no wider than `width` at `size`.
static std::vector<std::string> wrapped(const std::string& s, int size, int width) {
    std::vector<std::string> lines;
    std::string line;
    size_t at = 0;
    while (at < s.size()) {
        // Breaks only at spaces; a word is moved only when the line already holds one, so a word
        // wider than width gets a line of its own.
        size_t end = s.find(' ', at);
        if (end == std::string::npos) end = s.size();
        std::string word = s.substr(at, end - at);
        std::string longer = line.empty() ? word : line + " " + word;
        if (!line.empty() && textWidth(longer, size) > width) {
            lines.push_back(line);
            line = word;
        } else {
            line = longer;
        }
        at = end + 1;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

static void fillRect(int x, int y, int w, int h, SDL_Color c) {
    SDL_Rect r = {x, y, w, h};
    color(c);
    SDL_RenderFillRect(renderer, &r);
}

static void frameRect(int x, int y, int w, int h, int thickness, SDL_Color c) {
    // The frame lies inside the rectangle, thickness pixels on each side.
    fillRect(x, y, w, thickness, c);
    fillRect(x, y + h - thickness, w, thickness, c);
    fillRect(x, y, thickness, h, c);
    fillRect(x + w - thickness, y, thickness, h, c);
}

static void chartGrid(const Chart& chart, const std::vector<double>& hz) {
    SDL_Color faint = mix(ink, paper, 0.18), strong = mix(ink, paper, 0.45);
    const SDL_FRect& b = chart.box;
    for (int level = -100; level <= 0; level += 10) {
        // Any frequency gives the same y, which depends on the level alone; each 50 dB line is
        // thicker and darker.
        double y = chartPoint(chart, 1000, level).y;
        stroke(b.x, y, b.x + b.w, y, level % 50 == 0 ? 2.2 : 1.2, level % 50 ? faint : strong);
    }
    for (double f : hz) {
        double x = chartPoint(chart, f, 0).x;
        stroke(x, b.y, x, b.y + b.h, 1.2, faint);
    }
}

static void chartLabels(const Chart& chart, const std::vector<double>& hz) {
    const SDL_FRect& b = chart.box;
    // Frequency labels above the plot, level labels left of it every 10 dB, and the level title
    // turned by -90.
    for (double f : labelled(hz, 27, [&](double f) { return chartPoint(chart, f, 0).x; }))
        text(shortFrequency(f), (int)chartPoint(chart, f, 0).x, (int)b.y - 26, 27, ink, 0);
    text("Frequenz in Hz", (int)(b.x + b.w / 2), (int)b.y - 68, 27, ink, 0);
    for (int level = -100; level <= 0; level += 10)
        text(level == 0 ? "0" : "−" + std::to_string(-level), (int)b.x - 38,
             (int)chartPoint(chart, 1000, level).y, 27, ink, 0);
    text("Pegel in dB · oben: leiseste Töne, gutes Gehör", (int)b.x - 100, (int)(b.y + b.h / 2), 27,
         ink, -90);
}

static void legend(int x, int y, bool earlier, const std::string& earlierTime) {
    circleMark(x, y, 2.2, rightInk, paper);
    leftText("Rechtes Ohr", x + 26, y, 27, ink);
    crossMark(x + 250, y, 2.2, leftInk);
    leftText("Linkes Ohr", x + 276, y, 27, ink);
    // The legend draws its own downward arrow, matching the not-found arrows on the card's chart.
    stroke(x + 490, y - 14, x + 490, y + 4, 4, ink);
    triangles(
        {vertex(x + 490, y + 16, ink), vertex(x + 480, y + 2, ink), vertex(x + 500, y + 2, ink)});
    leftText("nicht gefunden", x + 510, y, 27, ink);
    if (earlier) {
        circleMark(x + 730, y, 1.9, mix(rightInk, paper, 0.38), paper);
        crossMark(x + 758, y, 1.9, mix(leftInk, paper, 0.38));
        leftText("blass: Messung vom " + isoDateText(earlierTime), x + 784, y, 27, ink);
    }
}

static std::vector<std::string> tableRow(const ThresholdResult& r) {
    std::string threshold;
    if (r.found)
        threshold = levelText(r.thresholdDb);
    else
        threshold = "nicht gefunden" + (r.reason.empty() ? "" : ": " + r.reason);
    // A retest row gets " erneut" after its frequency and the deviation note only when
    // retestDeviates is set.
    if (r.retest && r.retestDeviates) threshold += " (weicht über 5 dB ab)";
    return {r.channel < 0 ? "links" : "rechts",
            frequencyText(r.frequency) + (r.retest ? " erneut" : ""),
            threshold,
            std::to_string(r.presentations),
            std::to_string(r.falseResponses),
            r.reliable ? "ja" : "nein"};
}

struct Column {
    const char* title;
    int x;
};

// Where each column starts; the last entry is the right edge of the table.
static const Column columns[7] = {
    {"Ohr", 150},           {"Frequenz", 262},        {"Schwelle", 450},
    {"Darbietungen", 1030}, {"Fehlreaktionen", 1210}, {"zuverlässig", 1400},
    {"", cardWidth - 120}};

// The values, one row each, between `top` and `bottom`; rows that do not fit at a legible size
// are counted in a last line instead (the CSV has them all).
static void drawTable(const HearingTest& test, int top, int bottom) {
    int rows = (int)test.results.size();
    // The row height fits every row plus the header, clamped to 30..42 px; when rows do not fit,
    // one gives way to the overflow line. For 500 px and 20 rows: 500/21 = 23 lifts to 30,
    // capacity 500/30 - 1 = 15, 14 rows shown and "6 weitere"; size min(26, 30·3/5 + 2) = 20.
    int rowHeight = std::max(30, std::min(42, (bottom - top) / std::max(1, rows + 1)));
    int capacity = (bottom - top) / rowHeight - 1;
    int shown = rows <= capacity ? rows : capacity - 1;
    int size = std::min(26, rowHeight * 3 / 5 + 2);
    for (int k = 0; k < 6; ++k)
        leftText(columns[k].title, columns[k].x, top, size, ink);
    fillRect(140, top + rowHeight / 2 + 2, cardWidth - 260, 2, brass);
    for (int i = 0; i < shown; ++i) {
        const ThresholdResult& r = test.results[i];
        int rowY = top + (i + 1) * rowHeight + 4;
        // A thin rule marks where the channel changes between rows.
        if (i > 0 && r.channel != test.results[i - 1].channel)
            fillRect(140, rowY - rowHeight / 2, cardWidth - 260, 1, mix(brass, paper, 0.5));
        std::vector<std::string> cells = tableRow(r);
        for (int k = 0; k < 6; ++k) {
            // A long reason gets a smaller size rather than running into the next column.
            int fit = size;
            // Shrinks a point at a time, down to 16, until the cell fits its column less 16 px;
            // for k = 5 columns[6], the table's right edge, bounds it.
            while (fit > 16 && textWidth(cells[k], fit) > columns[k + 1].x - columns[k].x - 16)
                --fit;
            // A threshold not found and an unreliable result are printed in the right ear's red.
            leftText(cells[k], columns[k].x, rowY, fit,
                     (k == 2 && !r.found) || (k == 5 && !r.reliable) ? rightInk : ink);
        }
    }
    int last = top + (shown + 1) * rowHeight + 4;
    if (rows == 0) leftText("Keine Messwerte.", columns[0].x, last, size, ink);
    if (shown < rows)
        leftText("… und " + std::to_string(rows - shown) + " weitere Werte in der CSV-Datei",
                 columns[0].x, last, size, ink);
}

// The note on what the levels mean, at the foot of the card; returns its top.
static int drawNote() {
    std::string note =
        "Die Pegel sind relativ zum vollen Pegel dieses Ausgabegeräts bei seiner "
        "Lautstärkeeinstellung (0 dB ist der lauteste Ton des Instruments), keine kalibrierten "
        "dB HL: Sie lassen sich nur mit Messungen am selben Gerät bei derselben Lautstärke "
        "vergleichen. Diese Karte ist keine medizinische Diagnose; wer an seinem Gehör zweifelt, "
        "lässt es ärztlich oder beim Hörakustiker prüfen.";
    // The note is measured and hung from the card's foot first, so the table's bottom follows from
    // its length.
    std::vector<std::string> lines = wrapped(note, 27, cardWidth - 300);
    int top = cardHeight - 110 - (int)lines.size() * 38;
    fillRect(140, top - 30, cardWidth - 260, 2, brass);
    for (size_t i = 0; i < lines.size(); ++i)
        leftText(lines[i], 150, top + (int)i * 38, 27, ink);
    return top - 30;
}

static void drawCard(const HearingTest& test, const std::tm& when, const std::string& device) {
    // Only the ground, frames, title lines and status lines go here, before the smoothed chart is
    // laid over.
    fillRect(0, 0, cardWidth, cardHeight, paper);
    frameRect(40, 40, cardWidth - 80, cardHeight - 80, 7, brass);
    frameRect(56, 56, cardWidth - 112, cardHeight - 112, 2, brass);
    int mid = cardWidth / 2;
    text("K A V O N I", mid, 150, 58, ink, 0);
    text("H Ö R T E S T", mid, 212, 28, ink, 0);
    fillRect(mid - 260, 252, 520, 2, brass);
    text(dateText(when) + " · Ausgabegerät: " + (device.empty() ? "unbekannt" : device), mid, 300,
         28, ink, 0);
    text("Kanalprüfung: " + channelCheckText(test.channelCheck), mid, 344, 28,
         test.channelCheck == ChannelCheck::Correct ? ink : rightInk, 0);
    if (test.incomplete)
        text("Test vorzeitig beendet: nicht alle Frequenzen gemessen", mid, 388, 28, rightInk, 0);
}

static const SDL_Rect plot = {270, 490, 1250, 620};

static std::vector<double> cardFrequencies(const HearingTest& test, const EarlierResult* earlier) {
    std::vector<ThresholdResult> all = test.results;
    if (earlier) all.insert(all.end(), earlier->results.begin(), earlier->results.end());
    return axisFrequencies(all);
}

// The card's chart with its origin at the plot's corner, as the marks are drawn.
static Chart cardChart(const std::vector<double>& hz) {
    // axisFrequencies always holds the seven usual frequencies, so front and back exist. The axis
    // reaches at least 125 to 8000 Hz, padded by a factor 1.3 on each side: 96.2 Hz to 10400 Hz by
    // default.
    double low = std::min(hz.front(), 125.0) / 1.3, high = std::max(hz.back(), 8000.0) * 1.3;
    return {false, {0, 0, (float)plot.w, (float)plot.h}, low, high, 2.4, paper};
}

SDL_FPoint cardPoint(const HearingTest& test, const EarlierResult* earlier, double hz,
                     int levelDb) {
    // Rebuilds the chart writeHearingCard uses from the same inputs, so a point here matches where
    // the card drew it.
    SDL_FPoint p = chartPoint(cardChart(cardFrequencies(test, earlier)), hz, levelDb);
    return {p.x + plot.x, p.y + plot.y};
}

bool writeHearingCard(const std::string& path, const HearingTest& test, const std::tm& when,
                      const std::string& device, const EarlierResult* earlier) {
    SDL_Surface* card = newSurface(cardWidth, cardHeight);
    if (!card) return false;
    std::vector<double> hz = cardFrequencies(test, earlier);
    // local has its origin at the plot's corner for smoothMarks' area coordinates; placed is the
    // same chart moved onto the card for the labels drawn afterwards at full size.
    Chart local = cardChart(hz);
    Chart placed = local;
    placed.box = {(float)plot.x, (float)plot.y, (float)plot.w, (float)plot.h};
    Stand stand;
    bool ok = standIn(card, stand);
    if (ok) {
        drawCard(test, when, device);
        standDown(stand);
    }
    ok = ok && smoothMarks(card, plot, [&]() {
             chartGrid(local, hz);
             thresholdMarks(local, test.results, earlier);
         });
    ok = ok && standIn(card, stand);
    if (ok) {
        frameRect(plot.x - 2, plot.y - 2, plot.w + 4, plot.h + 4, 2, ink);
        chartLabels(placed, hz);
        legend(160, plot.y + plot.h + 52, earlier != NULL, earlier ? earlier->time : std::string());
        // The note goes before the table because its top bounds the table; the false-response line
        // sits between them.
        int noteTop = drawNote();
        drawTable(test, plot.y + plot.h + 130, noteTop - 90);
        // Index 0 is printed as the right ear, index 1 as the left.
        leftText("Fehlreaktionen (Tastendruck ohne Ton): rechts " +
                     std::to_string(test.falseResponses[0]) + ", links " +
                     std::to_string(test.falseResponses[1]),
                 150, noteTop - 64, 27, ink);
        standDown(stand);
        // The PNG is written only when every drawing step succeeded.
        if (IMG_SavePNG(card, path.c_str()) != 0) {
            SDL_Log("Ergebniskarte %s nicht geschrieben: %s", path.c_str(), SDL_GetError());
            ok = false;
        }
    }
    SDL_FreeSurface(card);
    return ok;
}
