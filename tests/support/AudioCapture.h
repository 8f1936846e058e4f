// Reads what SDL's disk audio driver wrote (interleaved stereo float32 at 48 kHz) and measures it.
// Windows are frame ranges [begin, end); an end past the data is clamped to what was read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace KavoniTest {

constexpr int captureRate = 48000;
constexpr int captureChannels = 2;

class AudioCapture {
  public:
    // Reads the whole frames present now; a file still being written is fine, a trailing
    // partial frame is left out. False when the file cannot be opened.
    bool load(const std::string& path);
    // Takes interleaved stereo samples directly; a trailing odd sample is dropped.
    void assign(std::vector<float> interleaved);
    // Adds interleaved samples at the end, for a capture followed as it grows.
    void append(const float* interleaved, std::size_t count);

    std::size_t frames() const { return data.size() / captureChannels; }
    float sample(std::size_t frame, int channel) const;
    double seconds() const { return double(frames()) / captureRate; }

    double peak(int channel, std::size_t begin, std::size_t end) const;
    double rms(int channel, std::size_t begin, std::size_t end) const;
    // Mean frequency in Hz from interpolated rising zero crossings; 0 when the window holds
    // fewer than two of them.
    double frequency(int channel, std::size_t begin, std::size_t end) const;
    // Largest |x[n] - x[n-1]| with both frames inside the window.
    double maxStep(int channel, std::size_t begin, std::size_t end) const;
    // True when every sample in the window is exactly zero (an empty window counts).
    bool silent(int channel, std::size_t begin, std::size_t end) const;

    // First frame at or after `from` whose |x| exceeds the threshold.
    std::optional<std::size_t> firstAbove(int channel, float threshold, std::size_t from = 0) const;
    std::optional<std::size_t> lastNonzero(int channel) const;

  private:
    std::size_t clampEnd(std::size_t end) const { return end < frames() ? end : frames(); }
    std::vector<float> data;
};

// Largest sample-to-sample step a clean sine of this amplitude and frequency can make at 48 kHz;
// a step well above it is a click.
double sineMaxStep(double amplitude, double frequencyHz);

constexpr std::size_t framesFor(double seconds) {
    return std::size_t(seconds * captureRate + 0.5);
}

// Size in whole frames of the capture file now; empty when it does not exist.
std::optional<std::size_t> captureFrames(const std::string& path);
// Polls until the file holds at least `frames` frames; false on timeout.
bool waitForCaptureFrames(const std::string& path, std::size_t frames, int timeoutMs);
// Writes interleaved float32 samples in the driver's layout; used to make known signals.
bool writeCapture(const std::string& path, const std::vector<float>& interleaved);

} // namespace KavoniTest
