// Random-input soak of the instrument: the shaped window on a private Xvfb with a window manager,
// SDL's disk audio driver, and for the given minutes random clicks, drags, wheel steps and keys
// (never Escape). At the end the program must still answer (Escape ends it with 0), its resident
// memory must not have grown by 1 MiB or more since the warm-up, the captured sound must be finite,
// within the tone's full level and free of steps a sine at the highest frequency cannot make, and
// the log must hold no line beyond the start-up's own. Prints the figures; exit code 0 when all
// checks pass. Usage: kavoni_soak <program> <minutes> [seed], or kavoni_soak --sound <capture> to
// check a capture alone.
#include "AudioCapture.h"
#include "TempDir.h"
#include "XSession.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace KavoniTest;

namespace {

const double fullLevel = 0.25; // the tone's amplitude at 100 %
const double highestHz = 20000;
// The largest change of amplitude one frame of the 8 ms level glide can make.
const double glideStep = fullLevel * (1 - std::exp(-1.0 / (captureRate * 0.008)));

using Clock = std::chrono::steady_clock;

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

struct SoundFigures {
    std::size_t frames = 0;
    std::size_t notFinite = 0;
    std::size_t overLevel = 0;
    std::size_t steep = 0; // steps beyond what the local level allows at the highest frequency
    double peak = 0;
    double maxStep = 0;
    double maxStepAllowed = 0; // the allowance where the largest step relative to it was found
    double worstRatio = 0;     // largest step / its allowance
    std::size_t worstFrame = 0;
};

// A block of the capture and the largest amplitude of a sine it can hold: its peak, or, when the
// samples miss the crests (a tone near the highest frequency), what its mean square implies.
struct Block {
    std::vector<float> samples;
    std::size_t frames = 0;
    double amplitude = 0;
};

bool readBlock(FILE* file, Block& b) {
    const std::size_t size = 4800;
    b.samples.resize(size * captureChannels);
    b.frames = fread(b.samples.data(), sizeof(float) * captureChannels, size, file);
    b.amplitude = 0;
    for (int c = 0; c < captureChannels; ++c) {
        double peak = 0, squares = 0;
        for (std::size_t i = 0; i < b.frames; ++i) {
            double s = b.samples[i * captureChannels + c];
            if (!std::isfinite(s)) continue;
            peak = std::max(peak, std::fabs(s));
            squares += s * s;
        }
        double fromMean = b.frames ? std::sqrt(2 * squares / double(b.frames)) : 0;
        b.amplitude = std::max(b.amplitude, std::max(peak, fromMean));
    }
    return b.frames > 0;
}

// Streams the capture in blocks of 0.1 s. A step is allowed what a sine at the highest frequency
// can make with the largest amplitude of this block and its two neighbours (a glide may start
// just before a block ends), plus one frame of glide.
SoundFigures analyse(const std::string& path) {
    SoundFigures f;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return f;
    Block before, current, after;
    bool more = readBlock(file, current);
    float previous[captureChannels] = {0, 0};
    while (more) {
        more = readBlock(file, after);
        double amplitude = std::max({before.amplitude, current.amplitude, after.amplitude});
        double allowed = sineMaxStep(amplitude, highestHz) + glideStep;
        for (std::size_t i = 0; i < current.frames; ++i) {
            for (int c = 0; c < captureChannels; ++c) {
                float s = current.samples[i * captureChannels + c];
                if (!std::isfinite(s)) {
                    ++f.notFinite;
                    continue;
                }
                f.peak = std::max(f.peak, (double)std::fabs(s));
                if (std::fabs(s) > fullLevel) ++f.overLevel;
                double step = std::fabs(double(s) - previous[c]);
                previous[c] = s;
                f.maxStep = std::max(f.maxStep, step);
                if (step > allowed) ++f.steep;
                if (step / allowed > f.worstRatio) {
                    f.worstRatio = step / allowed;
                    f.maxStepAllowed = allowed;
                    f.worstFrame = f.frames + i;
                }
            }
        }
        f.frames += current.frames;
        std::swap(before, current);
        std::swap(current, after);
        if (!more) break;
    }
    fclose(file);
    return f;
}

// Log lines other than the version and the disk driver's own notes.
std::vector<std::string> unexpectedLogLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream log(path);
    std::string line;
    while (std::getline(log, line)) {
        std::size_t text = line.find("] ");
        std::string message = text == std::string::npos ? line : line.substr(text + 2);
        if (message.rfind("Version ", 0) == 0 ||
            message == "You are using the SDL disk i/o audio driver!" ||
            message.rfind(" Writing to file [", 0) == 0)
            continue;
        lines.push_back(line);
    }
    return lines;
}

// Prints the capture's figures; true when it is clean.
bool reportSound(const SoundFigures& sound, double seconds) {
    printf("sound: %zu frames (%.1f s of %.1f s), peak %.4f, %zu not finite, %zu above %.2f\n",
           sound.frames, double(sound.frames) / captureRate, seconds, sound.peak, sound.notFinite,
           sound.overLevel, fullLevel);
    printf("steps: largest %.5f; closest to its allowance %.5f of %.5f at %.3f s; %zu beyond\n",
           sound.maxStep, sound.worstRatio * sound.maxStepAllowed, sound.maxStepAllowed,
           double(sound.worstFrame) / captureRate, sound.steep);
    return sound.frames > 0 && sound.notFinite == 0 && sound.overLevel == 0 && sound.steep == 0;
}

struct Counts {
    int clicks = 0;
    int drags = 0;
    int wheels = 0;
    int keys = 0;
    int failed = 0; // input the helpers could not deliver, mostly points off the screen
    int recentred = 0;
};

class Soak {
  public:
    Soak(std::string display, WindowId window, unsigned seed)
        : display(std::move(display)), window(window), random(seed) {}

    // One random action; the window is put back in view when a drag took it too far.
    void act(Counts& counts) {
        std::optional<Geometry> g = windowGeometry(display, window);
        int w = g ? g->width : 768, h = g ? g->height : 752;
        std::uniform_int_distribution<int> x(0, w - 1), y(0, h - 1), kind(0, 9);
        int k = kind(random);
        bool ok = true;
        if (k < 3) {
            ok = click(display, window, x(random), y(random));
            ++counts.clicks;
        } else if (k < 5) {
            std::uniform_int_distribution<int> offset(-200, 200);
            int x0 = x(random), y0 = y(random);
            ok = drag(display, window, x0, y0, x0 + offset(random), y0 + offset(random));
            ++counts.drags;
            keepInView(counts);
        } else if (k < 7) {
            std::uniform_int_distribution<int> notches(-3, 3);
            int n = notches(random);
            ok = wheel(display, window, x(random), y(random), n == 0 ? 1 : n);
            ++counts.wheels;
        } else {
            static const char* const keys[] = {"space", "l",     "b",  "r",
                                               "Left",  "Right", "Up", "Down"};
            std::uniform_int_distribution<int> which(0, 7);
            ok = key(display, window, keys[which(random)]);
            ++counts.keys;
        }
        if (!ok) ++counts.failed;
        std::uniform_int_distribution<int> pause(0, 150);
        sleepMs(pause(random));
    }

  private:
    void keepInView(Counts& counts) {
        std::optional<Geometry> g = windowGeometry(display, window);
        if (!g ||
            (g->x >= -200 && g->y >= -200 && g->x + g->width <= 1480 && g->y + g->height <= 1224))
            return;
        run("xdotool windowmove --sync " + std::to_string(window) + " 256 136",
            {{"DISPLAY", display}});
        ++counts.recentred;
    }

    std::string display;
    WindowId window;
    std::mt19937 random;
};

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--sound") {
        SoundFigures sound = analyse(argv[2]);
        return reportSound(sound, double(sound.frames) / captureRate) ? 0 : 1;
    }
    if (argc < 3) {
        fprintf(stderr, "usage: %s <program> <minutes> [seed] | --sound <capture>\n", argv[0]);
        return 2;
    }
    char* resolved = realpath(argv[1], nullptr);
    if (!resolved) {
        fprintf(stderr, "no program at %s\n", argv[1]);
        return 2;
    }
    std::string program = resolved;
    free(resolved);
    double minutes = std::atof(argv[2]);
    unsigned seed =
        argc > 3 ? (unsigned)std::strtoul(argv[3], nullptr, 10) : std::random_device{}();
    TempDir scratch;
    XServer server;
    if (!server.start() || !server.startWindowManager("openbox")) {
        fprintf(stderr, "no X server with a window manager\n");
        return 1;
    }
    // The web link's opener is a stand-in that only counts.
    std::string bin = scratch.file("bin");
    mkdir(bin.c_str(), 0700);
    std::string opener = bin + "/xdg-open", opened = scratch.file("opened");
    std::ofstream(opener) << "#!/bin/sh\necho \"$@\" >> '" << opened << "'\n";
    chmod(opener.c_str(), 0700);

    std::string capturePath = scratch.file("capture.raw"), logPath = scratch.file("kavoni.log");
    ProgramOptions options;
    options.executable = program;
    options.arguments = {"--log", logPath};
    options.environment = server.environment();
    options.environment.push_back({"SDL_AUDIODRIVER", "disk"});
    options.environment.push_back({"SDL_DISKAUDIOFILE", capturePath});
    options.environment.push_back({"PATH", bin + ":" + std::getenv("PATH")});
    options.workingDirectory = scratch.path();
    Program kavoni;
    WindowId window = 0;
    if (kavoni.start(options)) window = findWindow(server.display(), kavoni.pid(), 30000);
    if (!window) {
        fprintf(stderr, "the program showed no window\n%s\n", kavoni.output().c_str());
        return 1;
    }
    printf("seed %u, %.1f minutes\n", seed, minutes);
    long startKiB = residentKiB(kavoni.pid());

    Soak soak(server.display(), window, seed);
    Counts counts;
    auto begin = Clock::now();
    auto duration = std::chrono::duration<double, std::ratio<60>>(minutes);
    // Every text size and control is used once in the first half minute; growth counts after it.
    auto warm = begin + std::min<Clock::duration>(
                            std::chrono::duration_cast<Clock::duration>(duration / 10),
                            std::chrono::seconds(30));
    long warmKiB = -1;
    while (Clock::now() - begin < duration && kavoni.running()) {
        soak.act(counts);
        if (warmKiB < 0 && Clock::now() >= warm) warmKiB = residentKiB(kavoni.pid());
    }
    bool stillRunning = kavoni.running();
    long endKiB = residentKiB(kavoni.pid());
    if (warmKiB < 0) warmKiB = startKiB;
    int linkOpens = 0;
    {
        std::ifstream said(opened);
        std::string line;
        while (std::getline(said, line))
            ++linkOpens;
    }

    bool escaped = stillRunning && key(server.display(), window, "Escape");
    std::optional<int> code = kavoni.waitExit(10000);
    if (!code) kavoni.kill();
    SoundFigures sound = analyse(capturePath);
    std::vector<std::string> unexpected = unexpectedLogLines(logPath);
    double seconds = std::chrono::duration<double>(Clock::now() - begin).count();

    printf("input: %d clicks, %d drags, %d wheel steps, %d keys (%d could not reach a point off "
           "the screen), "
           "%d web link opens, %d times put back in view\n",
           counts.clicks, counts.drags, counts.wheels, counts.keys, counts.failed, linkOpens,
           counts.recentred);
    printf("resident memory: %.1f MiB at start, %.1f MiB after warm-up, %.1f MiB at the end "
           "(growth %+ld KiB)\n",
           startKiB / 1024.0, warmKiB / 1024.0, endKiB / 1024.0, endKiB - warmKiB);
    bool soundClean = reportSound(sound, seconds);
    printf("end: %s, exit code %s; %zu unexpected log lines\n",
           stillRunning ? "still running" : "ended during the soak",
           code ? std::to_string(*code).c_str() : "none (killed)", unexpected.size());
    for (const std::string& line : unexpected)
        printf("  log: %s\n", line.c_str());

    bool passed = stillRunning && escaped && code && *code == 0 && endKiB - warmKiB < 1024 &&
                  soundClean && unexpected.empty();
    printf("%s\n", passed ? "soak passed" : "soak FAILED");
    return passed ? 0 : 1;
}
