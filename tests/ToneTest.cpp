// The tone generator's synthesis and the tuning rules that bound and step the controls.
#include "Kavoni.h"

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

} // namespace
