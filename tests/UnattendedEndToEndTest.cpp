// The unattended checks run as a real process under Xvfb: the test tour with its log, its timing
// and the sound it makes, the preview capture against the program's own drawing, and the ways
// both of them fail.
#include "AudioCapture.h"
#include "Kavoni.h"
#include "TempDir.h"
#include "TourCheck.h"
#include "XSession.h"

#include <SDL_image.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace KavoniTest;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The first message of every log; the log-file tests compare the first stamped message with it,
// and runs without "--log" print it on standard output after "INFO: ".
const std::string versionLine =
    std::string("Version ") + KAVONI_VERSION_STRING + " (" + KAVONI_BUILD_TYPE_STRING + ")";

// Elapsed steady-clock time in whole milliseconds; the Escape tests use it to check that exit came
// promptly after the key press.
long msSince(Clock::time_point start) {
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)
        .count();
}

// Every test gets its own X server and scratch directory; SetUp asserts both, so no test body runs
// without a display or a place for logs and captures.
class UnattendedRun : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(scratch.path().empty());
        ASSERT_TRUE(x.start());
    }

    // Appends the display and the x11 video driver to the given variables, which keep their place
    // ahead of them.
    Environment with(Environment extra) const {
        extra.push_back({"DISPLAY", x.display()});
        extra.push_back({"SDL_VIDEODRIVER", "x11"});
        return extra;
    }
    // SDL's disk driver writes the rendered sound into the scratch capture file, which the tests
    // load as an AudioCapture; the dummy driver keeps no sound.
    Environment diskAudio() const {
        return with({{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", capturePath()}});
    }
    Environment dummyAudio() const { return with({{"SDL_AUDIODRIVER", "dummy"}}); }
    // One fixed capture path per test, so a test can poll it while the program is still writing.
    std::string capturePath() const { return scratch.file("capture.raw"); }

    // An empty working directory goes through to ProgramOptions unchanged; the executable defaults
    // to the built program, and the failure test passes a copied one instead.
    bool start(Program& program, std::vector<std::string> arguments, Environment environment,
               const std::string& workingDirectory = "",
               const std::string& executable = KAVONI_EXE) {
        ProgramOptions options;
        options.executable = executable;
        options.arguments = std::move(arguments);
        options.environment = std::move(environment);
        options.workingDirectory = workingDirectory;
        return program.start(options);
    }

    XServer x;
    TempDir scratch;
};

class UnattendedTour : public UnattendedRun {};
class UnattendedFailure : public UnattendedRun {};
class UnattendedPreview : public UnattendedRun {
  protected:
    // Runs the preview capture with these arguments in `work`; the picture it wrote, or null.
    SDL_Surface* previewOf(const std::vector<std::string>& arguments, const std::string& work);
};

// ---------------------------------------------------------------------------------------------
// The tour

TEST_F(UnattendedTour, DefaultTourLogsEveryStepAndItsSoundFollowsTheWalk) {
    const std::string logPath = scratch.file("tour.log");
    Program program;
    ASSERT_TRUE(start(program, {"--testmode", "--log", logPath}, diskAudio()));
    // On a wrong exit code the log is printed, since with "--log" standard output stays empty.
    ASSERT_EQ(program.waitExit(30000), 0) << readAll(logPath);
    EXPECT_EQ(program.output(), "") << "everything belongs in the log file";

    // The log is checked for every tour step, and the captured sound for the levels and ears the
    // tour walks through.
    expectTourLog(readAll(logPath), versionLine);
    AudioCapture capture;
    ASSERT_TRUE(capture.load(capturePath()));
    expectTourSound(capture);
}

TEST_F(UnattendedTour, DemoSpeedHundredPassesWithFrameLongSteps) {
    const std::string logPath = scratch.file("fast.log");
    Program program;
    ASSERT_TRUE(
        start(program, {"--testmode", "--demo-speed", "100", "--log", logPath}, dummyAudio()));
    ASSERT_EQ(program.waitExit(30000), 0) << readAll(logPath);
    // Each line is split into its millisecond stamp and message, and the stamps give the step
    // timing checked below.
    std::vector<Stamped> lines = stampedLines(readAll(logPath));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().message, versionLine);
    EXPECT_EQ(lines.back().message, "Test mode: passed");
    expectFullTour(stepsIn(readAll(logPath)));

    std::vector<long> stamps;
    for (const Stamped& line : lines)
        if (line.message.rfind("Test tour step ", 0) == 0) stamps.push_back(line.ms);
    // Twelve steps make eleven gaps; at the default speed those gaps total 11 x 350 = 3850 ms.
    ASSERT_EQ(stamps.size(), 12u);
    // A frame sleeps 16 ms, so a step that ran a frame takes at least that; at the default
    // speed the eleven gaps would take 3850 ms.
    for (std::size_t n = 1; n < 12; ++n)
        EXPECT_GE(stamps[n] - stamps[n - 1], 16) << "step " << n + 1;
    // The bound is 1925 ms, half of the 3850 ms the gaps take at the default speed, so a speed of
    // 100 must have shortened them.
    EXPECT_LT(stamps[11] - stamps[0], 11 * 350 / 2);
}

TEST_F(UnattendedTour, DemoSpeedTenthHoldsTheFirstStepUntilEscapeEndsIt) {
    Program program;
    ASSERT_TRUE(start(program, {"--testmode", "--demo-speed", "0.1"}, diskAudio()));
    // Zero means no window of this process appeared within 15 s.
    WindowId window = findWindow(x.display(), program.pid(), 15000);
    ASSERT_NE(window, 0u) << program.output();

    // The first step switches the tone on; at this speed it stays on both ears for 3.5 s.
    AudioCapture capture;
    std::optional<std::size_t> onset;
    // Reloads the capture every 20 ms until the left channel first exceeds 1e-4, the tone's onset,
    // and fails after 10 s.
    for (auto deadline = Clock::now() + std::chrono::seconds(10); !onset;) {
        ASSERT_TRUE(Clock::now() < deadline) << "no tone: " << program.output();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (capture.load(capturePath())) onset = capture.firstAbove(0, 1e-4f);
    }
    // Waits until 1.5 s of sound after the onset has been written; at a tenth of the speed the
    // first step is still running then, so no step has been logged yet.
    ASSERT_TRUE(waitForCaptureFrames(capturePath(), *onset + framesFor(1.5), 10000));
    EXPECT_TRUE(stepsIn(program.output()).empty()) << program.output();
    ASSERT_TRUE(capture.load(capturePath()));
    // By a second after the onset the 8 ms glide has long settled, so the peak is the held level
    // in each ear.
    for (int channel = 0; channel < 2; ++channel)
        EXPECT_NEAR(capture.peak(channel, *onset + framesFor(1.0), *onset + framesFor(1.5)), 0.02,
                    3e-4)
            << "channel " << channel;
    // Nothing but the version and the disk driver's own two lines so far.
    const std::vector<std::string> early = linesOf(program.output());
    // Without "--log" messages reach standard output with an "INFO: " prefix; three lines are the
    // version and the two lines the disk driver writes.
    EXPECT_EQ(early.size(), 3u) << program.output();
    EXPECT_TRUE(!early.empty() && early[0] == "INFO: " + versionLine) << program.output();
    for (const std::string& line : early)
        EXPECT_TRUE(line == "INFO: " + versionLine || line.find("disk i/o") != std::string::npos ||
                    line.find("Writing to file") != std::string::npos)
            << line;

    ASSERT_TRUE(key(x.display(), window, "Escape"));
    auto pressed = Clock::now();
    // Exit code 1 marks an interrupted tour; it must come well inside the 3.5 s the step would
    // still have taken.
    EXPECT_EQ(program.waitExit(10000), 1) << program.output();
    EXPECT_LT(msSince(pressed), 1500) << "the 3.5 s step was not cut short";
    std::vector<Step> steps = stepsIn(program.output());
    // The step cut short is the only one logged, and it is step 1.
    ASSERT_EQ(steps.size(), 1u) << program.output();
    EXPECT_EQ(steps[0].number, 1);
    EXPECT_NE(program.output().find("Test mode: failed or interrupted"), std::string::npos)
        << program.output();
}

TEST_F(UnattendedTour, EscapeDuringTheTourStopsAndFailsIt) {
    Program program;
    ASSERT_TRUE(start(program, {"--testmode"}, dummyAudio()));
    WindowId window = findWindow(x.display(), program.pid(), 15000);
    ASSERT_NE(window, 0u) << program.output();
    // Escape is only sent once step 1 has been logged, so the tour is known to be under way.
    ASSERT_TRUE(program.waitForOutput("Test tour step 1,", 15000)) << program.output();
    ASSERT_TRUE(key(x.display(), window, "Escape"));
    auto pressed = Clock::now();
    EXPECT_EQ(program.waitExit(10000), 1) << program.output();
    // What was left of the tour would have taken far longer.
    EXPECT_LT(msSince(pressed), 2500);

    const std::string output = program.output();
    std::vector<Step> steps = stepsIn(output);
    // At least one step and fewer than all twelve: the tour was stopped partway.
    EXPECT_GE(steps.size(), 1u);
    EXPECT_LT(steps.size(), 12u) << output;
    auto verdict = output.find("Test mode: failed or interrupted");
    ASSERT_NE(verdict, std::string::npos) << output;
    // The verdict must follow the last step line in the output.
    EXPECT_GT(verdict, output.rfind("Test tour step ")) << "the verdict comes last";
    EXPECT_EQ(output.find("Test mode: passed"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Failures

TEST_F(UnattendedFailure, EachFailureLogsItsReasonAndExitsWithOne) {
    // A private install without the housing picture, found through the executable's own
    // "data" directory.
    const fs::path app = fs::path(scratch.path()) / "app";
    // The program finds its data through the "data" directory beside the executable; only the font
    // is copied, so the housing picture is missing.
    ASSERT_TRUE(fs::create_directories(app / "data"));
    fs::copy_file(KAVONI_EXE, app / "kavoni");
    fs::copy_file(KAVONI_DATA_DIR "InstrumentSerif.ttf", app / "data" / "InstrumentSerif.ttf");
    const std::string bare = (app / "kavoni").string();

    // A working directory where the preview's name is already taken by a directory.
    const fs::path taken = fs::path(scratch.path()) / "taken";
    // A directory already named like the preview file, so the preview cannot be opened for writing
    // there.
    ASSERT_TRUE(fs::create_directories(taken / "kavoni-preview.bmp"));

    // The disk driver is pointed at a file in a directory that does not exist, so opening the
    // audio device fails.
    const Environment noAudioDevice = with(
        {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", scratch.file("missing/capture.raw")}});
    struct Case {
        const char* name;
        std::string executable;
        const char* mode;
        Environment environment;
        std::string workingDirectory;
        // Message prefixes that must appear at the start of log messages, in this order, possibly
        // with other lines between them.
        std::vector<std::string> expected; // in this order
    };
    const Case cases[] = {
        {"no audio device",
         KAVONI_EXE,
         "--testmode",
         noAudioDevice,
         scratch.path(),
         {"Audio: ", "Test mode: failed (audio or graphics unavailable)"}},
        {"tour without the housing picture",
         bare,
         "--testmode",
         dummyAudio(),
         scratch.path(),
         {"Instrumentengrafik fehlt", "Test mode: failed or interrupted"}},
        {"preview without the housing picture",
         bare,
         "--smoke-test",
         dummyAudio(),
         scratch.path(),
         {"Instrumentengrafik fehlt",
          "Preview capture failed: the instrument face could not be built"}},
        {"preview file cannot be opened",
         KAVONI_EXE,
         "--smoke-test",
         dummyAudio(),
         taken.string(),
         {"Preview capture failed: cannot open kavoni-preview.bmp ("}},
    };
    // Numbers the log files so each case writes its own.
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string logPath = scratch.file("failure" + std::to_string(++index) + ".log");
        Program program;
        ASSERT_TRUE(start(program, {c.mode, "--log", logPath}, c.environment, c.workingDirectory,
                          c.executable));
        const std::optional<int> exitCode = program.waitExit(15000);
        const std::string log = readAll(logPath);
        EXPECT_EQ(exitCode, 1) << log;
        std::vector<Stamped> lines = stampedLines(log);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front().message, versionLine);
        std::vector<long> stamps;
        std::size_t next = 0;
        // A prefix only counts once every earlier one has been found, so out-of-order messages
        // leave next short of the full count.
        for (const Stamped& line : lines)
            if (next < c.expected.size() && line.message.rfind(c.expected[next], 0) == 0) {
                stamps.push_back(line.ms);
                ++next;
            }
        // On failure c.expected[next] names the first prefix not found in order.
        ASSERT_EQ(next, c.expected.size())
            << "missing or out of order: " << c.expected[next] << "\n"
            << log;
        // From the reason to the verdict at once: a tour would take over four seconds.
        EXPECT_LT(stamps.back() - stamps.front(), 2000) << log;
        EXPECT_EQ(log.find("Test tour step"), std::string::npos) << log;
        // Not even the word "passed" may appear anywhere in a failed run's log.
        EXPECT_EQ(log.find("passed"), std::string::npos) << log;
        EXPECT_FALSE(fs::is_regular_file(fs::path(c.workingDirectory) / "kavoni-preview.bmp"))
            << "a failed run leaves no preview";
    }
}

// ---------------------------------------------------------------------------------------------
// The preview

// The picture a fresh start with this tone shows in the shaped window, drawn by the program's own
// code onto a software-rendered surface in this process.
SDL_Surface* freshFace(const KavoniAudio& tone = KavoniAudio()) {
    // A hint rather than the environment, so the programs this test starts keep X11.
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "dummy", SDL_HINT_OVERRIDE);
    // Null when SDL video or the font library cannot start; the tests shut them down after using
    // the surface.
    if (SDL_Init(SDL_INIT_VIDEO) != 0 || TTF_Init() != 0) return NULL;
    IMG_Init(IMG_INIT_PNG);
    // ARGB8888 at the logical size, the same format previewOf converts the program's picture into,
    // so pixels compare as whole words.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, W, H, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!surface) return NULL;
    // The program's drawing code uses this global renderer, so everything it draws lands on the
    // surface.
    renderer = SDL_CreateSoftwareRenderer(surface);
    if (!renderer) {
        SDL_FreeSurface(surface);
        return NULL;
    }
    // As start-up does before the face is built: it decides how the housing is scaled.
    SDL_SetHint("SDL_RENDER_SCALE_QUALITY", "1");
    // Globals set as the program's start-up would set them before building the face.
    fontPath = KAVONI_DATA_DIR "InstrumentSerif.ttf";
    assetDirectory = KAVONI_DATA_DIR;
    running = true;
    shapedWindow = true; // what the program gets under X without "--windowed"
    device = 2;          // draw() only asks whether a device is open
    audio = tone;
    // Afterwards the face counts as built only if running is still set and both the background and
    // the readout overlay exist; draw() runs only then.
    makeBackground();
    if (running && background && readoutOverlay) draw();
    bool built = running && background && readoutOverlay;
    // Face and renderer are released and the global renderer cleared; the surface stays and the
    // caller frees it.
    releaseFace();
    SDL_DestroyRenderer(renderer);
    renderer = NULL;
    if (!built) {
        SDL_FreeSurface(surface);
        return NULL;
    }
    return surface;
}

// Two whole pictures of the logical size, pixel for pixel.
::testing::AssertionResult samePicture(const SDL_Surface* preview, const SDL_Surface* reference) {
    // Both pictures must be exactly W x H, or the pixel walk below would read the wrong rows.
    if (preview->w != W || preview->h != H || reference->w != W || reference->h != H)
        return ::testing::AssertionFailure() << "not pictures of " << W << " x " << H;
    long differing = 0;
    int worst = 0, firstX = -1, firstY = -1;
    for (int y = 0; y < H; ++y) {
        // Rows are addressed through each surface's pitch, which may exceed four bytes per pixel.
        const Uint32* a = (const Uint32*)((const Uint8*)preview->pixels + y * preview->pitch);
        const Uint32* b = (const Uint32*)((const Uint8*)reference->pixels + y * reference->pitch);
        for (int x = 0; x < W; ++x) {
            if (a[x] == b[x]) continue;
            // Counts differing pixels and records the first one, in row order, for the failure
            // message.
            if (differing++ == 0) firstX = x, firstY = y;
            // The largest difference over the four 8-bit channels; 0xFFFFE7A1 against 0xFFFFE7A0
            // gives 1.
            for (int shift = 0; shift < 32; shift += 8)
                worst = std::max(worst,
                                 std::abs(int((a[x] >> shift) & 255) - int((b[x] >> shift) & 255)));
        }
    }
    if (differing == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << differing << " pixels differ, largest channel difference " << worst << ", first at ("
           << firstX << ", " << firstY << ")";
}

SDL_Surface* UnattendedPreview::previewOf(const std::vector<std::string>& arguments,
                                          const std::string& work) {
    // Non-fatal checks, so the function still returns after a failed run, with null when no
    // picture could be read.
    Program program;
    EXPECT_TRUE(start(program, arguments, dummyAudio(), work));
    EXPECT_EQ(program.waitExit(20000), 0) << program.output();
    // A clean capture prints only the version line.
    EXPECT_EQ(program.output(), "INFO: " + versionLine + "\n") << "the capture logs nothing";
    const std::string bmp = (fs::path(work) / "kavoni-preview.bmp").string();
    SDL_Surface* loaded = SDL_LoadBMP(bmp.c_str());
    // Converted to ARGB8888 to match freshFace's surface; the loaded original is freed, the
    // converted copy belongs to the caller.
    SDL_Surface* preview =
        loaded ? SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0) : nullptr;
    SDL_FreeSurface(loaded);
    EXPECT_NE(preview, nullptr) << SDL_GetError();
    return preview;
}

TEST_F(UnattendedPreview, SmokeTestWritesThePictureOfAFreshStart) {
    const fs::path work = fs::path(scratch.path()) / "work";
    ASSERT_TRUE(fs::create_directory(work));
    SDL_Surface* preview = previewOf({"--smoke-test"}, work.string());
    ASSERT_NE(preview, nullptr);
    // The written picture has the fixed size 960 x 940.
    EXPECT_EQ(preview->w, 960);
    EXPECT_EQ(preview->h, 940);

    SDL_Surface* reference = freshFace();
    ASSERT_NE(reference, nullptr) << SDL_GetError();
    EXPECT_TRUE(samePicture(preview, reference));
    SDL_FreeSurface(reference);
    SDL_FreeSurface(preview);
    // Shuts down what freshFace started, in the reverse order.
    IMG_Quit();
    TTF_Quit();
    SDL_Quit();
}

// The state asked for on the command line is the state the preview shows.
TEST_F(UnattendedPreview, SmokeTestShowsTheStartState) {
    struct Case {
        std::vector<std::string> arguments;
        double hz;
        int channel;
        double volume;
        bool playing;
    } cases[] = {
        {{"--smoke-test", "--frequency", "250", "--ear", "rechts", "--level", "30"},
         250,
         1,
         0.3,
         false},
        {{"--play", "--level", "0", "--ear", "left", "--frequency", "6000.4", "--smoke-test"},
         6000.4,
         -1,
         0.0,
         true},
    };
    // The lit lamp's spot colour as an ARGB word.
    const Uint32 spot = 0xFFFFE7A1; // the lit lamp's spot, 255, 231, 161
    for (const Case& c : cases) {
        // The third argument tells the cases apart and also names each one's working directory.
        SCOPED_TRACE(c.arguments[2]);
        const fs::path work = fs::path(scratch.path()) / ("work" + c.arguments[2]);
        ASSERT_TRUE(fs::create_directory(work));
        SDL_Surface* preview = previewOf(c.arguments, work.string());
        ASSERT_NE(preview, nullptr);
        KavoniAudio tone;
        tone.frequency = c.hz;
        tone.channel = c.channel;
        tone.volume = c.volume;
        tone.playing = c.playing;
        SDL_Surface* reference = freshFace(tone);
        ASSERT_NE(reference, nullptr) << SDL_GetError();
        EXPECT_TRUE(samePicture(preview, reference));
        if (preview->w == W && preview->h == H) {
            for (int lamp = -1; lamp <= 1; ++lamp) {
                // Row 591 at x = 469 + 113 x lamp, that is 356, 469 and 582; only the lamp of the
                // chosen ear may show the spot colour.
                Uint32 at = ((const Uint32*)((const Uint8*)preview->pixels +
                                             591 * preview->pitch))[472 + 113 * lamp - 3];
                EXPECT_EQ(at == spot, lamp == c.channel) << "lamp " << lamp;
            }
        }
        SDL_FreeSurface(reference);
        SDL_FreeSurface(preview);
    }
    IMG_Quit();
    TTF_Quit();
    SDL_Quit();
}

} // namespace
