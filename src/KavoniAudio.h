// The tone record: controls written by the main thread, smoothing state written by render.
#pragma once

struct KavoniAudio {
    double frequency = 1000.0;
    double volume = 0.08;
    double phase = 0.0;
    double gain = 0.0;
    double leftGain = 1.0;
    double rightGain = 1.0;
    int channel = 0; // -1 left only, 0 both, 1 right only
    bool playing = false;

    // Fills interleaved stereo float frames, gliding level and balance with an 8 ms time constant.
    void render(float* samples, int frames, int rate);
};
