// Sine synthesis with one-pole glides, so switching, panning and level changes never click.
#include "KavoniAudio.h"

#include <cmath>

void KavoniAudio::render(float* samples, int frames, int rate) {
    const double twoPi = 6.28318530717958647692;
    const double slew = 1.0 - std::exp(-1.0 / (rate * 0.008));
    for (int i = 0; i < frames; ++i) {
        double target = playing ? 0.25 * volume : 0.0;
        gain += (target - gain) * slew;
        leftGain += ((channel == 1 ? 0.0 : 1.0) - leftGain) * slew;
        rightGain += ((channel == -1 ? 0.0 : 1.0) - rightGain) * slew;
        float sample = (float)(std::sin(phase) * gain);
        samples[2 * i] = (float)(leftGain * sample);
        samples[2 * i + 1] = (float)(rightGain * sample);
        phase += twoPi * frequency / rate;
        if (phase >= twoPi) phase -= twoPi;
    }
}
