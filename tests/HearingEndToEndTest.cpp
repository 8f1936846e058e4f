// The hearing test entered and left in the real program under Xvfb: T and --hearing-test start
// it, Escape and T end it and give the instrument back as it was, and while it runs the
// instrument's keys, knobs, lamps and wheel leave its tone alone. Judged by the sound SDL's disk
// driver writes and by the log.
#include "AudioCapture.h"
#include "DeploymentRuntime.h"
#include "TempDir.h"
#include "XSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace KavoniTest;
using Clock = std::chrono::steady_clock;

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    return true;
}

// Peak amplitude per ear over the newest tenth of a second, from the rms; and the frequency.
struct Heard {
    double amplitude[2] = {0, 0};
    double hz[2] = {0, 0};
};

std::ostream& operator<<(std::ostream& out, const Heard& h) {
    return out << "left " << h.hz[0] << " Hz at " << h.amplitude[0] << ", right " << h.hz[1]
               << " Hz at " << h.amplitude[1];
}

Heard newest(const std::string& capturePath) {
    Heard heard;
    AudioCapture capture;
    if (!capture.load(capturePath) || capture.frames() < framesFor(0.1)) return heard;
    std::size_t end = capture.frames(), begin = end - framesFor(0.1);
    for (int c = 0; c < 2; ++c) {
        heard.amplitude[c] = capture.rms(c, begin, end) * std::sqrt(2.0);
        heard.hz[c] = capture.frequency(c, begin, end);
    }
    return heard;
}

// Within 1 % (and a hair) of the amplitude wanted per ear, at the frequency where it sounds.
bool matches(const Heard& h, double hz, double left, double right) {
    const double want[2] = {left, right};
    for (int c = 0; c < 2; ++c) {
        if (std::fabs(h.amplitude[c] - want[c]) > 0.01 * want[c] + 1e-5) return false;
        if (want[c] > 0 && std::fabs(h.hz[c] - hz) > 0.5) return false;
    }
    return true;
}

// The instrument's tone: 0.25 of the volume; the test's: 0.25 at 0 dB.
double testAmplitude(int levelDb) {
    return 0.25 * std::pow(10.0, levelDb / 20.0);
}

class HearingE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        ASSERT_TRUE(server.start());
    }

    void launch(std::vector<std::string> arguments) {
        ProgramOptions options;
        options.executable = KAVONI_EXE;
        options.arguments = arguments;
        options.arguments.insert(options.arguments.end(), {"--log", logPath});
        options.environment = server.environment();
        options.environment.push_back({"SDL_AUDIODRIVER", "disk"});
        options.environment.push_back({"SDL_DISKAUDIOFILE", capturePath});
        // A test started with T saves into the user's data directory; this one is private.
        options.environment.push_back({"XDG_DATA_HOME", dataHome});
        ASSERT_TRUE(program.start(options));
        ASSERT_TRUE(
            waitUntil([&] { return log().find("Writing to file") != std::string::npos; }, 20000))
            << log();
        window = findWindow(server.display(), program.pid(), 20000);
        ASSERT_NE(window, 0u) << log();
        ASSERT_TRUE(waitForCaptureFrames(capturePath, framesFor(0.2), 20000));
    }

    std::string log() const { return readAll(logPath); }

    ::testing::AssertionResult logged(const std::string& line, int timeoutMs = 8000) {
        if (waitUntil([&] { return log().find(line) != std::string::npos; }, timeoutMs))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no \"" << line << "\" in\n" << log();
    }

    ::testing::AssertionResult hears(double hz, double left, double right) {
        Heard last;
        if (waitUntil(
                [&] {
                    last = newest(capturePath);
                    return matches(last, hz, left, right);
                },
                8000))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "wanted " << hz << " Hz at " << left << " / " << right << "; heard " << last;
    }

    // Holds the tone for a while and checks it never left what was wanted.
    ::testing::AssertionResult keeps(double hz, double left, double right, int ms) {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            Heard h = newest(capturePath);
            if (!matches(h, hz, left, right))
                return ::testing::AssertionFailure() << "changed to " << h;
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
        return ::testing::AssertionSuccess();
    }

    void press(const std::string& keysym) { ASSERT_TRUE(key(server.display(), window, keysym)); }
    // Picture units, as the controls are laid out; the window shows them at 0.8.
    void clickAt(double x, double y) {
        ASSERT_TRUE(
            click(server.display(), window, int(std::lround(x * 0.8)), int(std::lround(y * 0.8))));
    }

    TempDir dir;
    const std::string capturePath = dir.file("capture.raw");
    const std::string logPath = dir.file("kavoni.log");
    const std::string results = dir.file("results");
    const std::string dataHome = dir.file("data");
    XServer server;
    Program program;
    WindowId window = 0;
};

// The loudness check's tone: 1 kHz in both ears at -30 dB until Space.
const double checkLevel = testAmplitude(-30);

TEST_F(HearingE2E, TStartsTheTestAndEscapeOrTEndItWithTheInstrumentAsItWas) {
    launch({});
    // The instrument: left ear, 2 % louder, 2 kHz, playing.
    for (const char* k : {"l", "Up", "Up", "Right", "space"})
        press(k);
    const double hz = 1000 * std::pow(2.0, 1.0 / 24), level = 0.25 * 0.10;
    ASSERT_TRUE(hears(hz, level, 0));

    for (const char* end : {"Escape", "t"}) {
        SCOPED_TRACE(end);
        press("t");
        ASSERT_TRUE(logged("Hörtest: begonnen"));
        ASSERT_TRUE(hears(1000, checkLevel, checkLevel));

        // None of the instrument's keys, knobs, lamps, buttons or the wheel reach the tone.
        for (const char* k : {"Right", "Left", "Up", "Down", "b", "l", "r", "1", "Return"})
            press(k);
        const double controls[][2] = {
            {307, 709}, {637, 709}, {359, 595}, {472, 595}, {585, 595}, // knobs and lamps
            {201, 147}, {477, 83},  {746, 147},                         // presets
            {240, 400}, {700, 400}                                      // the dial's scale
        };
        for (const auto& c : controls)
            clickAt(c[0], c[1]);
        ASSERT_TRUE(wheel(server.display(), window, int(307 * 0.8), int(709 * 0.8), 3));
        ASSERT_TRUE(drag(server.display(), window, int(637 * 0.8), int(709 * 0.8), int(637 * 0.8),
                         int(600 * 0.8)));
        EXPECT_TRUE(keeps(1000, checkLevel, checkLevel, 600));

        press(end);
        ASSERT_TRUE(logged("Hörtest: abgebrochen"));
        // Nothing was measured in the loudness check, so nothing was saved.
        EXPECT_TRUE(logged("Hörtest: nichts gemessen, nichts gespeichert"));
        EXPECT_TRUE(hears(0, 0, 0));
        // The instrument as it was, its tone off until asked for.
        press("space");
        EXPECT_TRUE(hears(hz, level, 0));
        press("space");
        ASSERT_TRUE(hears(0, 0, 0));
        std::string text = log();
        std::size_t count = 0;
        for (std::size_t at = text.find("Hörtest: begonnen"); at != std::string::npos;
             at = text.find("Hörtest: begonnen", at + 1))
            ++count;
        EXPECT_EQ(count, std::string(end) == "Escape" ? 1u : 2u);
    }
    EXPECT_TRUE(directoryEntries(dataHome + "/kavoni").empty())
        << "nothing measured, nothing saved";
    press("Escape");
    EXPECT_EQ(program.waitExit(5000), 0) << log();
}

TEST_F(HearingE2E, StartedFromTheCommandLineThePlayButtonAnswersAndEscapeReturns) {
    launch({"--hearing-test", "--results", results});
    ASSERT_TRUE(hears(1000, checkLevel, checkLevel));
    // A press on the play button is Space: the loudness check ends and the channel check plays
    // one ear alone.
    clickAt(472, 721);
    ASSERT_TRUE(waitUntil(
        [&] {
            std::string text = log();
            return text.find("Hörtest: Ton rechts 1000 Hz -30 dB") != std::string::npos ||
                   text.find("Hörtest: Ton links 1000 Hz -30 dB") != std::string::npos;
        },
        8000))
        << log();
    const std::string text = log();
    bool rightFirst = text.find("Hörtest: Ton rechts") < text.find("Hörtest: Ton links");
    EXPECT_TRUE(hears(1000, rightFirst ? 0 : checkLevel, rightFirst ? checkLevel : 0)) << log();

    press("Escape");
    ASSERT_TRUE(logged("Hörtest: abgebrochen"));
    EXPECT_TRUE(hears(0, 0, 0));
    // Started with --hearing-test, the end of the test leaves the instrument open.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(program.waitExit(0).has_value());
    press("space");
    EXPECT_TRUE(hears(1000, 0.25 * 0.08, 0.25 * 0.08));
    press("Escape");
    EXPECT_EQ(program.waitExit(5000), 0) << log();
}

// Told to end while a test tone sounds, the program lets that tone fall over its ramp before the
// device stops: no click, and the last sound far below the tone.
TEST_F(HearingE2E, QuittingMidTestLetsTheToneFallFirst) {
    launch({"--hearing-test", "--results", results});
    ASSERT_TRUE(hears(1000, checkLevel, checkLevel));
    AudioCapture capture;
    ASSERT_TRUE(capture.load(capturePath));
    const std::size_t mark = capture.frames();
    ASSERT_TRUE(program.signal(SIGTERM));
    auto code = program.waitExit(3000);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << log();
    EXPECT_TRUE(logged("Hörtest: abgebrochen", 0));

    ASSERT_TRUE(capture.load(capturePath));
    std::size_t last =
        std::max(capture.lastNonzero(0).value_or(0), capture.lastNonzero(1).value_or(0));
    ASSERT_GT(last, mark) << "the tone had stopped before the quit";
    for (int channel = 0; channel < 2; ++channel) {
        EXPECT_LE(capture.maxStep(channel, mark, capture.frames()),
                  1.01 * sineMaxStep(checkLevel, 1000) + 1e-6)
            << "click on channel " << channel;
        EXPECT_LT(capture.peak(channel, last - framesFor(0.001), last + 1), 1e-4)
            << "the tone was still sounding when the device stopped";
    }
}

} // namespace
