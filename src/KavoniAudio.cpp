// Sine synthesis with one-pole glides, so switching, panning and level changes never click.
#include "KavoniAudio.h"

#include <algorithm>
#include <cmath>

namespace {

// One step of a glide. Without the snap a decay towards 0 ends on the smallest denormals, which
// it can never leave, and every later sample would pay for denormal arithmetic; a distance of
// 1e-9 is far below what a 24-bit sample can hold.
double glide(double current, double target, double slew) {
    double next = current + (target - current) * slew;
    return std::fabs(target - next) < 1e-9 ? target : next;
}

// Takes up the controls of the burst waiting to start: its level, channel, frequency and times
// hold for the whole presentation, so a change made for the next one never reaches this one.
void startBurst(KavoniAudio& a, int rate) {
    a.burstStarted = a.burst;
    a.burstPeak = std::min(0.25, std::max(0.0, a.burstAmplitude));
    a.burstStage = a.burstPeak > 0.0 ? 1 : 0;
    a.burstFrame = 0;
    a.burstRampFrames = std::max(1LL, std::llround(a.burstRampMs * rate / 1000.0));
    a.burstHoldFrames = a.burstHoldMs < 0.0 ? -1 : std::llround(a.burstHoldMs * rate / 1000.0);
    a.burstSide = a.burstChannel;
    a.burstStep = 6.28318530717958647692 * a.frequency / rate;
    a.burstPhase = 0.0;
}

// The envelope for this frame: a raised-cosine rise from 0 to the peak over the ramp, the hold,
// and the same fall. A new burst ends a sounding one with a fall from wherever it is, since
// starting the next at once would jump in level or from one ear to the other.
double burstEnvelope(KavoniAudio& a, int rate) {
    const double pi = 3.14159265358979323846;
    if (a.burst != a.burstStarted && (a.burstStage == 1 || a.burstStage == 2)) {
        a.burstStage = 3;
        a.burstFrame = 0;
        a.burstFrom = a.burstLevel;
    }
    if (a.burstStage == 1 && a.burstFrame == a.burstRampFrames) {
        a.burstStage = 2;
        a.burstFrame = 0;
    }
    if (a.burstStage == 2 && a.burstHoldFrames >= 0 && a.burstFrame >= a.burstHoldFrames) {
        a.burstStage = 3;
        a.burstFrame = 0;
        a.burstFrom = a.burstLevel;
    }
    if (a.burstStage == 3 && (a.burstFrame == a.burstRampFrames || a.burstFrom == 0.0))
        a.burstStage = 0;
    if (a.burstStage == 0 && a.burst != a.burstStarted) startBurst(a, rate);

    double phase = pi * double(a.burstFrame) / double(a.burstRampFrames);
    if (a.burstStage == 1)
        a.burstLevel = a.burstPeak * 0.5 * (1.0 - std::cos(phase));
    else if (a.burstStage == 2)
        a.burstLevel = a.burstPeak;
    else if (a.burstStage == 3)
        a.burstLevel = a.burstFrom * 0.5 * (1.0 + std::cos(phase));
    else
        a.burstLevel = 0.0;
    // A tone held until the next burst counts nothing, so it can sound for days.
    if (a.burstStage == 1 || a.burstStage == 3 || a.burstHoldFrames >= 0) ++a.burstFrame;
    return a.burstLevel;
}

} // namespace

void KavoniAudio::render(float* samples, int frames, int rate) {
    const double twoPi = 6.28318530717958647692;
    const double slew = 1.0 - std::exp(-1.0 / (rate * 0.008));
    for (int i = 0; i < frames; ++i) {
        gain = glide(gain, playing ? 0.25 * volume : 0.0, slew);
        leftGain = glide(leftGain, channel == 1 ? 0.0 : 1.0, slew);
        rightGain = glide(rightGain, channel == -1 ? 0.0 : 1.0, slew);
        // Silence, the usual state of an open instrument, needs no sine.
        float sample = gain == 0.0 ? 0.0f : (float)(std::sin(phase) * gain);
        if (burstStage == 0 && burst == burstStarted) {
            samples[2 * i] = (float)(leftGain * sample);
            samples[2 * i + 1] = (float)(rightGain * sample);
        } else {
            // The presentation is added in double, so its level reaches the output rounded
            // once, to float, and its silent side stays exactly the instrument's.
            double level = burstEnvelope(*this, rate);
            double tone = level == 0.0 ? 0.0 : std::sin(burstPhase) * level;
            samples[2 * i] = (float)(leftGain * sample + (burstSide == 1 ? 0.0 : tone));
            samples[2 * i + 1] = (float)(rightGain * sample + (burstSide == -1 ? 0.0 : tone));
            burstPhase += burstStep;
            if (burstPhase >= twoPi) burstPhase -= twoPi;
        }
        phase += twoPi * frequency / rate;
        if (phase >= twoPi) phase -= twoPi;
    }
}
