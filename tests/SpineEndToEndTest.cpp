// End-to-end runs of the whole instrument under a private X server: the keyboard tour heard
// through SDL's disk audio driver, the wheel over both knobs, and how start-up copes with a bad
// command line, missing data files and a missing audio device.
#include "AudioCapture.h"
#include "KavoniWindow.h"
#include "XSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

// Last: Xlib's macros (None, Bool, Status) would otherwise rewrite the headers above.
#include <X11/Xlib.h>

namespace {

using namespace KavoniTest;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const double pi = 3.14159265358979323846;
// One step of the 8 ms one-pole glide at 48 kHz.
const double slew = 1.0 - std::exp(-1.0 / (captureRate * 0.008));
const std::size_t tauFrames = framesFor(0.008);

long msSince(Clock::time_point start) {
    return long(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Logical picture units to window pixels at the default 768 x 752 window.
int toWindow(double logical) {
    return int(std::lround(logical * 0.8));
}

// ---------------------------------------------------------------------------------------------
// Measures on the captured audio

// Amplitude of a sine from two neighbouring samples; exact for a steady tone of known frequency.
double envelopeAt(const AudioCapture& capture, int channel, std::size_t frame, double hz) {
    double w = 2 * pi * hz / captureRate;
    double a = capture.sample(frame, channel), b = capture.sample(frame - 1, channel);
    double v = a * a + b * b - 2 * a * b * std::cos(w);
    return std::sqrt(std::max(v, 0.0)) / std::sin(w);
}

// The envelope averaged over one period around a frame, so its phase ripple cancels in a glide.
double envelope(const AudioCapture& capture, int channel, std::size_t centre, double hz) {
    std::size_t period = std::size_t(std::lround(captureRate / hz));
    double sum = 0;
    for (std::size_t i = centre - period / 2; i < centre - period / 2 + period; ++i)
        sum += envelopeAt(capture, channel, i, hz);
    return sum / double(period);
}

// How far a glide has come `k` frames after its first frame, as a fraction of the way from its
// old value to its target.
double glideDone(std::size_t k) {
    return 1.0 - std::pow(1.0 - slew, double(k + 1));
}

struct Tone {
    double left = 0;
    double right = 0;
    double hz = 0;
};

std::ostream& operator<<(std::ostream& out, const Tone& tone) {
    return out << "left " << tone.left << ", right " << tone.right << ", " << tone.hz << " Hz";
}

// The tone over the last 0.1 s before `end`: amplitudes as rms over whole periods, so a
// sample grid that misses the crests does not matter.
Tone measureTone(const AudioCapture& capture, std::size_t end) {
    const std::size_t span = framesFor(0.1);
    std::size_t begin = end > span ? end - span : 0;
    Tone tone;
    double loud = std::max(capture.peak(0, begin, end), capture.peak(1, begin, end));
    int channel = capture.peak(0, begin, end) >= loud ? 0 : 1;
    tone.hz = capture.frequency(channel, begin, end);
    double amplitude[2];
    for (int c = 0; c < 2; ++c) {
        if (tone.hz <= 0) {
            amplitude[c] = capture.peak(c, begin, end);
            continue;
        }
        double periods = std::floor(double(end - begin) * tone.hz / captureRate);
        std::size_t whole = std::size_t(std::lround(periods * captureRate / tone.hz));
        amplitude[c] = std::sqrt(2.0) * capture.rms(c, end - whole, end);
    }
    tone.left = amplitude[0];
    tone.right = amplitude[1];
    return tone;
}

bool toneMatches(const Tone& got, const Tone& want) {
    auto near = [](double a, double b) { return std::fabs(a - b) <= 0.005 * b + 3e-5; };
    bool sounding = want.left > 0 || want.right > 0;
    return near(got.left, want.left) && near(got.right, want.right) &&
           (!sounding || std::fabs(got.hz - want.hz) <= 0.002 * want.hz);
}

// The largest step a sine may make while its level and balance glide with the 8 ms constant.
double allowedStep(double amplitude, double hz) {
    return 1.05 * (sineMaxStep(amplitude, hz) + slew * amplitude) + 1e-6;
}

// ---------------------------------------------------------------------------------------------
// Log lines

struct LogLine {
    bool stamped = false;
    unsigned long stamp = 0;
    std::string message;
};

std::vector<LogLine> logLines(const std::string& text) {
    static const std::regex stampedLine(R"(^\[(\d+)\] (.*)$)");
    std::vector<LogLine> lines;
    std::stringstream in(text);
    std::string raw;
    while (std::getline(in, raw)) {
        if (raw.empty()) continue;
        LogLine line;
        std::smatch match;
        if (std::regex_match(raw, match, stampedLine)) {
            line.stamped = true;
            line.stamp = std::stoul(match[1].str());
            line.message = match[2].str();
        } else {
            line.message = raw;
        }
        lines.push_back(line);
    }
    return lines;
}

// ---------------------------------------------------------------------------------------------
// Pictures

struct Box {
    int x0, y0, x1, y1; // window pixels, end exclusive
};

// Pixels in the box whose colour differs by more than a little in some channel.
int changedPixels(const Image& a, const Image& b, const Box& box) {
    int count = 0;
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) {
            Image::Pixel p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(p.r - q.r) > 24 || std::abs(p.g - q.g) > 24 || std::abs(p.b - q.b) > 24)
                ++count;
        }
    return count;
}

// Dark ink pixels in the box, which tell a drawn face from an empty window.
int inkPixels(const Image& image, const Box& box) {
    int count = 0;
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) {
            Image::Pixel p = image.pixel(x, y);
            if (p.r < 90 && p.g < 70 && p.b < 50 && p.r + p.g + p.b > 0) ++count;
        }
    return count;
}

const Box playButton = {toWindow(448), toWindow(692), toWindow(496), toWindow(750)};
const Box statusLine = {toWindow(372), toWindow(835), toWindow(572), toWindow(864)};
const Box volumeText = {toWindow(277), toWindow(764), toWindow(337), toWindow(790)};

// ---------------------------------------------------------------------------------------------
// Fixture: a fresh X server for each test and a running instrument with its capture file.

class SpineFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(scratch.path().empty());
        ASSERT_TRUE(server.start()) << "Xvfb did not start";
        // The pointer starts in the screen's middle, over where the window will open.
        ASSERT_EQ(run("xdotool mousemove --sync 0 0", server.environment()).exitCode, 0);
    }

    ProgramOptions instrument(const Environment& audio, std::vector<std::string> arguments = {}) {
        ProgramOptions options;
        options.executable = KAVONI_EXE;
        options.arguments = std::move(arguments);
        options.environment = server.environment();
        options.environment.insert(options.environment.end(), audio.begin(), audio.end());
        options.workingDirectory = scratch.path();
        return options;
    }

    Environment diskAudio() const {
        return {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", capturePath()}};
    }
    std::string capturePath() const { return scratch.file("capture.raw"); }

    // Starts the instrument with its tone on the disk and waits for its window and its sound.
    void startPlaying(Program& program, WindowId& window) {
        ASSERT_TRUE(program.start(instrument(diskAudio())));
        window = findWindow(server.display(), program.pid(), 20000);
        ASSERT_NE(window, 0u) << program.output();
        ASSERT_TRUE(waitForCaptureFrames(capturePath(), framesFor(0.2), 20000))
            << "the audio device never ran\n"
            << program.output();
    }

    std::size_t captured() const { return captureFrames(capturePath()).value_or(0); }

    // Polls the newest 0.1 s of sound until it holds the wanted tone; the last reading either way.
    Tone waitForTone(const Tone& want, bool& matched, AudioCapture& capture) {
        auto deadline = Clock::now() + std::chrono::seconds(15);
        Tone got;
        matched = false;
        while (!matched && Clock::now() < deadline) {
            sleepMs(50);
            if (!capture.load(capturePath()) || capture.frames() < framesFor(0.2)) continue;
            got = measureTone(capture, capture.frames());
            matched = toneMatches(got, want);
        }
        return got;
    }

    Image screenshotOf(WindowId window) {
        const std::string path = scratch.file("shot.png");
        if (!screenshot(server.display(), window, path)) return {};
        return readPng(path);
    }

    // Screenshots until the face with its play button is on screen.
    Image waitForFace(WindowId window) {
        auto deadline = Clock::now() + std::chrono::seconds(15);
        while (Clock::now() < deadline) {
            Image shot = screenshotOf(window);
            if (shot.width > 0 && inkPixels(shot, playButton) > 100) return shot;
            sleepMs(100);
        }
        return {};
    }

    TempDir scratch;
    XServer server;
};

#define ASSERT_TONE(want)                                                                          \
    do {                                                                                           \
        bool matched = false;                                                                      \
        Tone got = waitForTone(want, matched, capture);                                            \
        ASSERT_TRUE(matched) << "wanted " << (want) << ", heard " << got;                          \
    } while (0)

// ---------------------------------------------------------------------------------------------
// The tone through the keyboard and the wheel

using SpineTone = SpineFixture;

TEST_F(SpineTone, KeyboardTourGlidesPansTunesAndFadesOut) {
    Program program;
    WindowId window = 0;
    ASSERT_NO_FATAL_FAILURE(startPlaying(program, window));
    const std::string& display = server.display();
    AudioCapture capture;

    // Every key is sent after noting how far the capture has got, so its effect lies behind it.
    auto press = [&](const std::string& keysym, int times = 1) {
        std::size_t mark = captured();
        for (int i = 0; i < times; ++i)
            EXPECT_TRUE(key(display, window, keysym)) << keysym;
        return mark;
    };

    const std::size_t spaceOn = press("space");
    ASSERT_TONE((Tone{0.02, 0.02, 1000}));
    EXPECT_TRUE(capture.silent(0, 0, spaceOn) && capture.silent(1, 0, spaceOn))
        << "sound before the tone was switched on";
    auto onset = capture.firstAbove(0, 0.0f, spaceOn);
    ASSERT_TRUE(onset.has_value());
    double rise = envelope(capture, 0, *onset + tauFrames, 1000) / 0.02;
    EXPECT_NEAR(rise, glideDone(tauFrames), 0.03) << "level 8 ms after switching on";

    const std::size_t leftOnly = press("l");
    ASSERT_TONE((Tone{0.02, 0, 1000}));
    // The right channel leaves the left's exact copy on the first frame of the glide.
    std::size_t panStart = leftOnly;
    while (panStart < capture.frames() &&
           capture.sample(panStart, 0) == capture.sample(panStart, 1))
        ++panStart;
    ASSERT_LT(panStart + 4 * tauFrames, capture.frames());
    for (std::size_t k : {framesFor(0.001), tauFrames, 3 * tauFrames}) {
        double right =
            envelope(capture, 1, panStart + k, 1000) / envelope(capture, 0, panStart + k, 1000);
        EXPECT_NEAR(right, 1.0 - glideDone(k), 0.03)
            << "right channel " << double(k) / captureRate * 1000 << " ms into the glide";
    }
    EXPECT_NEAR(std::sqrt(2.0) * capture.rms(0, leftOnly, leftOnly + framesFor(0.1)), 0.02, 1e-4)
        << "the left ear must keep its tone while the right fades";

    press("r");
    ASSERT_TONE((Tone{0, 0.02, 1000}));
    press("b");
    ASSERT_TONE((Tone{0.02, 0.02, 1000}));

    const std::size_t louder = press("Up", 5);
    ASSERT_TONE((Tone{0.0325, 0.0325, 1000}));

    const std::size_t higher = press("Right", 24);
    ASSERT_TONE((Tone{0.0325, 0.0325, 2000}));
    const double settledHz = measureTone(capture, capture.frames()).hz;

    const std::size_t spaceOff = press("space");
    // Wait for a stretch of exact silence at the end of the capture.
    auto deadline = Clock::now() + std::chrono::seconds(15);
    std::size_t lastSound = 0;
    bool quiet = false;
    while (!quiet && Clock::now() < deadline) {
        sleepMs(100);
        if (!capture.load(capturePath())) continue;
        lastSound =
            std::max(capture.lastNonzero(0).value_or(0), capture.lastNonzero(1).value_or(0));
        quiet = lastSound >= spaceOff && capture.frames() > lastSound + framesFor(0.3);
    }
    ASSERT_TRUE(quiet) << "the tone never faded to exact zeros";

    std::size_t fadeStart = spaceOff + 1;
    while (fadeStart < lastSound && envelopeAt(capture, 0, fadeStart, settledHz) > 0.998 * 0.0325)
        ++fadeStart;
    for (std::size_t k : {tauFrames, 3 * tauFrames}) {
        double left = envelope(capture, 0, fadeStart + k, settledHz) / 0.0325;
        EXPECT_NEAR(left, 1.0 - glideDone(k), 0.03)
            << "level " << double(k) / captureRate * 1000 << " ms into the fade";
    }
    double fadeSeconds = double(lastSound + 1 - fadeStart) / captureRate;
    EXPECT_GT(fadeSeconds, 0.1) << "the tone was cut, not faded";
    EXPECT_LT(fadeSeconds, 1.5) << "the fade never reached exact zeros";
    std::printf("fade from %.4f to exact zeros in %.3f s\n", 0.0325, fadeSeconds);

    // No click anywhere: each stretch is held to the steepest step its own tone may make.
    struct Stretch {
        std::size_t begin;
        double amplitude;
        double hz;
    };
    const Stretch stretches[3] = {{0, 0.02, 1000}, {louder, 0.0325, 1000}, {higher, 0.0325, 2000}};
    for (int i = 0; i < 3; ++i) {
        std::size_t begin = stretches[i].begin > 0 ? stretches[i].begin - 1 : 0;
        std::size_t end = i < 2 ? stretches[i + 1].begin : capture.frames();
        double limit = allowedStep(stretches[i].amplitude, stretches[i].hz * 1.001);
        for (int channel = 0; channel < 2; ++channel)
            EXPECT_LE(capture.maxStep(channel, begin, end), limit)
                << "click on channel " << channel << " between frames " << begin << " and " << end;
    }

    auto escape = Clock::now();
    ASSERT_TRUE(key(display, window, "Escape"));
    auto code = program.waitExit(1000);
    ASSERT_TRUE(code.has_value()) << "still running " << msSince(escape) << " ms after Escape";
    EXPECT_EQ(*code, 0) << program.output();
    std::printf("onset rise %.3f, exit %ld ms after Escape\n", rise, msSince(escape));
}

TEST_F(SpineTone, WheelSetsTheLevelOverTheVolumeKnobAndTunesElsewhere) {
    Program program;
    WindowId window = 0;
    ASSERT_NO_FATAL_FAILURE(startPlaying(program, window));
    AudioCapture capture;
    ASSERT_TRUE(key(server.display(), window, "space"));
    ASSERT_TONE((Tone{0.02, 0.02, 1000}));

    // Each case starts where the one before it ended; a notch is 0.01 of volume or 2^(1/24).
    // Over the volume knob and right of the play button, window pixels and picture units
    // disagree about the level strip; the picture decides.
    struct Case {
        const char* where;
        double x, y; // logical picture units
        int notches;
        double volume;
        double hz;
    };
    const Case cases[] = {
        {"volume knob, up", 307, 709, 4, 0.12, 1000},
        {"volume knob, down", 307, 709, -2, 0.10, 1000},
        {"below the volume knob", 307, 760, 1, 0.11, 1000},
        {"frequency knob, up", 637, 709, 6, 0.11, 1000 * std::pow(2.0, 6 / 24.0)},
        {"frequency knob, down", 637, 709, -3, 0.11, 1000 * std::pow(2.0, 3 / 24.0)},
        {"dial", 472, 300, 3, 0.11, 1000 * std::pow(2.0, 6 / 24.0)},
        {"right of the play button, low", 560, 850, 2, 0.11, 1000 * std::pow(2.0, 8 / 24.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        ASSERT_TRUE(wheel(server.display(), window, toWindow(c.x), toWindow(c.y), c.notches));
        ASSERT_TONE((Tone{0.25 * c.volume, 0.25 * c.volume, c.hz}));
    }
    ASSERT_TRUE(key(server.display(), window, "Escape"));
    EXPECT_EQ(program.waitExit(5000), 0);
}

// What a window manager sends when the user closes a window with its close button.
bool requestClose(const std::string& display, WindowId window) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    bool sent = XSendEvent(dpy, window, False, NoEventMask, &event) != 0;
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return sent;
}

// However the program is told to end while the tone plays, the tone glides to silence before
// the device stops: no step in the capture is steeper than the tone's own, and the last sound
// is far below it. The end still comes promptly.
TEST_F(SpineTone, QuittingWhilePlayingFadesOutFirst) {
    struct Quit {
        const char* how;
        std::function<bool(Program&, WindowId)> act;
    };
    const std::string& display = server.display();
    const Quit quits[] = {
        {"Escape", [&](Program&, WindowId w) { return key(display, w, "Escape"); }},
        {"window closed", [&](Program&, WindowId w) { return requestClose(display, w); }},
        {"SIGTERM", [](Program& p, WindowId) { return p.signal(SIGTERM); }},
    };
    for (const Quit& quit : quits) {
        SCOPED_TRACE(quit.how);
        Program program;
        WindowId window = 0;
        ASSERT_NO_FATAL_FAILURE(startPlaying(program, window));
        AudioCapture capture;
        ASSERT_TRUE(key(display, window, "space"));
        ASSERT_TONE((Tone{0.02, 0.02, 1000}));

        const std::size_t mark = captured();
        auto asked = Clock::now();
        ASSERT_TRUE(quit.act(program, window));
        auto code = program.waitExit(2000);
        ASSERT_TRUE(code.has_value()) << "still running " << msSince(asked) << " ms later";
        EXPECT_EQ(*code, 0) << program.output();
        long took = msSince(asked);

        ASSERT_TRUE(capture.load(capturePath()));
        std::size_t last =
            std::max(capture.lastNonzero(0).value_or(0), capture.lastNonzero(1).value_or(0));
        ASSERT_GT(last, mark) << "the tone had stopped before the quit";
        const double limit = allowedStep(0.02, 1000 * 1.001);
        for (int channel = 0; channel < 2; ++channel) {
            EXPECT_LE(capture.maxStep(channel, mark, capture.frames()), limit)
                << "click on channel " << channel;
            EXPECT_LT(capture.peak(channel, last - framesFor(0.001), last + 1), 1e-4)
                << "the tone was still sounding when the device stopped";
        }
        std::printf("%s: faded over %.0f ms, ended %ld ms after the request\n", quit.how,
                    1000.0 * double(last - mark) / captureRate, took);
    }
}

// ---------------------------------------------------------------------------------------------
// Start-up and its failures

using SpineStartUp = SpineFixture;

// A display number nobody serves, so any attempt to open it fails.
std::string deadDisplay() {
    for (int n = 900;; ++n) {
        std::string number = std::to_string(n);
        if (!fs::exists("/tmp/.X11-unix/X" + number) && !fs::exists("/tmp/.X" + number + "-lock"))
            return ":" + number;
    }
}

TEST_F(SpineStartUp, CommandLineAndDisplayAreCheckedFirst) {
    // Held to X11, SDL cannot start on the dead display; the fourth case shows that a start
    // which gets past the options does fail there, with 1. Left to choose, SDL falls back to a
    // driver that shows nothing: fine for the unattended modes, not for a person waiting for a
    // window.
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        bool liveDisplay;
        const char* videoDriver; // null lets SDL choose
        int exitCode;
        const char* says;
        bool accepted; // the options ask for a run, which logs the version line first
    };
    const Case cases[] = {
        {"bad option, live display",
         {"--bogus"},
         true,
         "x11",
         2,
         "Unknown or incomplete option: --bogus",
         false},
        {"bad option, dead display",
         {"--bogus"},
         false,
         "x11",
         2,
         "Unknown or incomplete option: --bogus",
         false},
        {"help, dead display", {"--help"}, false, "x11", 0, "Usage: kavoni [options]", false},
        {"no option, dead display", {}, false, "x11", 1, "Version ", true},
        {"no option, no display, SDL chooses",
         {},
         false,
         nullptr,
         1,
         "Keine Anzeige gefunden (nur der Videotreiber offscreen",
         true},
        {"preview, no display, SDL chooses", {"--smoke-test"}, false, nullptr, 0, "Version ", true},
        {"test tour, no display, SDL chooses",
         {"--testmode", "--demo-speed", "100"},
         false,
         nullptr,
         0,
         "Test mode: passed",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Environment environment = {{"SDL_AUDIODRIVER", "dummy"},
                                   {"SDL_VIDEODRIVER", c.videoDriver ? c.videoDriver : ""},
                                   {"WAYLAND_DISPLAY", "kavoni-no-such-socket"}};
        ProgramOptions options = instrument(environment, c.arguments);
        for (auto& variable : options.environment)
            if (variable.first == "DISPLAY" && !c.liveDisplay) variable.second = deadDisplay();
        std::remove(scratch.file("kavoni-preview.bmp").c_str());
        Program program;
        ASSERT_TRUE(program.start(options));
        auto code = program.waitExit(15000);
        ASSERT_TRUE(code.has_value()) << "still running\n" << program.output();
        EXPECT_EQ(*code, c.exitCode) << program.output();
        const std::string output = program.output();
        EXPECT_TRUE(contains(output, c.says)) << output;
        EXPECT_EQ(contains(output, "Version "), c.accepted) << output;
        bool preview = c.arguments == std::vector<std::string>{"--smoke-test"};
        EXPECT_EQ(fs::exists(scratch.file("kavoni-preview.bmp")), preview);
    }
}

TEST_F(SpineStartUp, MissingFontEndsWithOne) {
    // Copied two levels deep in an empty tree, no font candidate can be reached: not beside
    // the program, not two levels up, not under the working directory, and not at /data.
    ASSERT_FALSE(fs::exists("/data")) << "/data exists on this machine; the test needs it absent";
    const fs::path binary = fs::path(scratch.path()) / "tree" / "bin" / "kavoni";
    fs::create_directories(binary.parent_path());
    fs::copy_file(KAVONI_EXE, binary);
    Program program;
    ProgramOptions options = instrument({{"SDL_AUDIODRIVER", "dummy"}});
    options.executable = binary.string();
    ASSERT_TRUE(program.start(options));
    EXPECT_EQ(program.waitExit(15000), 1);
    EXPECT_TRUE(contains(program.output(), "Schrift data/InstrumentSerif.ttf fehlt"))
        << program.output();
}

TEST_F(SpineStartUp, MissingHousingPictureEndsWithOneWithoutRunning) {
    // The font beside the program is found first, and the picture is looked for next to it.
    const fs::path app = fs::path(scratch.path()) / "app";
    fs::create_directories(app / "data");
    fs::copy_file(KAVONI_EXE, app / "kavoni");
    fs::copy_file(KAVONI_DATA_DIR "InstrumentSerif.ttf", app / "data" / "InstrumentSerif.ttf");
    Program program;
    ProgramOptions options = instrument({{"SDL_AUDIODRIVER", "dummy"}});
    options.executable = (app / "kavoni").string();
    auto start = Clock::now();
    ASSERT_TRUE(program.start(options));
    auto code = program.waitExit(10000);
    ASSERT_TRUE(code.has_value()) << "it went on running without its housing";
    EXPECT_EQ(*code, 1) << program.output();
    EXPECT_EQ(program.exitSignal(), 0);
    EXPECT_TRUE(contains(program.output(), "Instrumentengrafik fehlt: ")) << program.output();
    EXPECT_FALSE(contains(program.output(), "Schrift")) << program.output();
    std::printf("ended %ld ms after start\n", msSince(start));
}

TEST_F(SpineStartUp, WithoutAudioDeviceItRunsSilentlyAndSpaceDoesNothing) {
    // A normal run's ready face, to tell the status lines apart.
    Image ready;
    {
        Program program;
        ASSERT_TRUE(program.start(instrument({{"SDL_AUDIODRIVER", "dummy"}})));
        WindowId window = findWindow(server.display(), program.pid(), 20000);
        ASSERT_NE(window, 0u) << program.output();
        ready = waitForFace(window);
        ASSERT_GT(ready.width, 0) << "no face on screen";
        ASSERT_TRUE(key(server.display(), window, "Escape"));
        ASSERT_EQ(program.waitExit(5000), 0);
    }

    // A device that cannot be opened, and a named back-end that is not there at all.
    const std::string missing = scratch.file("missing/capture.raw");
    struct Case {
        const char* what;
        Environment audio;
    };
    const Case cases[] = {
        {"device fails to open", {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", missing}}},
        {"back-end without its server",
         {{"SDL_AUDIODRIVER", "pulseaudio"}, {"PULSE_SERVER", "unix:" + scratch.file("no-pulse")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string log = scratch.file("log.txt");
        Program program;
        ASSERT_TRUE(program.start(instrument(c.audio, {"--log", log})));
        WindowId window = findWindow(server.display(), program.pid(), 20000);
        ASSERT_NE(window, 0u) << readText(log);
        // The window opens before the audio device is tried.
        bool audioLine = false;
        auto logDeadline = Clock::now() + std::chrono::seconds(15);
        while (!audioLine && Clock::now() < logDeadline) {
            for (const LogLine& line : logLines(readText(log)))
                audioLine = audioLine || line.message.rfind("Audio: ", 0) == 0;
            if (!audioLine) sleepMs(50);
        }
        EXPECT_TRUE(audioLine) << readText(log);

        Image before = waitForFace(window);
        ASSERT_GT(before.width, 0) << "no face on screen";
        // Up after Space marks when both keys have been handled: the volume figure changes.
        ASSERT_TRUE(key(server.display(), window, "space"));
        ASSERT_TRUE(key(server.display(), window, "Up"));
        Image after;
        auto deadline = Clock::now() + std::chrono::seconds(15);
        while (Clock::now() < deadline) {
            after = screenshotOf(window);
            if (after.width > 0 && changedPixels(before, after, volumeText) > 10) break;
            sleepMs(100);
        }
        ASSERT_GT(changedPixels(before, after, volumeText), 10) << "the keys were never handled";
        EXPECT_EQ(changedPixels(before, after, playButton), 0) << "Space switched a tone on";
        EXPECT_EQ(changedPixels(before, after, statusLine), 0) << "the status line changed";
        EXPECT_GT(changedPixels(ready, after, statusLine), 100)
            << "status reads as in a normal run";
        EXPECT_EQ(changedPixels(ready, after, playButton), 0);
        EXPECT_FALSE(fs::exists(missing));

        EXPECT_TRUE(program.running());
        ASSERT_TRUE(key(server.display(), window, "Escape"));
        EXPECT_EQ(program.waitExit(5000), 0) << readText(log);
    }
}

TEST_F(SpineStartUp, FromAnyWorkingDirectoryFindsItsDataAndLogsInOrder) {
    // The working directory is an empty scratch directory; only the build tree's layout leads
    // from the program to data/.
    ASSERT_FALSE(fs::exists(scratch.file("data")));
    const std::string log = scratch.file("log.txt");
    Program program;
    ASSERT_TRUE(program.start(instrument(diskAudio(), {"--log", log})));
    WindowId window = findWindow(server.display(), program.pid(), 20000);
    ASSERT_NE(window, 0u) << readText(log);
    ASSERT_TRUE(waitForCaptureFrames(capturePath(), framesFor(0.1), 20000));

    // The face matches the housing picture wherever the picture is opaque and inside the shape.
    Image face = waitForFace(window);
    ASSERT_EQ(face.width, 768);
    ASSERT_EQ(face.height, 752);
    Image housing = readPng(KAVONI_DATA_DIR "instrument-brass.png");
    ASSERT_GT(housing.width, 0);
    double difference = 0;
    long counted = 0;
    for (int y = 0; y < face.height; ++y)
        for (int x = 0; x < face.width; ++x) {
            double ax = 1268.0 * (x + 0.5) / face.width, ay = 1241.0 * (y + 0.5) / face.height;
            Image::Pixel p = housing.pixel(int(ax), int(ay));
            if (!KavoniWindow::contains(ax, ay) || p.a < 255) continue;
            Image::Pixel q = face.pixel(x, y);
            difference += (std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b)) / 3.0;
            ++counted;
        }
    ASSERT_GT(counted, 300000);
    difference /= double(counted);
    EXPECT_LT(difference, 20) << "the face does not show the housing picture";

    ASSERT_TRUE(key(server.display(), window, "Escape"));
    EXPECT_EQ(program.waitExit(5000), 0);
    std::printf("face differs from the housing picture by %.1f on average\n", difference);

    const std::string text = readText(log);
    std::vector<LogLine> lines = logLines(text);
    ASSERT_GE(lines.size(), 2u) << text;
    EXPECT_TRUE(lines[0].stamped) << text;
    EXPECT_EQ(lines[0].message, "Version " KAVONI_VERSION_STRING " (" KAVONI_BUILD_TYPE_STRING ")");
    bool driverLine = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_TRUE(lines[i].stamped) << lines[i].message;
        EXPECT_GE(lines[i].stamp, lines[i - 1].stamp) << lines[i].message;
        driverLine = driverLine || contains(lines[i].message, "disk i/o audio driver");
    }
    EXPECT_TRUE(driverLine) << text;
    EXPECT_FALSE(contains(text, "Instrumentengrafik fehlt")) << text;
    EXPECT_FALSE(contains(text, "Schrift")) << text;
    EXPECT_EQ(program.output(), "") << "lines missed the log file";
}

} // namespace
