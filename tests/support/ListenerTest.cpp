// Self-tests for the simulated listener on captures made here from a table of tones, written to
// a file that grows in uneven pieces as the driver's does.
#include "Listener.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>

namespace KavoniTest {
namespace {

const double pi = 3.14159265358979323846;

struct ToneSpec {
    double gapMs; // silence before it
    double hz;
    double db;
    int side; // -1 left, 0 both, 1 right
    double rampMs;
    double holdMs;
};

// Raised-cosine tones in the given ears, exact silence between; where each starts (its first
// frame with sound) goes to `onsets`.
std::vector<float> makeTones(const std::vector<ToneSpec>& specs, std::vector<std::size_t>& onsets) {
    std::vector<float> samples;
    for (const ToneSpec& t : specs) {
        samples.resize(samples.size() + 2 * framesFor(t.gapMs / 1000), 0.0f);
        const std::size_t ramp = framesFor(t.rampMs / 1000), hold = framesFor(t.holdMs / 1000);
        const std::size_t length = 2 * ramp + hold, start = samples.size() / 2;
        onsets.push_back(start + 1);
        for (std::size_t n = 0; n <= length; ++n) {
            double envelope = n < ramp           ? 0.5 * (1 - std::cos(pi * n / ramp))
                              : n <= ramp + hold ? 1.0
                                                 : 0.5 * (1 - std::cos(pi * (length - n) / ramp));
            double x = amplitudeOf(t.db) * envelope * std::sin(2 * pi * t.hz * n / captureRate);
            samples.push_back(t.side == 1 ? 0.0f : float(x));
            samples.push_back(t.side == -1 ? 0.0f : float(x));
        }
    }
    samples.resize(samples.size() + 2 * framesFor(0.2), 0.0f);
    return samples;
}

// Appends the samples to the file in pieces that cut frames and samples apart, following it
// after each piece.
std::vector<float> followWhileWriting(const std::string& path, const std::vector<float>& samples,
                                      const std::function<void(const std::vector<float>&)>& take) {
    std::vector<float> seen;
    CaptureFollower follower(path);
    EXPECT_TRUE(follower.next().empty()); // no file yet
    const char* bytes = (const char*)samples.data();
    const std::size_t total = samples.size() * sizeof(float);
    std::size_t written = 0, piece = 3;
    while (written < total) {
        std::FILE* file = std::fopen(path.c_str(), "ab");
        if (!file) break;
        std::size_t n = std::min(piece, total - written);
        std::fwrite(bytes + written, 1, n, file);
        std::fclose(file);
        written += n;
        piece = piece * 7 % 40013 + 5; // uneven, mostly a few thousand bytes
        std::vector<float> got = follower.next();
        EXPECT_EQ(got.size() % 2, 0u);
        seen.insert(seen.end(), got.begin(), got.end());
        if (take && !got.empty()) take(got);
    }
    return seen;
}

class ListenerFile : public ::testing::Test {
  protected:
    TempDir dir;
    std::string path = dir.file("capture.raw");
};

TEST_F(ListenerFile, FollowsAGrowingFileFrameByFrame) {
    std::vector<std::size_t> onsets;
    std::vector<float> samples = makeTones({{50, 1000, -20, 0, 30, 300}}, onsets);
    EXPECT_EQ(followWhileWriting(path, samples, nullptr), samples);
}

TEST_F(ListenerFile, FindsAndMeasuresEachTone) {
    const std::vector<ToneSpec> specs = {
        {100, 1000, -30, 0, 30, 800}, {200, 1000, -30, 1, 30, 300},   {200, 1000, -30, -1, 30, 300},
        {400, 4000, -45, 1, 30, 150}, {150, 8000, -100, -1, 20, 200}, {300, 125, -5, 1, 50, 1000},
        {300, 250, 0, -1, 30, 400},   {300, 2000, -72.5, 1, 40, 120},
    };
    std::vector<std::size_t> onsets;
    std::vector<float> samples = makeTones(specs, onsets);
    ToneTracker tracker;
    followWhileWriting(path, samples, [&](const std::vector<float>& got) {
        tracker.feed(got.data(), got.size() / 2);
    });
    ASSERT_EQ(tracker.tones().size(), specs.size());
    for (std::size_t i = 0; i < specs.size(); ++i) {
        const ToneSpec& s = specs[i];
        const HeardTone& t = tracker.tones()[i];
        SCOPED_TRACE(::testing::Message()
                     << "tone " << i << ": " << s.hz << " Hz, " << s.db << " dB, side " << s.side);
        const std::size_t ramp = framesFor(s.rampMs / 1000), hold = framesFor(s.holdMs / 1000);
        EXPECT_EQ(t.onset, onsets[i]);
        EXPECT_EQ(t.end, onsets[i] + 2 * ramp + hold - 1);
        EXPECT_TRUE(t.finished);
        EXPECT_EQ(t.side(), s.side);
        EXPECT_NEAR(t.frequency, s.hz, s.hz * 1e-3);
        for (int c = 0; c < 2; ++c)
            if ((c == 0 && s.side != 1) || (c == 1 && s.side != -1)) {
                EXPECT_NEAR(t.db(c), s.db, 0.02) << c;
                auto shape =
                    toneShape(tracker.capture(), c, t.onset, t.end, s.hz, amplitudeOf(s.db));
                EXPECT_NEAR(shape.riseMs, s.rampMs - 1, 1) << c;
                EXPECT_NEAR(shape.fallMs, s.rampMs - 1, 1) << c;
            } else {
                EXPECT_EQ(t.amplitude[c], 0.0) << c;
            }
    }
}

// The flow of a test: the loudness check held until Space, the channel check's two tones
// answered with the side, Space for the verdict, then Space for each tone the ear hears.
TEST_F(ListenerFile, AnswersAsThePersonWould) {
    ListenerProfile profile;
    profile.thresholds = {{1, 1000, -42}, {-1, 1000, -37}, {1, 4000, -51}, {-1, 4000, -28}};
    profile.reactionMs = 200;
    struct Step {
        ToneSpec tone;
        const char* key; // expected answer, null for none
    } steps[] = {
        {{100, 1000, -30, 0, 30, 1500}, "space"},   {{500, 1000, -30, 1, 30, 400}, "r"},
        {{800, 1000, -30, -1, 30, 400}, "l"},       {{2000, 1000, -30, 1, 30, 1000}, "space"},
        {{1500, 1000, -40, 1, 30, 1000}, "space"},  {{1500, 1000, -45, 1, 30, 1000}, nullptr},
        {{1500, 4000, -50, 1, 30, 1000}, "space"},  {{1500, 4000, -55, 1, 30, 1000}, nullptr},
        {{1500, 4000, -30, -1, 30, 1000}, nullptr}, {{1500, 4000, -25, -1, 30, 1000}, "space"},
        {{1500, 1000, -35, -1, 30, 1000}, "space"}, {{1500, 1000, -40, -1, 30, 1000}, nullptr},
        {{1500, 2000, 0, 1, 30, 1000}, nullptr}, // a frequency this person has no value for
    };
    std::vector<ToneSpec> specs;
    for (const Step& s : steps)
        specs.push_back(s.tone);
    std::vector<std::size_t> onsets;
    std::vector<float> samples = makeTones(specs, onsets);
    SimulatedListener listener(profile);
    std::vector<KeyPress> pressed;
    // The test's loop: hear what came, press what is due by the capture's length.
    followWhileWriting(path, samples, [&](const std::vector<float>& got) {
        listener.hear(got.data(), got.size() / 2);
        for (const KeyPress& k : listener.due(listener.frames()))
            pressed.push_back(k);
    });
    for (const KeyPress& k : listener.due(std::size_t(-1)))
        pressed.push_back(k);
    std::string diary;
    for (const std::string& line : listener.diary())
        diary += line + "\n";

    std::vector<std::string> expected;
    for (const Step& s : steps)
        if (s.key) expected.push_back(s.key);
    expected.insert(expected.begin() + 3, "space"); // the verdict, after the second answer
    std::vector<std::string> keys;
    for (const KeyPress& k : pressed)
        keys.push_back(k.key);
    ASSERT_EQ(keys, expected) << diary;

    // Each answer comes a reaction time after the tone could first be judged: its rise and a
    // 10 ms block, give or take the piece of file it arrived in.
    const std::size_t reaction = framesFor(0.2), late = framesFor(0.03 + 0.01) + 40013 / 8;
    std::size_t k = 0;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        if (!steps[i].key) continue;
        if (k == 3) ++k; // the verdict
        SCOPED_TRACE(::testing::Message() << "step " << i << "\n" << diary);
        std::size_t at = pressed[k++].frame;
        std::size_t settled = onsets[i] + reaction + (i == 0 ? framesFor(0.3) : 0);
        EXPECT_GE(at, settled);
        EXPECT_LE(at, settled + late);
    }
    EXPECT_GE(pressed[3].frame, pressed[2].frame + framesFor(0.7));
    EXPECT_EQ(listener.answered(), 5);
}

} // namespace
} // namespace KavoniTest
