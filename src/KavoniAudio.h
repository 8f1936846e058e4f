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

    // A hearing-test presentation, written by the main thread under the lock. A new value of
    // `burst` starts one: a raised-cosine rise over `burstRampMs` to `burstAmplitude`, held for
    // `burstHoldMs` (negative: until the next burst), then the same fall. Its channel is exact
    // from the first sample; it sounds beside the instrument's own glided tone, which the test
    // keeps silent. `burstAmplitude` 0 with a new `burst` lets a held tone fall.
    unsigned burst = 0;
    double burstAmplitude = 0.0;
    int burstChannel = 0; // -1 left only, 0 both, 1 right only
    double burstRampMs = 30.0;
    double burstHoldMs = 0.0;

    // The presentation's state, written by render. The envelope runs in stages of whole frames;
    // what a presentation plays is taken from the controls when its rise begins.
    unsigned burstStarted = 0; // the `burst` value last taken up
    int burstStage = 0;        // 0 silent, 1 rise, 2 hold, 3 fall
    long long burstFrame = 0;  // frames into the stage
    long long burstRampFrames = 0;
    long long burstHoldFrames = 0; // negative: held until the next burst
    double burstFrom = 0.0;        // envelope at the start of the fall
    double burstLevel = 0.0;       // envelope now, peak amplitude of the sine
    double burstPeak = 0.0;
    double burstPhase = 0.0;
    double burstStep = 0.0; // phase advance per frame
    int burstSide = 0;

    // Fills interleaved stereo float frames, gliding level and balance with an 8 ms time constant.
    void render(float* samples, int frames, int rate);
};
