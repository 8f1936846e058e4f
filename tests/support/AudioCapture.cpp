// Capture reading and the measures tests use to judge tones, silence, glides and clicks.
#include "AudioCapture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <thread>

namespace KavoniTest {

constexpr std::size_t frameBytes = captureChannels * sizeof(float);

bool AudioCapture::load(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    std::vector<char> bytes;
    // Read raw bytes so a half-written frame at the end can be cut off cleanly.
    char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(file);
    // A trailing partial frame is dropped here, so data always holds whole frames. The file may
    // still be growing while it is read.
    std::size_t whole = bytes.size() / frameBytes * frameBytes;
    data.assign(whole / sizeof(float), 0.0f);
    if (whole) std::memcpy(data.data(), bytes.data(), whole);
    return true;
}

// Truncating to a multiple of captureChannels keeps the interleaving aligned. A trailing partial
// frame would otherwise shift every later channel index.
void AudioCapture::assign(std::vector<float> interleaved) {
    interleaved.resize(interleaved.size() / captureChannels * captureChannels);
    data = std::move(interleaved);
}

// Only whole frames of count are appended, so a leftover sample never misaligns the channels of
// the next append.
void AudioCapture::append(const float* interleaved, std::size_t count) {
    data.insert(data.end(), interleaved, interleaved + count / captureChannels * captureChannels);
}

// Out-of-range frames or channels read as silence instead of failing. The other measures lean on
// this when begin lies past the end.
float AudioCapture::sample(std::size_t frame, int channel) const {
    if (frame >= frames() || channel < 0 || channel >= captureChannels) return 0.0f;
    return data[frame * captureChannels + channel];
}

double AudioCapture::peak(int channel, std::size_t begin, std::size_t end) const {
    double best = 0.0;
    for (std::size_t i = begin; i < clampEnd(end); ++i)
        best = std::max(best, double(std::fabs(sample(i, channel))));
    return best;
}

double AudioCapture::rms(int channel, std::size_t begin, std::size_t end) const {
    end = clampEnd(end);
    if (begin >= end) return 0.0;
    double sum = 0.0;
    for (std::size_t i = begin; i < end; ++i)
        sum += double(sample(i, channel)) * sample(i, channel);
    return std::sqrt(sum / double(end - begin));
}

// Only rising zero crossings are counted, and the first and last crossing times bound the span. So
// with three crossings at 10.25 and 30.25, there are two periods over 20 samples, giving
// captureRate / 10. With fewer than two crossings it returns 0.
double AudioCapture::frequency(int channel, std::size_t begin, std::size_t end) const {
    end = clampEnd(end);
    // Crossing times are interpolated between samples, so the error is a fraction of a sample
    // at each end of the span, even at 16 kHz where a period is three samples.
    double first = -1.0, last = -1.0;
    std::size_t count = 0;
    for (std::size_t i = begin + 1; i < end; ++i) {
        double a = sample(i - 1, channel), b = sample(i, channel);
        if (a < 0.0 && b >= 0.0) {
            // Linear interpolation of the crossing. For example, with a = -0.2 at sample 10 and b
            // = 0.6, t = 10 + (-0.2) / (-0.8) = 10.25.
            double t = double(i - 1) + a / (a - b);
            if (count == 0) first = t;
            last = t;
            ++count;
        }
    }
    if (count < 2 || last <= first) return 0.0;
    return double(count - 1) * captureRate / (last - first);
}

double AudioCapture::maxStep(int channel, std::size_t begin, std::size_t end) const {
    double best = 0.0;
    for (std::size_t i = begin + 1; i < clampEnd(end); ++i)
        best = std::max(best, std::fabs(double(sample(i, channel)) - sample(i - 1, channel)));
    return best;
}

bool AudioCapture::silent(int channel, std::size_t begin, std::size_t end) const {
    for (std::size_t i = begin; i < clampEnd(end); ++i)
        if (sample(i, channel) != 0.0f) return false;
    return true;
}

std::optional<std::size_t> AudioCapture::firstAbove(int channel, float threshold,
                                                    std::size_t from) const {
    for (std::size_t i = from; i < frames(); ++i)
        if (std::fabs(sample(i, channel)) > threshold) return i;
    return std::nullopt;
}

std::optional<std::size_t> AudioCapture::lastNonzero(int channel) const {
    for (std::size_t i = frames(); i > 0; --i)
        if (sample(i - 1, channel) != 0.0f) return i - 1;
    return std::nullopt;
}

// The largest change between adjacent samples of a sine, two samples apart by phase π·f/rate. For
// example, at a quarter of captureRate with amplitude 0.25 it gives 2·0.25·sin(π/4) ≈ 0.354.
double sineMaxStep(double amplitude, double frequencyHz) {
    const double pi = 3.14159265358979323846;
    return 2.0 * amplitude * std::sin(pi * frequencyHz / captureRate);
}

std::optional<std::size_t> captureFrames(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return std::nullopt;
    // The size on disk is converted to whole frames, ignoring a partial frame still being written.
    return std::size_t(info.st_size) / frameBytes;
}

// Polls every 10 ms until the capture holds at least the given number of frames or the deadline
// passes. A missing file counts as not yet ready, not as failure.
bool waitForCaptureFrames(const std::string& path, std::size_t frames, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        auto now = captureFrames(path);
        if (now && *now >= frames) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool writeCapture(const std::string& path, const std::vector<float>& interleaved) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    std::size_t wrote = std::fwrite(interleaved.data(), sizeof(float), interleaved.size(), file);
    // Success needs both a full write and a successful close, because buffered data may only fail
    // to reach the file at fclose.
    bool closed = std::fclose(file) == 0;
    return closed && wrote == interleaved.size();
}

} // namespace KavoniTest
