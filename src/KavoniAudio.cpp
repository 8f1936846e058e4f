// Sine synthesis with one-pole glides, so switching, panning and level changes never click.
#include "KavoniAudio.h"

#include <cmath>

namespace {

// One step of a glide. Without the snap a decay towards 0 ends on the smallest denormals, which
// it can never leave, and every later sample would pay for denormal arithmetic; a distance of
// 1e-9 is far below what a 24-bit sample can hold.
double glide(double current, double target, double slew) {
    double next = current + (target - current) * slew;
    return std::fabs(target - next) < 1e-9 ? target : next;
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
        samples[2 * i] = (float)(leftGain * sample);
        samples[2 * i + 1] = (float)(rightGain * sample);
        phase += twoPi * frequency / rate;
        if (phase >= twoPi) phase -= twoPi;
    }
}
