// A simulated listener for the hearing test. It reads the capture as it grows, finds each tone
// (a run of sound between exactly silent frames), measures its frequency and its level in each
// ear, and answers as a person with known thresholds would: Space for a tone at or above the
// threshold of that ear and frequency, L or R in the channel check, Space for the loudness check
// and the check's verdict.
#pragma once

#include "AudioCapture.h"

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace KavoniTest {

// The instrument's full level, a peak of 0.25, is 0 dB.
double levelDb(double amplitude);
double amplitudeOf(double db);

// Least-squares amplitude of a sine of this frequency over [begin, end): the peak level even
// where the samples miss the crest, as they do at a few samples a period.
double fittedAmplitude(const AudioCapture& capture, int channel, std::size_t begin, std::size_t end,
                       double hz);
// Amplitude at one frame from it and its two neighbours; exact for a steady sine and close for
// one whose level changes slowly against its period.
double envelopeAt(const AudioCapture& capture, int channel, std::size_t frame, double hz);

// Onset to peak and peak to end of one tone on one channel: from the first frame with sound
// until the envelope is within 0.01 dB of the held amplitude, and from the last frame where it
// still is until the first silent frame after the tone. A raised cosine measures 98 % of its
// ramp; at a few periods a ramp (125 Hz) the envelope's own slope makes it up to 1 ms less.
struct ToneShape {
    double riseMs = 0;
    double fallMs = 0;
};
ToneShape toneShape(const AudioCapture& capture, int channel, std::size_t onset, std::size_t end,
                    double hz, double heldAmplitude);

// One tone as found in the capture. Channels are the capture's: 0 left, 1 right.
struct HeardTone {
    std::size_t onset = 0;        // first frame with sound
    std::size_t end = 0;          // one past the last frame with sound so far
    bool finished = false;        // a silent frame has followed it
    double frequency = 0;         // Hz, from the zero crossings of its louder channel
    double amplitude[2] = {0, 0}; // largest fitted amplitude of a 10 ms block, per channel
    // The program's channel code: -1 left only, 1 right only, 0 both.
    int side() const;
    double db(int channel) const { return levelDb(amplitude[channel]); }
};

// Splits the capture into tones as frames arrive; keeps the whole capture for later measures.
class ToneTracker {
  public:
    void feed(const float* interleaved, std::size_t frames);
    const std::vector<HeardTone>& tones() const { return found; }
    const AudioCapture& capture() const { return all; }

  private:
    // Rising zero crossings of one channel of the tone, interpolated between frames.
    struct Crossings {
        double first = -1, last = -1;
        std::size_t count = 0;
        double hz() const;
    };
    void measureBlocks(HeardTone& tone);
    AudioCapture all;
    Crossings crossings[2];
    std::vector<HeardTone> found;
    bool sounding = false;
    std::size_t measured = 0; // frames of the sounding tone already fitted in blocks
};

// Reads the frames a growing capture file has gained since the last call; a half-written frame
// waits for the next call.
class CaptureFollower {
  public:
    explicit CaptureFollower(std::string path) : path(std::move(path)) {}
    ~CaptureFollower();
    CaptureFollower(const CaptureFollower&) = delete;
    CaptureFollower& operator=(const CaptureFollower&) = delete;
    std::vector<float> next();

  private:
    std::string path;
    std::FILE* file = nullptr;
    std::vector<char> pending;
};

struct EarThreshold {
    int side; // 1 right, -1 left
    double hz;
    double db; // the quietest level this ear hears at this frequency
};

struct ListenerProfile {
    std::vector<EarThreshold> thresholds; // a frequency not listed is never heard
    double reactionMs = 150;
};

// A key the listener presses once the capture has reached `frame` (the driver writes in real
// time, so the capture's length is the program's clock); XTest keysym names.
struct KeyPress {
    std::size_t frame;
    std::string key;
};

class SimulatedListener {
  public:
    enum class Stage { LoudnessCheck, ChannelCheck, Thresholds };

    explicit SimulatedListener(ListenerProfile profile) : profile(std::move(profile)) {}
    // The threshold of that ear at the nearest listed frequency within 3 %; +inf when none.
    double thresholdDb(int side, double hz) const;
    void hear(const float* interleaved, std::size_t frames);
    // Presses due by `frame`, in order, removed from the queue.
    std::vector<KeyPress> due(std::size_t frame);
    std::size_t frames() const { return tracker.capture().frames(); }
    const ToneTracker& tones() const { return tracker; }
    Stage stage() const { return now; }
    // Every decision, one line each, for a failing test's message.
    const std::vector<std::string>& diary() const { return notes; }
    // Tones answered with Space in the threshold stage.
    int answered() const { return spaces; }

  private:
    void decide(std::size_t index, const HeardTone& tone);
    void press(std::size_t frame, const std::string& key, const std::string& why);
    ListenerProfile profile;
    ToneTracker tracker;
    Stage now = Stage::LoudnessCheck;
    std::size_t decided = 0; // tones before this one need no more attention
    std::size_t loudnessPress = 0;
    int channelAnswers = 0;
    int spaces = 0;
    std::vector<KeyPress> queue;
    std::vector<std::string> notes;
};

} // namespace KavoniTest
