// The built program played with real X input under a private Xvfb: clicks, drags, wheel and
// hovering judged by the sound SDL's disk driver writes and by screenshots of the window.
#include "AudioCapture.h"
#include "TempDir.h"
#include "XSession.h"

#include <SDL.h>
#include <SDL_ttf.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace KavoniTest {
namespace {

using Clock = std::chrono::steady_clock;

const double pi = 3.14159265358979323846;

// Window pixels per picture unit in the window the program opens (768 x 752 for 960 x 940).
constexpr double windowScale = 0.8;

int toWindow(double logical) {
    return int(std::lround(logical * windowScale));
}

// SDL hands the program a window pixel as the picture unit it lies in, fraction dropped.
int toLogical(int pixel) {
    return pixel * 5 / 4;
}

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        sleepMs(30);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Sound

struct Tone {
    double hz[2] = {0, 0};
    double amplitude[2] = {0, 0}; // from the rms, so sampling never misses the crest
};

std::ostream& operator<<(std::ostream& out, const Tone& t) {
    return out << "left " << t.hz[0] << " Hz at " << t.amplitude[0] << ", right " << t.hz[1]
               << " Hz at " << t.amplitude[1];
}

// The newest tenth of a second of the capture; the driver writes in real time, so this is now.
std::optional<Tone> latestTone(const std::string& path) {
    const std::size_t frames = framesFor(0.1), frameBytes = captureChannels * sizeof(float);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return std::nullopt;
    std::fseek(file, 0, SEEK_END);
    long size = std::ftell(file) / long(frameBytes) * long(frameBytes);
    std::optional<Tone> tone;
    if (size >= long(frames * frameBytes)) {
        std::vector<float> samples(frames * captureChannels);
        std::fseek(file, size - long(frames * frameBytes), SEEK_SET);
        if (std::fread(samples.data(), frameBytes, frames, file) == frames) {
            AudioCapture capture;
            capture.assign(std::move(samples));
            tone.emplace();
            for (int c = 0; c < 2; ++c) {
                tone->hz[c] = capture.frequency(c, 0, frames);
                tone->amplitude[c] = capture.rms(c, 0, frames) * std::sqrt(2.0);
            }
        }
    }
    std::fclose(file);
    return tone;
}

bool sounds(const Tone& t, double hz, double left, double right) {
    const double want[2] = {left, right};
    for (int c = 0; c < 2; ++c) {
        if (want[c] == 0) {
            if (t.amplitude[c] > 1e-4) return false;
        } else if (std::fabs(t.amplitude[c] - want[c]) > 0.01 * want[c] + 1e-4 ||
                   std::fabs(t.hz[c] - hz) > 0.5) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Pictures

struct Box {
    int x0, y0, x1, y1; // [x0, x1) x [y0, y1)
};

int differing(const Image& a, const Image& b, Box box) {
    int n = 0;
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) {
            auto p = a.pixel(x, y), q = b.pixel(x, y);
            n += p.r != q.r || p.g != q.g || p.b != q.b;
        }
    return n;
}

// Status texts are light on a dark ground; the brass ground around it is never as light in red.
bool statusInk(Image::Pixel p) {
    return p.r >= 100;
}

// Where a text's ink lies, as window pixel edges (right and bottom exclusive).
struct Ink {
    double left, right, top, bottom;
};

std::ostream& operator<<(std::ostream& out, const Ink& ink) {
    return out << "x " << ink.left << " to " << ink.right << ", y " << ink.top << " to "
               << ink.bottom;
}

// The status ink in a box of the screenshot.
std::optional<Ink> inkIn(const Image& image, Box box) {
    std::optional<Ink> ink;
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x)
            if (statusInk(image.pixel(x, y))) {
                if (!ink) ink = Ink{double(x), x + 1.0, double(y), y + 1.0};
                ink->left = std::min(ink->left, double(x));
                ink->right = std::max(ink->right, x + 1.0);
                ink->bottom = y + 1.0;
            }
    return ink;
}

// Where the status line sits: its picture row, the window rows where only its ink is light
// (columns span the dark ground it is painted on), and the rows it is painted in.
struct StatusLine {
    int y;
    Box ink;
    Box painted;
};

// The shaped window's status line lies on the housing's dark band.
const StatusLine shapedStatus = {849,
                                 {toWindow(410), toWindow(836), toWindow(540), toWindow(862)},
                                 {toWindow(410), toWindow(836), toWindow(540), toWindow(862)}};
// The rectangular window's lies on the picture's ground, its top rows on the housing's rim.
const StatusLine windowedStatus = {917,
                                   {toWindow(300), toWindow(916), toWindow(644), toWindow(935)},
                                   {toWindow(300), toWindow(905), toWindow(644), toWindow(935)}};

// Where a status text painted at size 15 puts its ink within the line's ink rows, in window
// pixels of the default-sized window.
std::optional<Ink> expectedInk(const std::string& text, const StatusLine& line) {
    TTF_Font* font = TTF_OpenFont(KAVONI_DATA_DIR "InstrumentSerif.ttf", 15);
    if (!font) return std::nullopt;
    SDL_Surface* s = TTF_RenderUTF8_Blended(font, text.c_str(), {255, 255, 255, 255});
    TTF_CloseFont(font);
    if (!s) return std::nullopt;
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(s);
    if (!rgba) return std::nullopt;
    const int left = 472 - rgba->w / 2, top = line.y - rgba->h / 2;
    std::optional<Ink> ink;
    for (int y = 0; y < rgba->h; ++y) {
        // Rows the scaling blends across the box's edge are left out.
        double row = (top + y + 0.5) * windowScale;
        if (row < line.ink.y0 + 0.5 || row >= line.ink.y1 - 0.5) continue;
        for (int x = 0; x < rgba->w; ++x) {
            if (((const Uint8*)rgba->pixels)[y * rgba->pitch + x * 4 + 3] < 128) continue;
            Ink here = {(left + x) * windowScale, (left + x + 1) * windowScale,
                        (top + y) * windowScale, (top + y + 1) * windowScale};
            if (!ink) ink = here;
            ink->left = std::min(ink->left, here.left);
            ink->right = std::max(ink->right, here.right);
            ink->bottom = here.bottom;
        }
    }
    SDL_FreeSurface(rgba);
    return ink;
}

const char* const entryStatus = "Enter setzt · Esc bricht ab";

const char* const statusCandidates[] = {"Audio nicht verfügbar",
                                        "TON AKTIV",
                                        "BEREIT",
                                        "Nächste tiefere Prüffrequenz",
                                        "Referenz: 1.000 Hz",
                                        "Nächste höhere Prüffrequenz",
                                        entryStatus};

// The status ink is the given text: it lies where that text's would, to two pixels, and no
// other status text is as near in width. (dx, dy) is where a letterboxed picture starts.
::testing::AssertionResult showsStatus(const Image& image, const StatusLine& line,
                                       const std::string& text, int dx = 0, int dy = 0) {
    auto seen =
        inkIn(image, {line.ink.x0 + dx, line.ink.y0 + dy, line.ink.x1 + dx, line.ink.y1 + dy});
    auto want = expectedInk(text, line);
    if (!want) return ::testing::AssertionFailure() << "cannot render \"" << text << "\"";
    if (!seen) return ::testing::AssertionFailure() << "no status ink at all";
    seen->left -= dx, seen->right -= dx, seen->top -= dy, seen->bottom -= dy;
    std::string nearest;
    double nearestError = 1e9;
    for (const char* candidate : statusCandidates) {
        auto c = expectedInk(candidate, line);
        double error = c ? std::fabs(c->right - c->left - (seen->right - seen->left)) : 1e9;
        if (error < nearestError) nearestError = error, nearest = candidate;
    }
    bool near =
        std::fabs(seen->left - want->left) <= 2 && std::fabs(seen->right - want->right) <= 2 &&
        std::fabs(seen->top - want->top) <= 2 && std::fabs(seen->bottom - want->bottom) <= 2;
    if (!near || nearest != text)
        return ::testing::AssertionFailure()
               << "ink at " << *seen << "; \"" << text << "\" would be at " << *want
               << "; nearest status text: \"" << nearest << "\"";
    return ::testing::AssertionSuccess();
}

// In a window as large as the picture, where a text's pixels are the font's own: whether every
// pixel a direct rendering of the text covers fully shows that colour, with the text centred on
// (x, y) the way the program places it.
::testing::AssertionResult paintedWhole(const Image& image, const std::string& text, int x, int y,
                                        int size, SDL_Color colour) {
    TTF_Font* font = TTF_OpenFont(KAVONI_DATA_DIR "InstrumentSerif.ttf", size);
    SDL_Surface* s = font ? TTF_RenderUTF8_Blended(font, text.c_str(), colour) : nullptr;
    SDL_Surface* rgba = s ? SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_RGBA32, 0) : nullptr;
    SDL_FreeSurface(s);
    if (font) TTF_CloseFont(font);
    if (!rgba) return ::testing::AssertionFailure() << "cannot render \"" << text << "\"";
    const int left = x - rgba->w / 2, top = y - rgba->h / 2;
    int opaque = 0, matching = 0;
    std::ostringstream first;
    for (int gy = 0; gy < rgba->h; ++gy)
        for (int gx = 0; gx < rgba->w; ++gx) {
            if (((const Uint8*)rgba->pixels)[gy * rgba->pitch + gx * 4 + 3] != 255) continue;
            ++opaque;
            auto p = image.pixel(left + gx, top + gy);
            bool same = p.r == colour.r && p.g == colour.g && p.b == colour.b;
            matching += same;
            if (!same && first.tellp() == 0)
                first << "; first other at " << left + gx << ", " << top + gy << ": " << int(p.r)
                      << "," << int(p.g) << "," << int(p.b);
        }
    SDL_FreeSurface(rgba);
    auto result = opaque > 2 && matching == opaque ? ::testing::AssertionSuccess()
                                                   : ::testing::AssertionFailure();
    return result << "\"" << text << "\" in a " << image.width << " x " << image.height
                  << " picture: " << matching << " of " << opaque << " glyph pixels" << first.str();
}

const SDL_Color readoutColour = {49, 31, 15, 255};
const SDL_Color playingColour = {255, 207, 97, 255};

// The readout shows this text and none of the others it might have shown instead.
::testing::AssertionResult readoutShows(const Image& image, const std::string& text,
                                        const std::vector<std::string>& others) {
    if (!paintedWhole(image, text, 472, 472, 44, readoutColour))
        return ::testing::AssertionFailure() << "the readout does not show \"" << text << "\"";
    for (const std::string& other : others)
        if (other != text && paintedWhole(image, other, 472, 472, 44, readoutColour))
            return ::testing::AssertionFailure() << "the readout shows \"" << other << "\"";
    return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------------------------
// The running program

class Instrument : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(TTF_Init(), 0) << TTF_GetError();
        ASSERT_FALSE(dir.path().empty());
        ASSERT_TRUE(server.start());
        display = server.display();
    }
    void TearDown() override {
        if (program) program->kill();
        TTF_Quit();
    }

    // Starts the program with its sound going to the capture file and waits until it plays.
    void launch(std::vector<std::string> arguments = {}, Environment extra = {}) {
        ProgramOptions options;
        options.executable = KAVONI_EXE;
        options.arguments = arguments;
        options.environment = server.environment();
        options.environment.push_back({"SDL_AUDIODRIVER", "disk"});
        options.environment.push_back({"SDL_DISKAUDIOFILE", capturePath});
        options.environment.insert(options.environment.end(), extra.begin(), extra.end());
        program = std::make_unique<Program>();
        ASSERT_TRUE(program->start(options));
        ASSERT_TRUE(program->waitForOutput("Writing to file", 20000)) << program->output();
        window = findWindow(display, program->pid(), 20000);
        ASSERT_NE(window, 0u) << program->output();
        ASSERT_TRUE(waitForCaptureFrames(capturePath, framesFor(0.2), 20000)) << program->output();
    }

    void clickAt(double x, double y) {
        ASSERT_TRUE(click(display, window, toWindow(x), toWindow(y)));
    }

    // Moves the pointer there with a motion event, without pressing anything.
    void pointAt(double x, double y) {
        auto g = windowGeometry(display, window);
        ASSERT_TRUE(g.has_value());
        int rx = g->x + toWindow(x), ry = g->y + toWindow(y);
        for (int dx : {-1, 0})
            ASSERT_EQ(run("xdotool mousemove --sync " + std::to_string(rx + dx) + " " +
                              std::to_string(ry),
                          server.environment())
                          .exitCode,
                      0);
    }

    // Polls the newest sound until it is the tone given (amplitude 0: that ear is silent).
    ::testing::AssertionResult hears(double hz, double left, double right, int timeoutMs = 8000) {
        Tone last;
        bool matched = waitUntil(
            [&] {
                auto tone = latestTone(capturePath);
                if (tone) last = *tone;
                return tone && sounds(*tone, hz, left, right);
            },
            timeoutMs);
        if (matched) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "wanted " << hz << " Hz at " << left << " / " << right << "; last heard " << last;
    }

    // BMP rather than PNG: encoding a PNG takes most of a second on a busy machine.
    Image shot() {
        const std::string dump = dir.file("shot.xwd"), bmp = dir.file("shot.bmp");
        std::remove(bmp.c_str());
        auto made = run("xwd -silent -nobdrs -id " + std::to_string(window) + " -out '" + dump +
                            "' && /usr/bin/convert 'xwd:" + dump + "' 'bmp3:" + bmp + "'",
                        server.environment(), 15000);
        Image image;
        SDL_Surface* loaded = made.exitCode == 0 ? SDL_LoadBMP(bmp.c_str()) : nullptr;
        SDL_Surface* rgba =
            loaded ? SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0) : nullptr;
        if (rgba) {
            image.width = rgba->w;
            image.height = rgba->h;
            image.rgba.resize(std::size_t(rgba->w) * rgba->h * 4);
            for (int y = 0; y < rgba->h; ++y)
                std::memcpy(&image.rgba[std::size_t(y) * rgba->w * 4],
                            (const Uint8*)rgba->pixels + y * rgba->pitch, std::size_t(rgba->w) * 4);
        }
        SDL_FreeSurface(rgba);
        SDL_FreeSurface(loaded);
        return image;
    }

    // A picture the program has drawn and finished: not one plain colour (what a window shows
    // before its first frame), and the same in two screenshots in a row.
    Image settledShot() {
        auto drawn = [](const Image& i) {
            for (std::size_t k = 4; k < i.rgba.size(); k += 4)
                if (i.rgba[k] != i.rgba[0] || i.rgba[k + 1] != i.rgba[1] ||
                    i.rgba[k + 2] != i.rgba[2])
                    return true;
            return false;
        };
        Image previous, next;
        waitUntil(
            [&] {
                previous = std::move(next);
                next = shot();
                return next.width > 0 && drawn(next) && next.width == previous.width &&
                       next.height == previous.height && next.rgba == previous.rgba;
            },
            15000);
        return next;
    }

    // Screenshots until the box satisfies `done`; the last one is returned either way.
    Image shotWhen(const std::function<bool(const Image&)>& done, int timeoutMs = 8000) {
        Image last;
        waitUntil(
            [&] {
                last = shot();
                return last.width > 0 && done(last);
            },
            timeoutMs);
        return last;
    }

    TempDir dir;
    const std::string capturePath = dir.file("capture.raw");
    XServer server;
    std::string display;
    std::unique_ptr<Program> program;
    WindowId window = 0;
};

// Both ears at 0.25 x the starting volume 0.08.
constexpr double startAmplitude = 0.02;

class ControlsE2E : public Instrument {};
class DisplayE2E : public Instrument {};

// ---------------------------------------------------------------------------------------------
// Controls

TEST_F(ControlsE2E, PlayAndPresetButtons) {
    launch();
    ASSERT_TRUE(hears(0, 0, 0));
    clickAt(472, 721);
    EXPECT_TRUE(hears(1000, startAmplitude, startAmplitude));

    // The lugs and the crown, at their artwork centres taken into picture units.
    struct Step {
        const char* button;
        double artworkX, artworkY;
        double hz;
    } steps[] = {{"higher", 985, 194, 2000}, {"lower", 266, 194, 1000},
                 {"lower", 266, 194, 500},   {"reference", 630, 110, 1000},
                 {"higher", 985, 194, 2000}, {"higher", 985, 194, 4000}};
    for (const Step& s : steps) {
        clickAt(s.artworkX * 960 / 1268, s.artworkY * 940 / 1241);
        EXPECT_TRUE(hears(s.hz, startAmplitude, startAmplitude)) << s.button;
    }

    clickAt(472, 721);
    EXPECT_TRUE(hears(0, 0, 0));
}

TEST_F(ControlsE2E, KnobDragsFollowTheDistance) {
    launch();
    clickAt(472, 721);
    ASSERT_TRUE(hears(1000, startAmplitude, startAmplitude));

    // Start rows a quarter pixel past a picture unit, so no position sits on a rounding edge.
    const int volumeX = toWindow(307), frequencyX = toWindow(637), knobY = 567;
    ASSERT_EQ(toWindow(709), knobY);

    const int up = 32; // window pixels, 40 picture units
    ASSERT_TRUE(drag(display, window, volumeX, knobY, volumeX, knobY - up));
    double volume = 0.08 + 0.005 * (toLogical(knobY) - toLogical(knobY - up));
    EXPECT_NEAR(volume, 0.28, 1e-9);
    EXPECT_TRUE(hears(1000, 0.25 * volume, 0.25 * volume));

    const int down = 64; // 80 picture units: an octave lower
    ASSERT_TRUE(drag(display, window, frequencyX, knobY, frequencyX, knobY + down));
    double hz = 1000 * std::pow(2.0, (toLogical(knobY) - toLogical(knobY + down)) / 80.0);
    EXPECT_NEAR(hz, 500, 1e-9);
    EXPECT_TRUE(hears(hz, 0.25 * volume, 0.25 * volume));

    // Sideways travel while dragging does not count; only the height does.
    ASSERT_TRUE(drag(display, window, frequencyX, knobY, frequencyX + 60, knobY - 32));
    hz *= std::pow(2.0, (toLogical(knobY) - toLogical(knobY - 32)) / 80.0);
    EXPECT_TRUE(hears(hz, 0.25 * volume, 0.25 * volume));
}

TEST_F(ControlsE2E, LampsChooseTheEar) {
    launch();
    clickAt(472, 721);
    ASSERT_TRUE(hears(1000, startAmplitude, startAmplitude));
    struct Lamp {
        const char* name;
        double x;
        double left, right;
    } lamps[] = {{"left", 359, startAmplitude, 0},
                 {"right", 585, 0, startAmplitude},
                 {"both", 472, startAmplitude, startAmplitude},
                 {"right", 585, 0, startAmplitude},
                 {"left", 359, startAmplitude, 0}};
    for (const Lamp& lamp : lamps) {
        clickAt(lamp.x, 595);
        EXPECT_TRUE(hears(1000, lamp.left, lamp.right)) << lamp.name;
    }
}

TEST_F(ControlsE2E, WheelSetsTheLevelOverTheVolumeKnobAndTunesElsewhere) {
    launch();
    clickAt(472, 721);
    ASSERT_TRUE(hears(1000, startAmplitude, startAmplitude));
    ASSERT_TRUE(wheel(display, window, toWindow(307), toWindow(709), 3));
    EXPECT_TRUE(hears(1000, 0.25 * 0.11, 0.25 * 0.11));
    // Anywhere else, here over the readout plate, each notch tunes by a 24th of an octave.
    ASSERT_TRUE(wheel(display, window, toWindow(472), toWindow(472), 3));
    EXPECT_TRUE(hears(1000 * std::pow(2.0, 3.0 / 24), 0.25 * 0.11, 0.25 * 0.11));
    ASSERT_TRUE(wheel(display, window, toWindow(307), toWindow(709), -5));
    EXPECT_TRUE(hears(1000 * std::pow(2.0, 3.0 / 24), 0.25 * 0.06, 0.25 * 0.06));
}

TEST_F(ControlsE2E, HoveringTheReferenceButtonShowsItsHint) {
    launch();
    const double refX = 630.0 * 960 / 1268, refY = 110.0 * 940 / 1241;
    pointAt(472, 300); // the dial face: no button
    Image idle = settledShot();
    ASSERT_GT(idle.width, 0);
    EXPECT_TRUE(showsStatus(idle, shapedStatus, "BEREIT"));

    pointAt(refX, refY);
    Image hovered =
        shotWhen([&](const Image& i) { return differing(i, idle, shapedStatus.painted) > 0; });
    EXPECT_TRUE(showsStatus(hovered, shapedStatus, "Referenz: 1.000 Hz"));

    pointAt(472, 300);
    Image away =
        shotWhen([&](const Image& i) { return differing(i, idle, shapedStatus.painted) == 0; });
    EXPECT_EQ(differing(away, idle, shapedStatus.painted), 0)
        << "the hint stays after leaving the button";

    pointAt(refX, refY);
    Image again =
        shotWhen([&](const Image& i) { return differing(i, idle, shapedStatus.painted) > 0; });
    EXPECT_EQ(differing(again, hovered, shapedStatus.painted), 0);
}

// A stand-in for the desktop's opener in a directory of its own, which becomes the whole PATH
// besides the system directories.
class WebOpener {
  public:
    explicit WebOpener(const std::string& body) {
        if (body.empty()) return;
        std::string path = bin.file("xdg-open");
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        chmod(path.c_str(), 0755);
    }
    Environment environment(bool withSystem) const {
        return {{"PATH", bin.path() + (withSystem ? ":/usr/bin:/bin" : "")}};
    }
    TempDir bin;
};

TEST_F(ControlsE2E, WebLinkHandsTheAddressToTheOpener) {
    TempDir record;
    const std::string said = record.file("said"), pid = record.file("pid");
    WebOpener opener("echo $$ > '" + pid + "'\necho \"$@\" > '" + said + ".part' && mv '" + said +
                     ".part' '" + said + "'");
    launch({}, opener.environment(true));
    clickAt(472, 805);
    ASSERT_TRUE(waitUntil([&] { return access(said.c_str(), F_OK) == 0; }, 10000))
        << program->output();
    std::string line;
    std::getline(std::ifstream(said), line);
    EXPECT_EQ(line, std::string("https://") + KAVONI_WEBSITE_HOST);

    // Once the opener has ended and been reaped, a success is not reported as a failure.
    std::string openerPid;
    std::getline(std::ifstream(pid), openerPid);
    ASSERT_FALSE(openerPid.empty());
    EXPECT_TRUE(waitUntil([&] { return access(("/proc/" + openerPid).c_str(), F_OK) != 0; }, 5000));
    sleepMs(200);
    EXPECT_EQ(program->output().find("Webseite konnte nicht geöffnet werden"), std::string::npos)
        << program->output();
    EXPECT_TRUE(program->running());
}

TEST_F(ControlsE2E, WebLinkFailureIsLoggedAndPlayGoesOn) {
    struct Case {
        const char* what;
        const char* body; // empty: no opener anywhere on PATH
        bool withSystem;
    } cases[] = {{"no opener", "", false}, {"opener fails", "exit 1", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WebOpener opener(c.body);
        launch({}, opener.environment(c.withSystem));
        if (HasFatalFailure()) return;
        clickAt(472, 805);
        EXPECT_TRUE(program->waitForOutput("Webseite konnte nicht geöffnet werden", 10000))
            << program->output();
        EXPECT_TRUE(program->running());
        clickAt(472, 721);
        EXPECT_TRUE(hears(1000, startAmplitude, startAmplitude));
        ASSERT_TRUE(key(display, window, "space"));
        EXPECT_TRUE(hears(0, 0, 0));
        program->kill();
        std::remove(capturePath.c_str());
    }
}

// ---------------------------------------------------------------------------------------------
// A typed frequency and the start state from the command line

class EntryE2E : public Instrument {
  protected:
    // The tone in the half second of sound that follows now.
    Tone measured() {
        Tone tone;
        auto now = captureFrames(capturePath);
        const std::size_t span = framesFor(0.5);
        AudioCapture capture;
        if (!now || !waitForCaptureFrames(capturePath, *now + span, 10000) ||
            !capture.load(capturePath))
            return tone;
        for (int c = 0; c < 2; ++c) {
            tone.hz[c] = capture.frequency(c, *now, *now + span);
            tone.amplitude[c] = capture.rms(c, *now, *now + span) * std::sqrt(2.0);
        }
        return tone;
    }
};

// What the readout might show in these tests, the right values and the wrong ones beside them.
const std::vector<std::string> readouts = {"6.000 Hz", "5.993 Hz",  "1.000 Hz",  "20 Hz",
                                           "15 Hz",    "20.000 Hz", "25.000 Hz", "440 Hz",
                                           "4.400 Hz", "1.250 Hz",  "12.500 Hz", "300 Hz"};

// In the rectangular window made as large as the picture, so the readout and the status line
// can be compared with the font's own pixels.
TEST_F(EntryE2E, TypedFrequenciesReachTheToneAndTheReadout) {
    // The software renderer copies the texts unscaled pixel for pixel.
    launch({"--windowed", "--play"}, {{"SDL_RENDER_DRIVER", "software"}});
    // At the origin the whole window stays on the screen, so screenshots see all of it.
    const std::string id = std::to_string(window);
    ASSERT_EQ(run("xdotool windowmove --sync " + id + " 0 0 windowsize --sync " + id + " 960 940",
                  server.environment())
                  .exitCode,
              0);
    auto size = windowGeometry(display, window);
    ASSERT_TRUE(size && size->width == 960 && size->height == 940);
    ASSERT_TRUE(hears(1000, startAmplitude, startAmplitude));
    auto status = [](const std::string& text) {
        return
            [text](const Image& i) { return paintedWhole(i, text, 472, 917, 15, playingColour); };
    };
    struct Case {
        const char* what;
        std::vector<std::string> typed;   // X keysyms that open the entry
        std::vector<std::string> closing; // keysyms, or "click" on the dial's face
        double hz;
        const char* readout;
        // Near half the sample rate, with 2.4 samples a period, interpolated zero crossings
        // themselves are off by a few tenths of a hertz; elsewhere by less than 0.001 Hz.
        double tolerance = 0.01;
    } cases[] = {
        {"6000 Enter", {"6", "0", "0", "0"}, {"Return"}, 6000, "6.000 Hz"},
        {"15 Enter", {"1", "5"}, {"Return"}, 20, "20 Hz"},
        {"25000 Enter", {"2", "5", "0", "0", "0"}, {"Return"}, 20000, "20.000 Hz", 0.5},
        {"keypad 440", {"KP_4", "KP_4", "KP_0"}, {"KP_Enter"}, 440, "440 Hz"},
        {"Backspace", {"1", "2", "5", "0", "0"}, {"BackSpace", "Return"}, 1250, "1.250 Hz"},
        {"Escape cancels", {"3", "0", "0"}, {"Escape"}, 1250, "1.250 Hz"},
        {"empty Enter", {"7"}, {"BackSpace", "Return"}, 1250, "1.250 Hz"},
        {"a click cancels", {"3", "0", "0"}, {"click", "Return"}, 1250, "1.250 Hz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& k : c.typed)
            ASSERT_TRUE(key(display, window, k));
        // The entry is open before it is closed, so a case that changes nothing proves something.
        Image typing = shotWhen(status(entryStatus));
        ASSERT_TRUE(paintedWhole(typing, entryStatus, 472, 917, 15, playingColour));
        for (const std::string& r : readouts)
            EXPECT_FALSE(paintedWhole(typing, r, 472, 472, 44, readoutColour)) << r;
        for (const std::string& k : c.closing) {
            if (k == "click")
                ASSERT_TRUE(click(display, window, 472, 300));
            else
                ASSERT_TRUE(key(display, window, k));
        }
        Image closed = shotWhen(status("TON AKTIV"));
        EXPECT_TRUE(paintedWhole(closed, "TON AKTIV", 472, 917, 15, playingColour));
        EXPECT_TRUE(readoutShows(closed, c.readout, readouts));
        // The status line changes in the same frame as the tone, and the screenshot took longer
        // than the sound needs to reach the file.
        Tone tone = measured();
        for (int channel = 0; channel < 2; ++channel) {
            EXPECT_NEAR(tone.hz[channel], c.hz, c.tolerance) << tone;
            EXPECT_NEAR(tone.amplitude[channel], startAmplitude, 0.01 * startAmplitude) << tone;
        }
    }
    EXPECT_TRUE(program->running());
}

TEST_F(EntryE2E, StartStateIsHeard) {
    struct Case {
        std::vector<std::string> arguments;
        double hz;
        int channel; // the ear that hears it: 0 left, 1 right
        double peak;
        const StatusLine& status;
    } cases[] = {
        {{"--frequency", "6000", "--ear", "links", "--level", "20", "--play"},
         6000,
         0,
         0.05,
         shapedStatus},
        {{"--windowed", "--frequency", "250.5", "--ear", "right", "--level", "30", "--play"},
         250.5,
         1,
         0.075,
         windowedStatus},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        launch(c.arguments);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(waitForCaptureFrames(capturePath, framesFor(1.5), 20000));
        AudioCapture capture;
        ASSERT_TRUE(capture.load(capturePath));
        auto onset = capture.firstAbove(c.channel, 1e-4f);
        ASSERT_TRUE(onset.has_value()) << "no tone";
        const std::size_t begin = *onset + framesFor(0.1), end = *onset + framesFor(0.6);
        ASSERT_GE(capture.frames(), end);
        EXPECT_TRUE(capture.silent(1 - c.channel, 0, capture.frames())) << "the other ear hears it";
        EXPECT_NEAR(capture.peak(c.channel, begin, end), c.peak, 1e-3 * c.peak);
        EXPECT_NEAR(capture.frequency(c.channel, begin, end), c.hz, 0.01);
        // It glides in, as a tone switched on by hand does.
        EXPECT_LE(capture.maxStep(c.channel, *onset, *onset + framesFor(0.02)),
                  sineMaxStep(c.peak, c.hz));
        EXPECT_TRUE(showsStatus(settledShot(), c.status, "TON AKTIV"));
        program->kill();
        std::remove(capturePath.c_str());
    }
}

// ---------------------------------------------------------------------------------------------
// Display

// The housing picture, for comparing the window with where nothing is painted over it.
Image housing() {
    return readPng(KAVONI_DATA_DIR "instrument-brass.png");
}

TEST_F(DisplayE2E, ShapedWindowShowsHousingNeedleAndReadyStatus) {
    launch();
    Image image = settledShot();
    ASSERT_EQ(image.width, 768);
    ASSERT_EQ(image.height, 752);

    // The outer rim: wherever the housing picture is plain there, the window shows its colour.
    Image art = housing();
    ASSERT_EQ(art.width, 1268);
    int plain = 0, matching = 0;
    for (int k = 0; k < 96; ++k) {
        double a = 2 * pi * k / 96;
        double ax = 623 + 488 * std::cos(a), ay = 690 + 488 * std::sin(a);
        int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0}, sum[3] = {0, 0, 0}, n = 0;
        bool opaque = true;
        for (int dy = -4; dy <= 4; ++dy)
            for (int dx = -4; dx <= 4; ++dx) {
                auto p = art.pixel(int(ax) + dx, int(ay) + dy);
                opaque = opaque && p.a == 255;
                const int v[3] = {p.r, p.g, p.b};
                for (int c = 0; c < 3; ++c)
                    lo[c] = std::min(lo[c], v[c]), hi[c] = std::max(hi[c], v[c]), sum[c] += v[c];
                ++n;
            }
        if (!opaque || hi[0] - lo[0] > 16 || hi[1] - lo[1] > 16 || hi[2] - lo[2] > 16) continue;
        ++plain;
        auto p = image.pixel(int(ax * 768 / 1268), int(ay * 752 / 1241));
        const int v[3] = {p.r, p.g, p.b};
        bool same = true;
        for (int c = 0; c < 3; ++c)
            same = same && std::abs(v[c] - sum[c] / n) <= 20;
        matching += same && p.r > p.g && p.g > p.b;
    }
    EXPECT_GE(plain, 24);
    EXPECT_EQ(matching, plain);

    // The needle at 1 kHz: dark all along its ray above the readout plate, and nowhere near as
    // dark along the ray of another frequency.
    auto darkAlong = [&](double hz) {
        double a = pi + pi * std::log(hz / 20) / std::log(1000.0);
        int dark = 0, total = 0;
        for (int r = 110; r <= 260; r += 5) {
            int x = toWindow(472 + r * std::cos(a)), y = toWindow(510 + r * std::sin(a));
            int darkest = 765;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    auto p = image.pixel(x + dx, y + dy);
                    darkest = std::min(darkest, p.r + p.g + p.b);
                }
            dark += darkest < 250;
            ++total;
        }
        return double(dark) / total;
    };
    EXPECT_EQ(darkAlong(1000), 1.0);
    EXPECT_LT(darkAlong(100), 0.3);
    EXPECT_LT(darkAlong(5000), 0.3);

    EXPECT_TRUE(showsStatus(image, shapedStatus, "BEREIT"));
}

TEST_F(DisplayE2E, StatusLineShowsOnlyTheCurrentText) {
    launch({"--windowed"});
    Image ready = settledShot();
    ASSERT_EQ(ready.width, 768);
    EXPECT_TRUE(showsStatus(ready, windowedStatus, "BEREIT"));

    ASSERT_TRUE(key(display, window, "space"));
    Image playing =
        shotWhen([&](const Image& i) { return differing(i, ready, windowedStatus.painted) > 0; });
    EXPECT_TRUE(showsStatus(playing, windowedStatus, "TON AKTIV"));
    EXPECT_TRUE(hears(1000, startAmplitude, startAmplitude));

    ASSERT_TRUE(key(display, window, "space"));
    Image again =
        shotWhen([&](const Image& i) { return differing(i, ready, windowedStatus.painted) == 0; });
    EXPECT_EQ(differing(again, ready, windowedStatus.painted), 0)
        << "something of \"TON AKTIV\" is left under \"BEREIT\"";
    EXPECT_TRUE(showsStatus(again, windowedStatus, "BEREIT"));
}

// Run with the renderer the program picks and with SDL's software renderer, its fallback, whose
// fresh window buffers after a resize hold whatever memory they were given.
class Letterbox : public Instrument, public ::testing::WithParamInterface<const char*> {
  protected:
    // Steps the window's size there the way dragging its corner does, then waits for the last.
    ::testing::AssertionResult resizeTo(int width, int height) {
        auto from = windowGeometry(display, window);
        if (!from) return ::testing::AssertionFailure() << "no window geometry";
        std::string id = std::to_string(window), steps;
        for (int k = 1; k < 12; ++k)
            steps += "xdotool windowsize " + id + " " +
                     std::to_string(from->width + (width - from->width) * k / 12) + " " +
                     std::to_string(from->height + (height - from->height) * k / 12) +
                     "; sleep 0.02; ";
        steps += "xdotool windowsize --sync " + id + " " + std::to_string(width) + " " +
                 std::to_string(height);
        if (run(steps, server.environment(), 20000).exitCode != 0)
            return ::testing::AssertionFailure() << "xdotool windowsize failed";
        auto to = windowGeometry(display, window);
        if (!to || to->width != width || to->height != height)
            return ::testing::AssertionFailure() << "the window did not take the size";
        return ::testing::AssertionSuccess();
    }
};

TEST_P(Letterbox, BarsStayBlackAfterResizing) {
    Environment renderer;
    if (*GetParam()) renderer.push_back({"SDL_RENDER_DRIVER", GetParam()});
    launch({"--windowed"}, renderer);
    ASSERT_GT(settledShot().width, 0);
    // At the origin every size tried stays on the screen, so screenshots see all of it.
    ASSERT_EQ(
        run("xdotool windowmove --sync " + std::to_string(window) + " 0 0", server.environment())
            .exitCode,
        0);
    struct Size {
        int width, height;
    } sizes[] = {{1100, 752}, {768, 1000}, {1000, 900}};
    for (Size size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        ASSERT_TRUE(resizeTo(size.width, size.height));

        // The picture keeps its aspect: the largest 960 x 940 fit, centred.
        double scale = std::min(size.width / 960.0, size.height / 940.0);
        int pictureW = int(std::lround(960 * scale)), pictureH = int(std::lround(940 * scale));
        int left = (size.width - pictureW) / 2, top = (size.height - pictureH) / 2;

        ASSERT_TRUE(key(display, window, "space"));
        EXPECT_TRUE(hears(1000, startAmplitude, startAmplitude));
        ASSERT_TRUE(key(display, window, "space"));
        EXPECT_TRUE(hears(0, 0, 0));
        Image image = settledShot();
        ASSERT_EQ(image.width, size.width);
        ASSERT_EQ(image.height, size.height);

        // Everything outside the picture is plain black.
        std::vector<Box> bars = {{0, 0, size.width, top},
                                 {0, top + pictureH, size.width, size.height},
                                 {0, 0, left, size.height},
                                 {left + pictureW, 0, size.width, size.height}};
        for (Box bar : bars) {
            int lit = 0;
            for (int y = bar.y0; y < bar.y1; ++y)
                for (int x = bar.x0; x < bar.x1; ++x) {
                    auto p = image.pixel(x, y);
                    lit += p.r != 0 || p.g != 0 || p.b != 0;
                }
            EXPECT_EQ(lit, 0) << "in " << bar.x0 << "," << bar.y0 << " to " << bar.x1 << ","
                              << bar.y1;
        }

        // The picture itself is in place: its status line sits where the fit puts it.
        if (std::fabs(scale - windowScale) < 1e-9) {
            EXPECT_TRUE(showsStatus(image, windowedStatus, "BEREIT", left, top));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(DisplayE2E, Letterbox, ::testing::Values("", "software"),
                         [](const auto& info) {
                             return std::string(*info.param ? info.param : "chosen");
                         });

} // namespace
} // namespace KavoniTest
