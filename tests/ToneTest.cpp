// The tone generator's synthesis and the tuning rules that bound and step the controls.
#include "Kavoni.h"
#include "Listener.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

const int rate = 48000;

std::vector<float> renderFrames(KavoniAudio& tone, int frames) {
    std::vector<float> samples(2 * frames, -99.0f);
    tone.render(samples.data(), frames, rate);
    return samples;
}

double peak(const std::vector<float>& samples, int channel, int from) {
    double p = 0;
    for (size_t i = 2 * from + channel; i < samples.size(); i += 2)
        p = std::max(p, (double)std::fabs(samples[i]));
    return p;
}

TEST(Render, SilentWhenOffFromTheStart) {
    KavoniAudio tone;
    std::vector<float> samples = renderFrames(tone, 4096);
    for (float s : samples)
        ASSERT_EQ(s, 0.0f);
}

TEST(Render, GainApproachesQuarterOfVolume) {
    for (double volume : {1.0, 0.08, 0.5}) {
        KavoniAudio tone;
        tone.volume = volume;
        tone.playing = true;
        std::vector<float> samples = renderFrames(tone, 48000);
        EXPECT_NEAR(peak(samples, 0, 24000), 0.25 * volume, 0.25 * volume * 1e-3) << volume;
        EXPECT_NEAR(peak(samples, 1, 24000), 0.25 * volume, 0.25 * volume * 1e-3) << volume;
        EXPECT_NEAR(tone.gain, 0.25 * volume, 1e-9);
    }
}

TEST(Render, EightMillisecondTimeConstant) {
    KavoniAudio tone;
    tone.volume = 1.0;
    tone.playing = true;
    renderFrames(tone, 384); // 8 ms at 48 kHz
    EXPECT_NEAR(tone.gain / 0.25, 1 - std::exp(-1.0), 0.002);
    // And the glide out: after another 8 ms with the tone off, 37 % of the level remains.
    renderFrames(tone, 48000);
    tone.playing = false;
    renderFrames(tone, 384);
    EXPECT_NEAR(tone.gain / 0.25, std::exp(-1.0), 0.002);
}

TEST(Render, ChannelGlides) {
    struct Case {
        int channel;
        double left;
        double right;
    } cases[] = {{1, 0.0, 1.0}, {-1, 1.0, 0.0}, {0, 1.0, 1.0}};
    for (const Case& c : cases) {
        KavoniAudio tone;
        tone.playing = true;
        tone.volume = 1.0;
        tone.leftGain = 1 - c.left; // start from the opposite state where there is one
        tone.rightGain = 1 - c.right;
        tone.channel = c.channel;
        renderFrames(tone, 384);
        EXPECT_NEAR(tone.leftGain, c.left + (1 - 2 * c.left) * std::exp(-1.0), 0.002) << c.channel;
        EXPECT_NEAR(tone.rightGain, c.right + (1 - 2 * c.right) * std::exp(-1.0), 0.002)
            << c.channel;
        std::vector<float> samples = renderFrames(tone, 48000);
        EXPECT_NEAR(peak(samples, 0, 24000), 0.25 * c.left, 1e-3) << c.channel;
        EXPECT_NEAR(peak(samples, 1, 24000), 0.25 * c.right, 1e-3) << c.channel;
    }
}

// A glide that only ever approached its target would end on denormals, which make every later
// buffer many times dearer; each one must land exactly, well within a quarter of a second.
TEST(Render, GlidesLandExactlyOnTheirTargets) {
    struct Case {
        const char* what;
        void (*change)(KavoniAudio&);
        double KavoniAudio::*field;
        double target;
    } cases[] = {
        {"switched off", [](KavoniAudio& t) { t.playing = false; }, &KavoniAudio::gain, 0.0},
        {"level to zero", [](KavoniAudio& t) { t.volume = 0.0; }, &KavoniAudio::gain, 0.0},
        {"right ear only", [](KavoniAudio& t) { t.channel = 1; }, &KavoniAudio::leftGain, 0.0},
        {"left ear only", [](KavoniAudio& t) { t.channel = -1; }, &KavoniAudio::rightGain, 0.0},
        {"both ears again",
         [](KavoniAudio& t) {
             t.channel = 1;
             renderFrames(t, 48000);
             t.channel = 0;
         },
         &KavoniAudio::leftGain, 1.0},
    };
    for (const Case& c : cases) {
        KavoniAudio tone;
        tone.playing = true;
        tone.volume = 1.0;
        renderFrames(tone, 48000);
        c.change(tone);
        renderFrames(tone, 12000);
        EXPECT_EQ(tone.*c.field, c.target) << c.what;
    }
    // And the silence after switching off is made of exact zeros.
    KavoniAudio tone;
    tone.playing = true;
    renderFrames(tone, 4800);
    tone.playing = false;
    renderFrames(tone, 12000);
    for (float s : renderFrames(tone, 512))
        ASSERT_EQ(s, 0.0f);
}

TEST(Render, PhaseStaysBelowTwoPi) {
    for (double hz : {20.0, 1000.0, 20000.0, 24000.0, 48000.0}) {
        KavoniAudio tone;
        tone.frequency = hz;
        for (int i = 0; i < 200; ++i) {
            renderFrames(tone, 7);
            ASSERT_GE(tone.phase, 0.0) << hz;
            ASSERT_LT(tone.phase, 2 * M_PI) << hz;
        }
    }
}

TEST(Render, SineAtTheSetFrequency) {
    KavoniAudio tone;
    tone.playing = true;
    tone.volume = 1.0;
    tone.gain = 0.25;
    tone.frequency = 1000;
    std::vector<float> samples = renderFrames(tone, 480);
    // The phase starts at 0, so each sample is the sine of its own phase.
    for (int i = 0; i < 480; i += 37)
        EXPECT_NEAR(samples[2 * i], 0.25 * std::sin(2 * M_PI * 1000 * i / rate), 1e-5) << i;
}

TEST(Callback, RendersWholeFramesOnly) {
    audio = KavoniAudio();
    audio.playing = true;
    audio.volume = 1.0;
    std::vector<float> buffer(16, 7.0f);
    callback(NULL, (Uint8*)buffer.data(), 8 * 3 + 5); // three frames and a stray remainder
    for (int i = 0; i < 6; ++i)
        EXPECT_NE(buffer[i], 7.0f) << i;
    for (int i = 6; i < 16; ++i)
        EXPECT_EQ(buffer[i], 7.0f) << i;
    audio = KavoniAudio();
}

TEST(Tuning, Rules) {
    struct Case {
        const char* what;
        double start;
        int action; // 0 frequency(value), -1/+1 stepPreset, 2 Right key x24
        double value;
        double expected;
    } cases[] = {
        {"clamp low", 1000, 0, 5, 20},
        {"clamp high", 1000, 0, 1e9, 20000},
        {"lowest exactly", 1000, 0, 20, 20},
        {"highest exactly", 1000, 0, 20000, 20000},
        {"lower from 1 kHz", 1000, -1, 0, 500},
        {"higher from 1 kHz", 1000, +1, 0, 2000},
        {"lower just above 1 kHz", 1000 + 5e-7, -1, 0, 500},
        {"higher just above 1 kHz", 1000 + 5e-7, +1, 0, 2000},
        {"lower from 700", 700, -1, 0, 500},
        {"higher from 700", 700, +1, 0, 1000},
        {"lower from 125", 125, -1, 0, 125},
        {"lower from 20", 20, -1, 0, 20},
        {"higher from 8000", 8000, +1, 0, 8000},
        {"higher from 20000", 20000, +1, 0, 20000},
        {"higher from 20", 20, +1, 0, 125},
        {"lower from 20000", 20000, -1, 0, 8000},
    };
    for (const Case& c : cases) {
        audio.frequency = c.start;
        if (c.action == 0)
            frequency(c.value);
        else
            stepPreset(c.action);
        EXPECT_EQ(audio.frequency, c.expected) << c.what;
    }
    audio = KavoniAudio();
}

TEST(Tuning, Fraction) {
    struct Case {
        double hz;
        double expected;
    } cases[] = {{20, 0},
                 {20 * std::sqrt(1000.0), 0.5},
                 {632.5, 0.5},
                 {20000, 1},
                 {1000, std::log(50) / std::log(1000)}};
    for (const Case& c : cases) {
        audio.frequency = c.hz;
        EXPECT_NEAR(fraction(), c.expected, c.hz == 632.5 ? 1e-4 : 1e-12) << c.hz;
    }
    audio = KavoniAudio();
}

// ---------------------------------------------------------------------------------------------
// Hearing-test presentations: a raised-cosine rise, a hold and a fall beside the glided tone.

using KavoniTest::AudioCapture;

void present(KavoniAudio& tone, double hz, double db, int channel, double rampMs, double holdMs) {
    tone.frequency = hz;
    tone.burstAmplitude = KavoniTest::amplitudeOf(db);
    tone.burstChannel = channel;
    tone.burstRampMs = rampMs;
    tone.burstHoldMs = holdMs;
    ++tone.burst;
}

void renderInto(AudioCapture& capture, KavoniAudio& tone, int frames) {
    std::vector<float> samples = renderFrames(tone, frames);
    capture.append(samples.data(), samples.size());
}

// The largest step a sine of this amplitude can take in a frame, plus the raised cosine's
// steepest over the given ramp; float rounding of the two samples adds a few parts in 1e7.
double stepBound(double amplitude, double hz, long rampFrames) {
    return KavoniTest::sineMaxStep(amplitude, hz) + amplitude * M_PI / (2.0 * rampFrames) +
           amplitude * 1e-6;
}

bool sounds(int channel, int captureChannel) {
    return captureChannel == 0 ? channel != 1 : channel != -1;
}

// Rise and fall are measured from the first frame with sound until the envelope is within
// 0.01 dB of the held level, and back; a raised cosine gets there at 98 % of its ramp.
TEST(Burst, ShapeLevelChannelAndDuration) {
    struct Case {
        double hz, db;
        int channel;
        double rampMs, holdMs;
    } cases[] = {
        {1000, 0, 0, 30, 1000},   {1000, -30, 1, 20, 1500},  {4000, -45, -1, 50, 1200},
        {8000, -70, 1, 25, 1000}, {125, -100, -1, 30, 2000}, {250, -5, 0, 40, 1000},
        {2000, -55, 1, 30, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.hz << " Hz, " << c.db << " dB, channel " << c.channel << ", ramp "
                     << c.rampMs << " ms, hold " << c.holdMs << " ms");
        KavoniAudio tone;
        present(tone, c.hz, c.db, c.channel, c.rampMs, c.holdMs);
        const long ramp = std::lround(c.rampMs * 48), hold = std::lround(c.holdMs * 48);
        const double amplitude = KavoniTest::amplitudeOf(c.db);
        AudioCapture out;
        renderInto(out, tone, int(2 * ramp + hold + 4800));
        for (int side = 0; side < 2; ++side) {
            if (!sounds(c.channel, side)) {
                EXPECT_TRUE(out.silent(side, 0, out.frames())) << side;
                continue;
            }
            // Onset at frame 0 from an exact zero, the last sound one frame before 2 ramps and
            // the hold have passed, then exact silence.
            EXPECT_EQ(out.sample(0, side), 0.0f);
            EXPECT_EQ(out.firstAbove(side, 0.0f), std::optional<std::size_t>(1));
            EXPECT_EQ(out.lastNonzero(side), std::optional<std::size_t>(2 * ramp + hold - 1));
            double held = KavoniTest::fittedAmplitude(out, side, ramp, ramp + hold, c.hz);
            if (hold > 0) {
                EXPECT_NEAR(KavoniTest::levelDb(held), c.db, 0.1);
            }
            EXPECT_LE(out.peak(side, 0, out.frames()), double(float(amplitude)));
            auto shape = KavoniTest::toneShape(out, side, 1, 2 * ramp + hold, c.hz, amplitude);
            // What the program asks for (20 to 50 ms) is judged in its output; here the
            // measured times follow the requested ramp.
            EXPECT_NEAR(shape.riseMs, c.rampMs - 1, 1);
            EXPECT_NEAR(shape.fallMs, c.rampMs - 1, 1);
            EXPECT_LE(out.maxStep(side, 0, out.frames()), stepBound(amplitude, c.hz, ramp));
        }
    }
}

TEST(Burst, HeldToneStopsWithASilentBurst) {
    KavoniAudio tone;
    present(tone, 1000, -30, 0, 30, -1);
    AudioCapture held;
    renderInto(held, tone, 3 * 48000);
    const double amplitude = KavoniTest::amplitudeOf(-30);
    EXPECT_NEAR(KavoniTest::fittedAmplitude(held, 1, 2 * 48000, 3 * 48000, 1000), amplitude,
                amplitude * 1e-4);

    tone.burstAmplitude = 0;
    ++tone.burst;
    AudioCapture fall;
    renderInto(fall, tone, 48000);
    for (int side = 0; side < 2; ++side) {
        EXPECT_EQ(fall.lastNonzero(side), std::optional<std::size_t>(1440 - 1)) << side;
        EXPECT_LE(fall.maxStep(side, 0, fall.frames()), stepBound(amplitude, 1000, 1440));
        EXPECT_LE(std::fabs(fall.sample(0, side) - held.sample(held.frames() - 1, side)),
                  stepBound(amplitude, 1000, 1440));
    }
    for (float s : renderFrames(tone, 4096))
        ASSERT_EQ(s, 0.0f);
}

// A new burst while one sounds: the old one falls from where it is, then the new one rises in
// its own ear, at its own frequency and level.
TEST(Burst, ANewBurstEndsTheSoundingOneWithoutAClick) {
    const long ramp = 1440;
    struct Case {
        const char* when;
        double firstHoldMs;
        long after; // frames of the first burst before the second
        int firstSide, secondSide;
    } cases[] = {
        {"in the rise", 500, ramp / 2 + 7, 1, -1},
        {"in the hold", 500, ramp + 5000, 1, -1},
        {"in the fall", 500, ramp + 24000 + ramp / 3, -1, 1},
        {"held, same ear", -1, 3 * 48000, 1, 1},
        {"held, both ears then one", -1, 48000, 0, 1},
    };
    const double firstDb = -20, secondDb = -50;
    const double first = KavoniTest::amplitudeOf(firstDb);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        KavoniAudio tone;
        present(tone, 1000, firstDb, c.firstSide, 30, c.firstHoldMs);
        AudioCapture out;
        renderInto(out, tone, int(c.after));
        present(tone, 3000, secondDb, c.secondSide, 30, 500);
        renderInto(out, tone, int(6 * ramp + 24000));

        const int second0 = c.secondSide == 1 ? 1 : 0;
        // The first ends within a ramp of the second's start (the fall's own end when it was
        // already falling), and the second begins from silence after it.
        std::size_t firstEnd = 0;
        for (int side = 0; side < 2; ++side)
            if (sounds(c.firstSide, side))
                for (std::size_t i = std::size_t(c.after); i > 0; --i)
                    if (out.sample(i, side) != 0.0f) {
                        firstEnd = std::max(firstEnd, i);
                        break;
                    }
        std::size_t gap = firstEnd;
        while (gap < out.frames() && (out.sample(gap, 0) != 0.0f || out.sample(gap, 1) != 0.0f))
            ++gap;
        for (int side = 0; side < 2; ++side) {
            EXPECT_LE(out.peak(side, 0, out.frames()), double(float(first)));
            EXPECT_LE(out.maxStep(side, 0, gap), stepBound(first, 1000, ramp)) << side;
            EXPECT_LE(out.maxStep(side, gap, out.frames()),
                      stepBound(KavoniTest::amplitudeOf(secondDb), 3000, ramp))
                << side;
        }
        EXPECT_LE(gap, std::size_t(c.after + ramp));
        const std::size_t start = gap; // the second's first frame, an exact zero
        if (c.secondSide != c.firstSide && c.firstSide != 0) {
            EXPECT_TRUE(out.silent(1 - second0, start, out.frames()));
        }
        EXPECT_EQ(out.lastNonzero(second0),
                  std::optional<std::size_t>(start + 2 * ramp + 24000 - 1));
        double held =
            KavoniTest::fittedAmplitude(out, second0, start + ramp, start + ramp + 24000, 3000);
        EXPECT_NEAR(KavoniTest::levelDb(held), secondDb, 0.1);
        EXPECT_NEAR(out.frequency(second0, start + ramp, start + ramp + 24000), 3000, 0.5);
    }
}

} // namespace
