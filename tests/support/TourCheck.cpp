// What a passing test tour leaves behind, checked the same way for every build that runs it.
#include "TourCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

namespace KavoniTest {

namespace {

// The frequency each of the tour's twelve steps ends on.
const double tourFrequencies[12] = {1000, 1000, 1000,  1000, 1000, 1000,
                                    1000, 20,   20000, 1000, 500,  1000};

// One period of the 1 kHz tone; level changes are found period by period.
constexpr std::size_t period = 48;

// First period at or after `from` whose peak lies above (rising) or below the threshold.
std::optional<std::size_t> levelCrossing(const AudioCapture& capture, int channel, std::size_t from,
                                         double threshold, bool rising) {
    for (std::size_t at = from; at + period <= capture.frames(); at += period) {
        double peak = capture.peak(channel, at, at + period);
        if (rising ? peak > threshold : peak < threshold) return at;
    }
    return std::nullopt;
}

} // namespace

std::vector<Step> stepsIn(const std::string& text) {
    static const std::regex pattern(R"(Test tour step (\d+), frequency (\d+) Hz)");
    std::vector<Step> steps;
    for (const std::string& line : linesOf(text)) {
        std::smatch m;
        if (std::regex_search(line, m, pattern))
            steps.push_back({std::stoi(m[1]), std::stod(m[2])});
    }
    return steps;
}

std::vector<Stamped> stampedLines(const std::string& text) {
    static const std::regex pattern(R"(\[(\d+)\] (.*))");
    std::vector<Stamped> lines;
    for (const std::string& line : linesOf(text)) {
        std::smatch m;
        if (std::regex_match(line, m, pattern))
            lines.push_back({std::stol(m[1]), m[2]});
        else
            ADD_FAILURE() << "log line without a stamp: \"" << line << "\"";
    }
    return lines;
}

void expectFullTour(const std::vector<Step>& steps) {
    ASSERT_EQ(steps.size(), 12u);
    for (int n = 0; n < 12; ++n) {
        EXPECT_EQ(steps[n].number, n + 1);
        EXPECT_EQ(steps[n].hz, tourFrequencies[n]) << "step " << n + 1;
    }
}

void expectTourLog(const std::string& log, const std::string& versionLine) {
    std::vector<Stamped> lines = stampedLines(log);
    ASSERT_GE(lines.size(), 14u);
    EXPECT_EQ(lines.front().message, versionLine);
    EXPECT_EQ(lines.back().message, "Test mode: passed");
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_LE(lines[i - 1].ms, lines[i].ms) << "line " << i << ": " << lines[i].message;
    std::vector<long> stepStamps;
    for (const Stamped& line : lines)
        if (line.message.rfind("Test tour step ", 0) == 0) stepStamps.push_back(line.ms);
    expectFullTour(stepsIn(log));
    ASSERT_EQ(stepStamps.size(), 12u);
    // A step ends no sooner than 350 ms after the previous one's line.
    for (std::size_t n = 1; n < 12; ++n) {
        long gap = stepStamps[n] - stepStamps[n - 1];
        EXPECT_GE(gap, 350) << "step " << n + 1;
        EXPECT_LT(gap, 1000) << "step " << n + 1;
    }
}

void expectTourSound(const AudioCapture& capture) {
    // The sound: the tone comes on, goes left, right, both, up, down and out, one step apart.
    std::optional<std::size_t> onset = capture.firstAbove(0, 1e-4f);
    ASSERT_TRUE(onset) << capture.seconds() << " s captured without a tone";
    EXPECT_EQ(capture.firstAbove(1, 1e-4f), onset) << "both ears start together";

    struct Change {
        const char* what;
        int channel;
        double threshold;
        bool rising;
        double left; // levels expected in the middle of the step that follows
        double right;
    };
    const Change walk[7] = {{"Space: tone on", 0, 1e-4, true, 0.02, 0.02},
                            {"L: right ear glides off", 1, 0.01, false, 0.02, 0},
                            {"R: left ear glides off", 0, 0.01, false, 0, 0.02},
                            {"B: left ear back", 0, 0.01, true, 0.02, 0.02},
                            {"Up: 0.01 louder", 0, 0.02125, true, 0.0225, 0.0225},
                            {"Down: back to 0.08", 0, 0.02125, false, 0.02, 0.02},
                            {"Space: tone glides out", 0, 0.01, false, 0, 0}};
    std::size_t at[7] = {*onset};
    for (int k = 1; k < 7; ++k) {
        auto found = levelCrossing(capture, walk[k].channel, at[k - 1] + framesFor(0.1),
                                   walk[k].threshold, walk[k].rising);
        ASSERT_TRUE(found) << walk[k].what << " never happens";
        at[k] = *found;
        double ms = 1000.0 * double(at[k] - at[k - 1]) / captureRate;
        // The file keeps close to real time, but on a busy machine the disk writer is starved
        // now and then and a 350 ms step can lose half its length in the file.
        EXPECT_GT(ms, 100) << walk[k].what;
        EXPECT_LT(ms, 800) << walk[k].what;
    }
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(walk[k].what);
        // The middle of the step, clear of the glides (8 ms time constant) at either end.
        std::size_t quarter = (at[k + 1] - at[k]) / 4;
        std::size_t begin = at[k] + std::max(quarter, framesFor(0.06)), end = at[k + 1] - quarter;
        ASSERT_GT(end, begin + framesFor(0.01));
        const double expected[2] = {walk[k].left, walk[k].right};
        for (int channel = 0; channel < 2; ++channel) {
            double peak = capture.peak(channel, begin, end);
            if (expected[channel] == 0) {
                EXPECT_LT(peak, 2e-4) << "channel " << channel;
            } else {
                EXPECT_NEAR(peak, expected[channel], 3e-4) << "channel " << channel;
                EXPECT_NEAR(capture.frequency(channel, begin, end), 1000, 1) << channel;
            }
        }
    }
    // Every change glides: no step bigger than the loudest clean sine makes.
    const double allowed = sineMaxStep(0.0225, 1000) * 1.02;
    EXPECT_LE(capture.maxStep(0, 0, capture.frames()), allowed);
    EXPECT_LE(capture.maxStep(1, 0, capture.frames()), allowed);

    // The tuning steps come after the tone went off: nothing audible, then exact zeros (the
    // glide takes about 0.8 s to reach them).
    std::size_t off = at[6];
    EXPECT_LT(capture.peak(0, off + framesFor(0.1), capture.frames()), 1e-6);
    EXPECT_LT(capture.peak(1, off + framesFor(0.1), capture.frames()), 1e-6);
    std::size_t lastSound =
        std::max(capture.lastNonzero(0).value_or(0), capture.lastNonzero(1).value_or(0));
    EXPECT_LT(lastSound, off + framesFor(1.0));
    EXPECT_GE(capture.frames() - lastSound - 1, framesFor(0.5))
        << "silent tail of " << double(capture.frames() - lastSound - 1) / captureRate << " s";
}

} // namespace KavoniTest
