// Self-tests for AudioCapture on signals written to a real file in the driver's layout.
#include "AudioCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>

namespace KavoniTest {
namespace {

// Only the decimal digits of pi are spelled out here; the test file reads no constant from the
// library.
const double pi = 3.14159265358979323846;

// Stereo buffer with `channel` given by the function of the frame index, the other left at 0.
std::vector<float> makeSignal(std::size_t frames, int channel,
                              const std::function<double(std::size_t)>& value) {
    // The buffer starts all zero, so the channel that is not written stays exactly silent, which
    // the silence and lastNonzero checks on the other channel rely on.
    std::vector<float> samples(frames * 2, 0.0f);
    for (std::size_t i = 0; i < frames; ++i)
        samples[i * 2 + channel] = float(value(i));
    return samples;
}

// With the default phase of 0.3 the first sample is sin(0.3), about 0.30 times the amplitude,
// rather than zero.
std::vector<float> makeSine(std::size_t frames, int channel, double hz, double amplitude,
                            double phase = 0.3) {
    return makeSignal(frames, channel, [&](std::size_t i) {
        return amplitude * std::sin(phase + 2 * pi * hz * double(i) / captureRate);
    });
}

// Each test gets a fresh TempDir, and `path` names capture.raw inside it.
class AudioCaptureFile : public ::testing::Test {
  protected:
    // Goes through the file on purpose: the layout on disk is what the program's capture has.
    AudioCapture roundTrip(const std::vector<float>& samples) {
        AudioCapture capture;
        // EXPECT rather than ASSERT because a gtest ASSERT cannot return from a function that
        // yields a value; on failure an empty capture comes back and the test's own checks fail.
        EXPECT_TRUE(writeCapture(path, samples));
        EXPECT_TRUE(capture.load(path));
        return capture;
    }
    TempDir dir;
    std::string path = dir.file("capture.raw");
};

struct SineCase {
    double hz;
    double amplitude;
    int channel;
};

class SineMeasures : public AudioCaptureFile, public ::testing::WithParamInterface<SineCase> {};

TEST_P(SineMeasures, MatchesTheToneOnItsChannelOnly) {
    const SineCase c = GetParam();
    // framesFor(0.5) is 24000 frames.
    AudioCapture capture = roundTrip(makeSine(framesFor(0.5), c.channel, c.hz, c.amplitude));
    ASSERT_EQ(capture.frames(), framesFor(0.5));
    // The window is frames 4800 to 9600, that is 0.1 s; at every listed frequency, 20 Hz included,
    // this holds a whole number of periods.
    const std::size_t begin = framesFor(0.1), end = framesFor(0.2);
    const int other = 1 - c.channel;

    // The tolerance is 0.1 % of the tone, so for 440 Hz it is ±0.44 Hz.
    EXPECT_NEAR(capture.frequency(c.channel, begin, end), c.hz, c.hz * 1e-3);
    // Whole periods fit the window, so the sampled RMS is the sine's.
    EXPECT_NEAR(capture.rms(c.channel, begin, end), c.amplitude / std::sqrt(2.0), 1e-4);
    // Sampled phases lie at most half a phase step from the crest.
    const double halfStep = std::cos(pi * c.hz / captureRate);
    EXPECT_LE(capture.peak(c.channel, begin, end), c.amplitude + 1e-6);
    EXPECT_GE(capture.peak(c.channel, begin, end), c.amplitude * halfStep - 1e-6);
    // The measured step must lie between sineMaxStep and that bound shrunk by the same half-step
    // factor.
    const double limit = sineMaxStep(c.amplitude, c.hz);
    EXPECT_LE(capture.maxStep(c.channel, begin, end), limit + 1e-5);
    EXPECT_GE(capture.maxStep(c.channel, begin, end), limit * halfStep - 1e-5);
    EXPECT_FALSE(capture.silent(c.channel, begin, end));

    // The untouched channel is all zero over the whole capture, has no rising crossings and no
    // nonzero frame.
    EXPECT_TRUE(capture.silent(other, 0, capture.frames()));
    EXPECT_EQ(capture.frequency(other, begin, end), 0.0);
    EXPECT_FALSE(capture.lastNonzero(other).has_value());
}

INSTANTIATE_TEST_SUITE_P(Tones, SineMeasures,
                         ::testing::Values(SineCase{20, 0.5, 0}, SineCase{100, 0.25, 1},
                                           SineCase{440, 0.8, 0}, SineCase{1000, 0.1, 1},
                                           SineCase{8000, 0.5, 0}, SineCase{16000, 0.3, 1},
                                           SineCase{20000, 0.9, 0}));

TEST_F(AudioCaptureFile, GlideRisesSmoothlyWithoutClicks) {
    // Exponential sweep 200 Hz -> 2 kHz over one second, phase kept continuous.
    const double f0 = 200, f1 = 2000, amplitude = 0.4;
    // With phase 2π·f0·(e^{kt} − 1)/k, the instantaneous frequency is f0·e^{kt}; k = ln 10 ≈ 2.303
    // takes it from 200 Hz at t = 0 to 2000 Hz at t = 1.
    const double k = std::log(f1 / f0);
    auto instantaneous = [&](double t) { return f0 * std::exp(k * t); };
    AudioCapture capture = roundTrip(makeSignal(framesFor(1.0), 0, [&](std::size_t i) {
        double t = double(i) / captureRate;
        return amplitude * std::sin(2 * pi * f0 * (std::exp(k * t) - 1) / k);
    }));
    double previous = 0;
    for (int w = 0; w < 10; ++w) {
        // Ten windows of 4800 frames are each compared with the sweep's frequency at their middle:
        // window 0 is centred at 0.05 s, where 200·e^{0.115} ≈ 224 Hz, within 2 %.
        double measured = capture.frequency(0, framesFor(w * 0.1), framesFor(w * 0.1 + 0.1));
        EXPECT_GT(measured, previous) << "window " << w;
        EXPECT_NEAR(measured, instantaneous(w * 0.1 + 0.05), instantaneous(w * 0.1 + 0.05) * 0.02)
            << "window " << w;
        previous = measured;
    }
    // The whole sweep is held to the step bound at the highest frequency it reaches.
    EXPECT_LE(capture.maxStep(0, 0, capture.frames()), sineMaxStep(amplitude, f1) + 1e-5);
}

TEST_F(AudioCaptureFile, ClickStandsOutOnlyInItsWindow) {
    auto samples = makeSine(framesFor(0.5), 1, 1000, 0.2);
    // Frame 12000 is 0.25 s in; channel 1 is the odd sample of that frame.
    const std::size_t clickAt = 12000;
    // -0.9 against a 0.2 sine makes a step of at least 0.7 into and out of the click.
    samples[clickAt * 2 + 1] = -0.9f;
    AudioCapture capture = roundTrip(samples);
    const double limit = sineMaxStep(0.2, 1000);

    EXPECT_GT(capture.maxStep(1, clickAt - 100, clickAt + 100), 3 * limit);
    // The click sample is -0.9, so the peak is expected to count magnitude.
    EXPECT_NEAR(capture.peak(1, clickAt - 100, clickAt + 100), 0.9, 1e-6);
    // This window ends just before the click frame, so it contains no step into the click.
    EXPECT_LE(capture.maxStep(1, 0, clickAt), limit + 1e-5);
    EXPECT_LE(capture.maxStep(1, clickAt + 1, capture.frames()), limit + 1e-5);
    // A step is between two frames of the window: one starting at the click has no step into it.
    EXPECT_LE(capture.maxStep(1, clickAt + 1, clickAt + 500), limit + 1e-5);
}

TEST_F(AudioCaptureFile, OnsetAndTailOfAToneBetweenSilences) {
    // The tone takes frames 4800 to 19199, and zeros surround it on both sides.
    const std::size_t start = framesFor(0.1), length = framesFor(0.3);
    AudioCapture capture = roundTrip(makeSignal(framesFor(0.6), 0, [&](std::size_t i) {
        // Phase 0.5 makes the tone's first frame 0.5·sin(0.5) ≈ 0.24, above the 0.001 threshold,
        // so the onset is found exactly at `start`.
        if (i < start || i >= start + length) return 0.0;
        return 0.5 * std::sin(0.5 + 2 * pi * 440.0 * double(i - start) / captureRate);
    }));
    EXPECT_EQ(capture.firstAbove(0, 0.001f), start);
    EXPECT_EQ(capture.lastNonzero(0), start + length - 1);
    EXPECT_TRUE(capture.silent(0, 0, start));
    EXPECT_FALSE(capture.silent(0, start, start + 1));
    EXPECT_TRUE(capture.silent(0, start + length, capture.frames()));
    // Searching from inside the tone finds the next loud frame, not the first one.
    auto later = capture.firstAbove(0, 0.4f, start + 1000);
    ASSERT_TRUE(later.has_value());
    EXPECT_GE(*later, start + 1000);
    EXPECT_GT(std::fabs(capture.sample(*later, 0)), 0.4f);
    // The tone peaks at 0.5, so nothing exceeds 0.6; channel 1 is all zero and "exceeds" is
    // strict, so even a threshold of 0 finds nothing.
    EXPECT_FALSE(capture.firstAbove(0, 0.6f).has_value());
    EXPECT_FALSE(capture.firstAbove(1, 0.0f).has_value());
}

TEST_F(AudioCaptureFile, WindowsAreClampedAndShortOnesGiveNoFrequency) {
    // At 1 kHz a period is 48 frames, and the capture has 1000 frames.
    AudioCapture capture = roundTrip(makeSine(1000, 0, 1000, 0.5));
    // An end of 5000 is clamped to the 1000 frames present.
    EXPECT_EQ(capture.peak(0, 900, 5000), capture.peak(0, 900, 1000));
    // A window that begins at the last frame count is empty.
    EXPECT_EQ(capture.rms(0, 1000, 5000), 0.0);
    EXPECT_TRUE(capture.silent(0, 1000, 5000));
    // 30 frames of a 1 kHz tone hold at most one rising crossing.
    EXPECT_EQ(capture.frequency(0, 0, 30), 0.0);
    // A window whose begin lies after its end gives 0 as well.
    EXPECT_EQ(capture.frequency(0, 500, 400), 0.0);
}

TEST_F(AudioCaptureFile, PartialTrailingFrameIsLeftForLater) {
    auto samples = makeSine(1000, 0, 440, 0.5);
    ASSERT_TRUE(writeCapture(path, samples));
    std::FILE* file = std::fopen(path.c_str(), "ab");
    ASSERT_NE(file, nullptr);
    const float half[1] = {0.75f};
    // One extra float, 4 bytes, is appended: half of an 8-byte stereo frame.
    std::fwrite(half, sizeof half, 1, file); // a writer caught between the two channels
    std::fclose(file);

    AudioCapture capture;
    ASSERT_TRUE(capture.load(path));
    EXPECT_EQ(capture.frames(), 1000u);
    // The file holds 8004 bytes, and whole frames of 8 bytes count 1000.
    EXPECT_EQ(captureFrames(path), 1000u);
    EXPECT_EQ(capture.sample(999, 0), samples[999 * 2]);
}

TEST_F(AudioCaptureFile, MissingFileFailsAndWaitingIsBounded) {
    AudioCapture capture;
    EXPECT_FALSE(capture.load(dir.file("absent.raw")));
    EXPECT_FALSE(captureFrames(dir.file("absent.raw")).has_value());
    auto before = std::chrono::steady_clock::now();
    // The wait gives up after 200 ms; the 2 s bound only checks that it does not hang.
    EXPECT_FALSE(waitForCaptureFrames(dir.file("absent.raw"), 1, 200));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    EXPECT_FALSE(writeCapture(dir.file("no/such/dir.raw"), {0.0f, 0.0f}));
}

TEST_F(AudioCaptureFile, WaitSeesAFileThatGrows) {
    ASSERT_TRUE(writeCapture(path, makeSine(100, 0, 440, 0.5)));
    // The writer sleeps 150 ms, then appends 5000 frames to the 100 already written.
    std::thread writer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        auto more = makeSine(5000, 0, 440, 0.5);
        std::FILE* file = std::fopen(path.c_str(), "ab");
        if (!file) return;
        std::fwrite(more.data(), sizeof(float), more.size(), file);
        std::fclose(file);
    });
    // A 20 ms wait is expected to end before the writer's 150 ms sleep is over.
    EXPECT_FALSE(waitForCaptureFrames(path, 5100, 20));
    EXPECT_TRUE(waitForCaptureFrames(path, 5100, 5000));
    // The join comes before the load, so the append is complete: 100 + 5000 frames.
    writer.join();
    AudioCapture capture;
    ASSERT_TRUE(capture.load(path));
    EXPECT_EQ(capture.frames(), 5100u);
}

} // namespace
} // namespace KavoniTest
