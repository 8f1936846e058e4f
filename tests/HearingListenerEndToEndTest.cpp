// The hearing test as a person takes it: the built program under a private Xvfb with SDL's disk
// audio driver, and a simulated listener that hears the capture as it grows and answers with
// real key presses. Its thresholds differ per ear and frequency and lie off the 5 dB grid.
#include "AudioCapture.h"
#include "HearingCheck.h"
#include "Listener.h"
#include "TempDir.h"
#include "XSession.h"

#include <SDL_image.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace KavoniTest {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

ListenerProfile person(double reactionMs) {
    ListenerProfile p;
    p.thresholds = {{1, 1000, -47}, {-1, 1000, -38}, {1, 4000, -33}, {-1, 4000, -56}};
    p.reactionMs = reactionMs;
    return p;
}

struct Presented {
    int side; // 1 right, -1 left, 0 both
    double hz;
    int db;
};

// The tones the log says were started, in order: "Hörtest: Ton rechts 1000 Hz -30 dB".
std::vector<Presented> presentedTones(const std::string& log) {
    std::vector<Presented> tones;
    const std::regex line(
        "\\[\\d+\\] Hörtest: Ton (rechts|links|beide) ([0-9.e+]+) Hz (-?\\d+) dB");
    std::smatch m;
    for (const std::string& text : linesOf(log))
        if (std::regex_match(text, m, line))
            tones.push_back({m[1] == "rechts"  ? 1
                             : m[1] == "links" ? -1
                                               : 0,
                             std::stod(m[2]), std::stoi(m[3])});
    return tones;
}

// Every tone in the output at or below 0 dB and at most 10 dB above the one before, to the
// 0.1 dB the levels are exact to.
::testing::AssertionResult levelsStayBounded(const ToneTracker& tracker) {
    double previous = -1e9;
    for (const HeardTone& t : tracker.tones()) {
        double db = std::max(t.db(0), t.db(1));
        if (db > 0.1 || (previous > -1e9 && db > previous + 10.1))
            return ::testing::AssertionFailure()
                   << "tone at frame " << t.onset << ": " << db << " dB after " << previous;
        previous = db;
    }
    return ::testing::AssertionSuccess();
}

class ListenerE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        ASSERT_TRUE(server.start());
        fs::create_directory(results);
    }
    void TearDown() override {
        if (program) program->kill();
        chmod(results.c_str(), 0755);
    }

    // Starts the test with its sound going to the capture file and its protocol to the log.
    // `readOnly`: as root, the program runs without the right to override file permissions, so
    // a directory without write permission is one for it too.
    void launch(std::vector<std::string> arguments, bool readOnly = false) {
        ProgramOptions options;
        options.executable = KAVONI_EXE;
        if (readOnly && geteuid() == 0) {
            options.executable = "setpriv";
            arguments.insert(arguments.begin(),
                             {"--inh-caps=-dac_override,-dac_read_search",
                              "--bounding-set=-dac_override,-dac_read_search", KAVONI_EXE});
        }
        arguments.insert(arguments.end(), {"--hearing-test", "--results", results, "--log", log});
        options.arguments = arguments;
        options.environment = server.environment();
        options.environment.push_back({"SDL_AUDIODRIVER", "disk"});
        options.environment.push_back({"SDL_DISKAUDIOFILE", capturePath});
        program = std::make_unique<Program>();
        ASSERT_TRUE(program->start(options));
        window = findWindow(server.display(), program->pid(), 20000);
        ASSERT_NE(window, 0u) << readAll(log) << program->output();
        ASSERT_TRUE(waitForCaptureFrames(capturePath, framesFor(0.1), 20000)) << readAll(log);
    }

    // Plays the person until `done` holds; false when the time ran out or the program ended.
    bool listen(SimulatedListener& listener, const std::function<bool()>& done, int timeoutMs) {
        return answerProgram(
            listener, capture, server.display(), window, done, [&] { return program->running(); },
            timeoutMs);
    }

    // Waits without answering anything, as the person does once the test has ended.
    bool waitFor(const std::function<bool()>& done, int timeoutMs) {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (Clock::now() >= deadline || !program->running()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    std::string diary(const SimulatedListener& listener) {
        std::string text = "listener:\n";
        for (const std::string& line : listener.diary())
            text += "  " + line + "\n";
        return text + "log:\n" + readAll(log);
    }

    std::string csvText() {
        auto path = hearingResultFile(results, ".csv");
        return path ? readAll(*path) : std::string();
    }

    TempDir dir;
    const std::string capturePath = dir.file("capture.raw");
    CaptureFollower capture{capturePath};
    const std::string log = dir.file("log.txt");
    const std::string results = dir.file("results");
    XServer server;
    std::unique_ptr<Program> program;
    WindowId window = 0;
};

// Two frequencies for both ears at five times the pace: each threshold within 5 dB of the
// listener's, the retests too, and a card that decodes.
TEST_F(ListenerE2E, FindsTheListenersThresholdsAndSavesTheResults) {
    launch({"--frequencies", "1000,4000", "--demo-speed", "5"});
    SimulatedListener listener(person(100));
    ASSERT_TRUE(listen(
        listener, [&] { return hearingResultFile(results, ".csv").has_value(); }, 170000))
        << diary(listener);
    // The card may follow the table by a moment.
    waitFor([&] { return hearingResultFile(results, ".png").has_value(); }, 5000);

    const std::vector<std::string> lines = linesOf(csvText());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(csvFields(lines[0]), csvFields(hearingCsvHeader));
    struct Expected {
        const char* ear;
        const char* hz;
        int side;
        double listenerHz;
    } expected[] = {{"right", "1000", 1, 1000},   {"right", "4000", 1, 4000},
                    {"left", "1000", -1, 1000},   {"left", "4000", -1, 4000},
                    {"right", "retest", 1, 1000}, {"left", "retest", -1, 1000}};
    for (const Expected& e : expected) {
        SCOPED_TRACE(::testing::Message() << e.ear << " " << e.hz);
        std::vector<std::string> row = csvRow(csvText(), e.ear, e.hz);
        ASSERT_EQ(row.size(), 8u) << csvText() << diary(listener);
        ASSERT_FALSE(row[3].empty()) << "no threshold: " << csvText() << diary(listener);
        double want = listener.thresholdDb(e.side, e.listenerHz);
        EXPECT_LE(std::fabs(std::stod(row[3]) - want), 5.0) << csvText() << diary(listener);
        EXPECT_EQ(row[6], "yes");
    }
    for (const std::string& line : lines) {
        auto fields = csvFields(line);
        EXPECT_TRUE(fields.size() < 3 || fields[2] != "incomplete") << line;
    }
    EXPECT_TRUE(levelsStayBounded(listener.tones()));

    auto card = hearingResultFile(results, ".png");
    ASSERT_TRUE(card) << "no card beside the table\n" << readAll(log);
    SDL_Surface* image = IMG_Load(card->c_str());
    ASSERT_NE(image, nullptr) << IMG_GetError();
    EXPECT_GE(image->w, 1600);
    SDL_FreeSurface(image);
    EXPECT_TRUE(program->running());
}

// At the real pace, one frequency: every tone the log names is in the capture at its nominal
// level within 0.1 dB, in its ear only, rising and falling in 20 to 50 ms (onset to within
// 0.01 dB of the held level) and never stepping further than the sine itself does plus the
// steepest raised cosine allowed. A dozen tones are enough; Escape ends the test.
TEST_F(ListenerE2E, TonesAtTheRealPaceAreExactAndClickFree) {
    launch({"--frequencies", "4000"});
    SimulatedListener listener(person(300));
    const std::size_t wanted = 12;
    auto finishedTones = [&] {
        std::size_t n = 0;
        for (const HeardTone& t : listener.tones().tones())
            n += t.finished ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(listen(
        listener, [&] { return finishedTones() >= wanted; }, 120000))
        << diary(listener);
    ASSERT_TRUE(key(server.display(), window, "Escape"));

    const std::vector<Presented> logged = presentedTones(readAll(log));
    const auto& heard = listener.tones().tones();
    ASSERT_GE(logged.size(), wanted) << diary(listener);
    const AudioCapture& capture = listener.tones().capture();
    bool sawFourKilohertz = false;
    double worstDb = 0, shortest = 1e9, longest = 0, steepest = 0;
    for (std::size_t i = 0; i < wanted; ++i) {
        const HeardTone& t = heard[i];
        const Presented& p = logged[i];
        SCOPED_TRACE(::testing::Message() << "tone " << i << ": " << p.hz << " Hz, " << p.db
                                          << " dB, side " << p.side << ", at frame " << t.onset);
        sawFourKilohertz = sawFourKilohertz || p.hz == 4000;
        EXPECT_NEAR(t.frequency, p.hz, p.hz * 1e-3);
        EXPECT_EQ(t.side(), p.side);
        const double nominal = amplitudeOf(p.db);
        for (int c = 0; c < 2; ++c) {
            if ((c == 0 && p.side == 1) || (c == 1 && p.side == -1)) {
                EXPECT_TRUE(capture.silent(c, t.onset, t.end)) << "channel " << c;
                continue;
            }
            EXPECT_NEAR(t.db(c), p.db, 0.1) << "channel " << c;
            worstDb = std::max(worstDb, std::fabs(t.db(c) - p.db));
            auto shape = toneShape(capture, c, t.onset, t.end, t.frequency, t.amplitude[c]);
            shortest = std::min({shortest, shape.riseMs, shape.fallMs});
            longest = std::max({longest, shape.riseMs, shape.fallMs});
            EXPECT_GE(shape.riseMs, 20.0) << "channel " << c;
            EXPECT_LE(shape.riseMs, 50.0) << "channel " << c;
            EXPECT_GE(shape.fallMs, 20.0) << "channel " << c;
            EXPECT_LE(shape.fallMs, 50.0) << "channel " << c;
            const double bound = sineMaxStep(nominal, p.hz) +
                                 nominal * 3.14159265358979 / (2 * framesFor(0.020)) +
                                 nominal * 1e-6;
            const double step = capture.maxStep(c, t.onset - 1, t.end + 1);
            EXPECT_LE(step, bound) << "channel " << c;
            steepest = std::max(steepest, step / bound);
        }
    }
    EXPECT_TRUE(sawFourKilohertz) << diary(listener);
    std::printf("%zu tones: level within %.2g dB of nominal; rise and fall %.2f to %.2f ms; "
                "largest step %.3f of the allowance\n",
                wanted, worstDb, shortest, longest, steepest);
}

// Escape during the threshold search: a CSV with the header, the rows measured so far and a
// last row marked incomplete; the instrument stays open.
TEST_F(ListenerE2E, EscapeMidwayLeavesAValidCsvMarkedIncomplete) {
    launch({"--frequencies", "1000,4000", "--demo-speed", "5"});
    SimulatedListener listener(person(100));
    ASSERT_TRUE(listen(
        listener, [&] { return listener.answered() >= 4; }, 60000))
        << diary(listener);
    ASSERT_TRUE(key(server.display(), window, "Escape"));
    ASSERT_TRUE(waitFor([&] { return hearingResultFile(results, ".csv").has_value(); }, 20000))
        << diary(listener);
    // The file appears by renaming, so it is whole when it is there.
    const std::vector<std::string> lines = linesOf(csvText());
    ASSERT_GE(lines.size(), 2u) << csvText();
    EXPECT_EQ(csvFields(lines[0]), csvFields(hearingCsvHeader));
    for (const std::string& line : lines)
        EXPECT_EQ(csvFields(line).size(), 8u) << line;
    auto last = csvFields(lines.back());
    ASSERT_EQ(last.size(), 8u);
    EXPECT_EQ(last[2], "incomplete") << csvText();
    EXPECT_NE(readAll(log).find("Hörtest: abgebrochen"), std::string::npos) << readAll(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(program->running());
}

// A results directory the program may not write to: the log says so, nothing is left in it,
// and the program runs on.
TEST_F(ListenerE2E, AResultsDirectoryThatCannotBeWrittenIsReportedWithoutACrash) {
    ASSERT_EQ(chmod(results.c_str(), 0555), 0);
    launch({"--frequencies", "1000", "--demo-speed", "5"}, true);
    SimulatedListener listener(person(100));
    ASSERT_TRUE(listen(
        listener, [&] { return listener.answered() >= 2; }, 60000))
        << diary(listener);
    ASSERT_TRUE(key(server.display(), window, "Escape"));
    auto reported = [&] {
        return readAll(log).find("Hörtest: nicht gespeichert") != std::string::npos;
    };
    ASSERT_TRUE(waitFor(reported, 10000)) << diary(listener);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(program->running());
    EXPECT_TRUE(fs::is_empty(results));
}

} // namespace
} // namespace KavoniTest
