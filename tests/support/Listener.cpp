// The simulated listener: tone finding and measuring, and a person's answers to what sounds.
#include "Listener.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace KavoniTest {

namespace {

const double pi = 3.14159265358979323846;
// Fitting in 10 ms blocks leaves several blocks wholly inside even a short tone's hold.
constexpr std::size_t blockFrames = 480;

} // namespace

// 0.25 gives 0 dB and 0.025 gives -20 dB; zero or a negative amplitude gives -inf, which is below
// any threshold.
double levelDb(double amplitude) {
    return amplitude > 0 ? 20.0 * std::log10(amplitude / 0.25)
                         : -std::numeric_limits<double>::infinity();
}

// This is the inverse of levelDb: -20 dB gives 0.025.
double amplitudeOf(double db) {
    return 0.25 * std::pow(10.0, db / 20.0);
}

double fittedAmplitude(const AudioCapture& capture, int channel, std::size_t begin, std::size_t end,
                       double hz) {
    // Only the end is clamped to the capture; begin is used as given.
    end = std::min(end, capture.frames());
    if (hz <= 0) return capture.peak(channel, begin, end);
    // The fit takes x ≈ a·sin(w·k) + b·cos(w·k) with k counted from begin; the sums below are its
    // normal equations.
    const double w = 2 * pi * hz / captureRate;
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
    for (std::size_t i = begin; i < end; ++i) {
        double s = std::sin(w * double(i - begin)), c = std::cos(w * double(i - begin));
        double x = capture.sample(i, channel);
        ss += s * s, sc += s * c, cc += c * c, xs += x * s, xc += x * c;
    }
    double det = ss * cc - sc * sc;
    // The determinant vanishes for a window too short to tell sine from cosine, such as a single
    // frame where sin 0 = 0 makes ss zero; the peak is used then.
    if (std::fabs(det) < 1e-12) return capture.peak(channel, begin, end);
    // Cramer's rule solves the 2×2 system; sqrt(a² + b²) is the amplitude whatever the phase.
    double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
    return std::sqrt(a * a + b * b);
}

double envelopeAt(const AudioCapture& capture, int channel, std::size_t frame, double hz) {
    // For x[n] = A sin(wn + p): (x[n+1] - x[n-1]) / (2 sin w) = A cos(wn + p).
    double x = capture.sample(frame, channel);
    // Frame 0 has no predecessor, so 0 stands in for it there.
    double before = frame > 0 ? capture.sample(frame - 1, channel) : 0.0;
    // At 1 kHz, w = 2π/48 ≈ 0.131 and the divisor 2·sin w ≈ 0.261.
    double quadrature = (double(capture.sample(frame + 1, channel)) - before) /
                        (2 * std::sin(2 * pi * hz / captureRate));
    return std::sqrt(x * x + quadrature * quadrature);
}

ToneShape toneShape(const AudioCapture& capture, int channel, std::size_t onset, std::size_t end,
                    double hz, double heldAmplitude) {
    // -0.01 dB is a factor of about 0.99885 of the held amplitude.
    const double near = heldAmplitude * std::pow(10.0, -0.01 / 20);
    ToneShape shape;
    // first starts at end as a mark that no frame reached the level.
    std::size_t first = end, last = onset;
    for (std::size_t i = onset; i < end; ++i)
        if (envelopeAt(capture, channel, i, hz) >= near) {
            first = std::min(first, i);
            last = i;
        }
    if (first == end) return shape;
    // For example, first = onset + 1392 gives 29 ms.
    shape.riseMs = double(first - onset) * 1000.0 / captureRate;
    shape.fallMs = double(end - last) * 1000.0 / captureRate;
    return shape;
}

int HeardTone::side() const {
    // Both amplitudes zero falls through to 1; decide returns before using the side in that case.
    if (amplitude[0] > 0 && amplitude[1] > 0) return 0;
    return amplitude[0] > 0 ? -1 : 1;
}

// -------------------------------------------------------------------------------------------
// Tones

double ToneTracker::Crossings::hz() const {
    // count − 1 periods over the span between the first and last crossing: 11 crossings spanning
    // 480 frames give 10·48000/480 = 1000 Hz.
    return count >= 2 && last > first ? double(count - 1) * captureRate / (last - first) : 0;
}

void ToneTracker::measureBlocks(HeardTone& tone) {
    // Each whole unfitted block inside the tone is fitted per channel, and only the largest
    // amplitude so far is kept.
    while (tone.end - tone.onset >= measured + blockFrames) {
        std::size_t begin = tone.onset + measured;
        for (int c = 0; c < 2; ++c)
            tone.amplitude[c] =
                std::max(tone.amplitude[c],
                         fittedAmplitude(all, c, begin, begin + blockFrames, tone.frequency));
        measured += blockFrames;
    }
}

void ToneTracker::feed(const float* interleaved, std::size_t frames) {
    // New frames are numbered from the old end of the kept capture.
    const std::size_t from = all.frames();
    all.append(interleaved, frames * captureChannels);
    for (std::size_t n = from; n < from + frames; ++n) {
        const float left = all.sample(n, 0), right = all.sample(n, 1);
        // Only a frame exactly zero on both channels ends a tone, and finished is set only when a
        // tone was sounding.
        if (left == 0.0f && right == 0.0f) {
            if (sounding) found.back().finished = true;
            sounding = false;
            continue;
        }
        // A new tone resets the block count and both channels' crossings.
        if (!sounding) {
            found.emplace_back();
            found.back().onset = n;
            sounding = true;
            measured = 0;
            crossings[0] = crossings[1] = Crossings();
        }
        HeardTone& tone = found.back();
        tone.end = n + 1;
        for (int c = 0; c < 2; ++c) {
            double a = n > tone.onset ? all.sample(n - 1, c) : 0.0, b = all.sample(n, c);
            // The tone's first frame has no predecessor inside the tone, so a crossing needs n >
            // onset.
            if (n > tone.onset && a < 0.0 && b >= 0.0) {
                // Linear interpolation: a = -0.1, b = 0.3 puts the crossing at n − 1 + 0.25.
                double t = double(n - 1) + a / (a - b);
                if (crossings[c].count == 0) crossings[c].first = t;
                crossings[c].last = t;
                ++crossings[c].count;
            }
        }
        // The channel with more crossings gives the frequency, with ties going to the right; a
        // silent channel has none.
        tone.frequency = crossings[crossings[1].count >= crossings[0].count ? 1 : 0].hz();
        // Frames arrive one at a time, so the length equals each block boundary exactly once.
        if (tone.end - tone.onset == measured + blockFrames) measureBlocks(tone);
    }
}

// -------------------------------------------------------------------------------------------
// Reading the capture as it grows

CaptureFollower::~CaptureFollower() {
    if (file) std::fclose(file);
}

std::vector<float> CaptureFollower::next() {
    std::vector<float> samples;
    // The file is opened lazily; while it is missing, each call returns nothing and retries.
    if (!file) file = std::fopen(path.c_str(), "rb");
    if (!file) return samples;
    char buffer[65536];
    std::size_t got;
    // Clearing the end-of-file flag lets fread see bytes appended since the last read reached the
    // end.
    std::clearerr(file);
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        pending.insert(pending.end(), buffer, buffer + got);
    const std::size_t frameBytes = captureChannels * sizeof(float);
    // For example, 8004 pending bytes give 8000 taken now and 4 kept for later.
    const std::size_t whole = pending.size() / frameBytes * frameBytes;
    samples.resize(whole / sizeof(float));
    std::copy(pending.begin(), pending.begin() + long(whole), (char*)samples.data());
    pending.erase(pending.begin(), pending.begin() + long(whole));
    return samples;
}

// -------------------------------------------------------------------------------------------
// The listener

double SimulatedListener::thresholdDb(int side, double hz) const {
    // Only entries within 3 % of the frequency are considered, and the nearest one wins.
    double best = std::numeric_limits<double>::infinity(), distance = 0.03;
    for (const EarThreshold& t : profile.thresholds) {
        double d = std::fabs(hz / t.hz - 1);
        if ((side == 0 || t.side == side) && d <= distance) {
            // Both ears hear a tone in both ears as the better one does.
            if (d < distance - 1e-9 || t.db < best) best = t.db;
            distance = std::min(distance, d);
        }
    }
    return best;
}

void SimulatedListener::press(std::size_t frame, const std::string& key, const std::string& why) {
    queue.push_back({frame, key});
    // The stable sort keeps presses due at the same frame in the order they were made.
    std::stable_sort(queue.begin(), queue.end(),
                     [](const KeyPress& a, const KeyPress& b) { return a.frame < b.frame; });
    notes.push_back(std::to_string(frame) + ": " + key + " (" + why + ")");
}

void SimulatedListener::hear(const float* interleaved, std::size_t frames) {
    tracker.feed(interleaved, frames);
    const auto& found = tracker.tones();
    while (decided < found.size()) {
        std::size_t before = decided;
        decide(decided, found[decided]);
        if (decided == before) break; // this tone needs more of the capture
    }
}

void SimulatedListener::decide(std::size_t index, const HeardTone& tone) {
    // The default of 150 ms is 7200 frames.
    const std::size_t reaction = framesFor(profile.reactionMs / 1000.0);
    const int side = tone.side();
    // A left-only tone is judged by the left level; a tone in both ears or the right ear only, by
    // the right level.
    const double db = side == -1 ? tone.db(0) : tone.db(1);
    // A frequency of 0 is never heard, and an unlisted frequency has an infinite threshold.
    const bool heard = tone.frequency > 0 && db >= thresholdDb(side, tone.frequency);
    auto describe = [&] {
        return std::to_string(int(std::lround(tone.frequency))) + " Hz, side " +
               std::to_string(side) + ", " + std::to_string(db) + " dB";
    };
    // Both amplitudes stay zero until the first 480-frame block is fitted.
    if (tone.amplitude[0] + tone.amplitude[1] == 0) {
        // Nothing measured yet; a blip shorter than a block is no tone to answer.
        if (tone.finished) decided = index + 1;
        return;
    }
    if (now == Stage::LoudnessCheck && side != 0)
        now = Stage::ChannelCheck; // no loudness check came; this is the channel check
    switch (now) {
    case Stage::LoudnessCheck:
        if (tone.finished) {
            // A loudness tone that ends without a press leaves the stage unchanged, so the next
            // tone is judged as a loudness check again.
            if (loudnessPress != 0) now = Stage::ChannelCheck;
            decided = index + 1;
        } else if (tone.end - tone.onset >= framesFor(0.3) && heard &&
                   (loudnessPress == 0 || tone.end >= loudnessPress + framesFor(2.0))) {
            // Pressed again if the first press went unnoticed and the tone still sounds.
            loudnessPress = tone.end + reaction;
            press(loudnessPress, "space", "loudness check, " + describe());
        }
        return;
    case Stage::ChannelCheck:
        if (heard) {
            press(tone.end + reaction, side == 1 ? "r" : "l", "channel check, " + describe());
        } else if (!tone.finished) {
            return;
        }
        decided = index + 1;
        if (++channelAnswers == 2) {
            now = Stage::Thresholds;
            // The verdict is due 0.7 s, 33600 frames, after the second answer's press.
            press(tone.end + reaction + framesFor(0.7), "space", "the check's verdict");
        }
        return;
    case Stage::Thresholds:
        if (heard) {
            ++spaces;
            press(tone.end + reaction, "space", "heard " + describe());
        } else if (!tone.finished) {
            return;
        } else {
            notes.push_back(std::to_string(tone.end) + ": not heard " + describe());
        }
        decided = index + 1;
        return;
    }
}

std::vector<KeyPress> SimulatedListener::due(std::size_t frame) {
    std::vector<KeyPress> now;
    // The queue is sorted by frame, so the due presses are all at its front.
    while (!queue.empty() && queue.front().frame <= frame) {
        now.push_back(queue.front());
        queue.erase(queue.begin());
    }
    return now;
}

} // namespace KavoniTest
