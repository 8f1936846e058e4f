// The hearing test's procedure, driven by simulated listeners in simulated time.
#include "HearingProcedure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Simulation tick. Cue changes and presses are seen only on this 10 ms grid, so reaction times are
// checked to within stepMs, and the gap check allows one extra step.
const double stepMs = 10.0;

// A simulated person. Thresholds per ear in the default order 1k, 2k, 4k, 8k, 500, 250, 125;
// a level at or above the threshold is heard, one above 0 dB never is.
struct Listener {
    const char* name;
    // Thresholds in dB, indexed like the order in thessaryet comment above; right is used for
    // channel 1, left for any other channel.
    int right[7];
    int left[7];
    // Delay from a tone's start to the press at speed 1; runListener divides it by speed.
    double reactionMs = 400.0;
    double missNearThreshold = 0.0; // chance to miss a tone less than 5 dB above threshold
    double latePress = 0.0;         // chance to answer after the response window
    double pressesPerMinute = 0.0;  // presses at random times, tone or not
    int retestShiftDb = 0;          // 1 kHz threshold moves by this for the retest
    int channelAnswer = 1;          // 1 names the side played, -1 the other, 0 never answers
    double speed = 1.0;
    // Goes into the procedure's settings and also seeds this listener's Dice, so one seed fixes a
    // whole run.
    uint32_t seed = 7;
};

// Finds the cue's frequency in the fixed order (matching to within 0.5 Hz) and returns that ear's
// threshold. The retest shift is added only to 1 kHz during the retest search.
int thresholdOf(const Listener& listener, const HearingTest& test, const ToneCue& cue) {
    static const double order[7] = {1000, 2000, 4000, 8000, 500, 250, 125};
    for (int i = 0; i < 7; i++)
        if (std::fabs(cue.frequency - order[i]) < 0.5) {
            int t = cue.channel == 1 ? listener.right[i] : listener.left[i];
            // The step counts searches begun, so each ear's last search falls on a multiple of the
            // order's size; with order {1000, 2000, 1000} the retests run at steps 3 and 6.
            bool retest = test.phase == HearingPhase::Threshold &&
                          test.step % ((int)test.order.size()) == 0 && test.hasRetest;
            return i == 0 && retest ? t + listener.retestShiftDb : t;
        }
    // An unknown frequency fails the test, and the returned 100 dB is above the 0 dB cap, so the
    // tone counts as unheard.
    ADD_FAILURE() << "no threshold for " << cue.frequency;
    return 100;
}

// The listener's own dice, apart from the procedure's.
struct Dice {
    uint32_t state;
    double roll() {
        // Linear congruential step; uint32_t arithmetic wraps modulo 2^32.
        state = state * 1664525u + 1013904223u;
        // Keeps the top 24 bits and divides by 2^24, giving a value in [0, 1).
        return (state >> 8) / 16777216.0;
    }
};

// What every run must keep to, whoever listens.
struct RunChecks {
    std::vector<std::string> faults;
    // Starts at -30, so the first checked tone may be at most -20 dB.
    int previousDb = -30;
    // A negative value means no tone has ended yet, so the first gap is not checked.
    double previousToneEndMs = -1.0;
    // Keeps at most 10 faults, so a broken run does not flood the output.
    void fault(const std::string& what, double t) {
        if (faults.size() < 10) faults.push_back(what + " at " + std::to_string(t) + " ms");
    }
};

// Checks each new audible cue against the run's rules. Levels apply in every phase, while hold and
// gap apply only to familiarisation and threshold tones. It updates the previous level and
// previous tone end as it goes.
void checkCue(RunChecks& checks, const HearingTest& test, double t) {
    const ToneCue& cue = test.cue;
    if (cue.silent) return;
    double speed = test.settings.speed;
    // Levels must lie in [-100, 0] on the 5 dB grid. In C++, -35 % 5 is 0 and -37 % 5 is -2, so
    // negative levels are tested correctly.
    if (cue.levelDb > 0 || cue.levelDb < -100 || cue.levelDb % 5 != 0)
        checks.fault("level " + std::to_string(cue.levelDb), t);
    // Rises of more than 10 dB between consecutive tones are faults; falls of any size are
    // allowed.
    if (cue.levelDb > checks.previousDb + 10)
        checks.fault("jump from " + std::to_string(checks.previousDb) + " to " +
                         std::to_string(cue.levelDb),
                     t);
    checks.previousDb = cue.levelDb;
    if (cue.rampMs < 20 || cue.rampMs > 50) checks.fault("ramp " + std::to_string(cue.rampMs), t);
    if (test.phase != HearingPhase::Familiarisation && test.phase != HearingPhase::Threshold)
        return;
    // Hold and gap limits shrink with speed; at speed 20 the hold must lie between 50 and 100 ms.
    if (cue.holdMs < 1000 / speed || cue.holdMs > 2000 / speed)
        checks.fault("hold " + std::to_string(cue.holdMs), t);
    if (checks.previousToneEndMs >= 0) {
        double gap = t - checks.previousToneEndMs;
        if (gap < 1500 / speed || gap > 3500 / speed + stepMs)
            checks.fault("gap " + std::to_string(gap), t);
    }
    // A tone lasts a ramp up, the hold, and a ramp down; for example, ramp 30 and hold 1500 end
    // 1560 ms after the cue.
    checks.previousToneEndMs = t + 2 * cue.rampMs + cue.holdMs;
}

// Runs a whole test with the listener; stops early when `endAtStep` is reached.
HearingTest runListener(const Listener& listener, std::vector<double> frequencies = {},
                        int endAtStep = 0, int* latePresses = nullptr) {
    HearingSettings settings;
    settings.frequencies = frequencies;
    settings.speed = listener.speed;
    settings.seed = listener.seed;
    HearingTest test;
    startHearingTest(test, settings, 0.0);
    RunChecks checks;
    checkCue(checks, test, 0.0);
    // The listener's dice come from the listener's seed, so two runs with one seed roll alike.
    Dice dice{listener.seed * 2654435761u + 1};
    double speed = listener.speed;
    double pressAt = 2000.0; // the loudness check: the tone is comfortable, go on
    // Set while the pending press is a channel-check answer, so the press goes to answerChannel
    // rather than respondHearingTest.
    bool channelPress = false;
    int channelSide = 0;
    // Cue ids mark new cues; the loop reacts only when the id changes.
    unsigned seenCue = test.cue.id;
    double t = 0.0;
    // Runs at most four simulated hours; the EXPECT after the loop reports a run that never
    // reached Done.
    for (; t < 4 * 3600 * 1000.0 && test.phase != HearingPhase::Done; t += stepMs) {
        advanceHearingTest(test, t);
        // A non-negative deadline must lie strictly after the current time; negative means the
        // procedure waits on the person.
        double deadline = hearingDeadline(test);
        if (deadline >= 0 && deadline <= t)
            checks.fault("deadline " + std::to_string(deadline) + " not ahead", t);
        // Ends as soon as the step counter first reaches endAtStep, so the search just begun
        // leaves no result.
        if (endAtStep && test.step == endAtStep) {
            endHearingTest(test, t);
            break;
        }
        if (test.cue.id != seenCue) {
            seenCue = test.cue.id;
            checkCue(checks, test, t);
            const ToneCue& cue = test.cue;
            // Channel-check tones are always answered after the reaction time, unless
            // channelAnswer is 0; the side named is the played channel times channelAnswer.
            if (!cue.silent && test.phase == HearingPhase::ChannelCheck) {
                channelPress = listener.channelAnswer != 0;
                channelSide = cue.channel * listener.channelAnswer;
                pressAt = t + listener.reactionMs / speed;
            } else if (!cue.silent) {
                int threshold = thresholdOf(listener, test, cue);
                bool heard = cue.levelDb >= threshold;
                // A miss near threshold applies only to tones less than 5 dB above threshold; for
                // threshold -63, a tone at -60 can be missed but one at -55 cannot.
                if (heard && cue.levelDb < threshold + 5 &&
                    dice.roll() < listener.missNearThreshold)
                    heard = false;
                double toneEnd = t + 2 * cue.rampMs + cue.holdMs;
                if (heard && dice.roll() < listener.latePress) {
                    // The press comes 1300/speed ms after the tone ends, past the 1 s response
                    // window, so it counts as a false response.
                    pressAt = toneEnd + 1300 / speed;
                    if (latePresses) ++*latePresses;
                } else if (heard)
                    pressAt = t + listener.reactionMs / speed;
            }
        }
        // The channel verdict has no deadline and waits for a press; the listener accepts it 1 s
        // (scaled) after it appears.
        if (test.phase == HearingPhase::ChannelVerdict && pressAt < 0) pressAt = t + 1000 / speed;
        if (pressAt >= 0 && t >= pressAt) {
            // Clearing pressAt makes each planned press fire once.
            pressAt = -1;
            if (channelPress) {
                channelPress = false;
                answerChannel(test, channelSide, t);
            } else {
                respondHearingTest(test, t);
            }
        }
        // Per-tick chance is rate times tick over a minute; 12 presses per minute gives 12 × 10 /
        // 60000 = 0.002.
        if (listener.pressesPerMinute > 0 &&
            dice.roll() < listener.pressesPerMinute * stepMs / 60000.0)
            respondHearingTest(test, t);
    }
    EXPECT_EQ(test.phase, HearingPhase::Done) << listener.name << " never finished";
    for (const std::string& f : checks.faults)
        ADD_FAILURE() << listener.name << ": " << f;
    return test;
}

// Uses default reaction, seed and speed; every threshold lies between -65 and -40.
const Listener normal{
    "normal hearing", {-65, -60, -55, -50, -60, -55, -45}, {-60, -65, -50, -45, -55, -50, -40}};

// The index of each entry is relied on elsewhere; NeverHeardGivesNotFoundWithAReason takes entry
// 4.
std::vector<Listener> listeners() {
    std::vector<Listener> all;
    all.push_back(normal);
    // Thresholds between the 5 dB steps, and a steep loss towards the high frequencies.
    all.push_back({"high-frequency loss, left weaker",
                   {-67, -58, -41, -22, -63, -61, -52},
                   {-52, -44, -27, -8, -56, -49, -43},
                   650.0});
    // Positional initialisation: 500.0 is reactionMs and 0.3 is missNearThreshold.
    all.push_back({"misses near threshold",
                   {-60, -55, -50, -40, -60, -55, -50},
                   {-55, -50, -45, -35, -55, -50, -45},
                   500.0,
                   0.3});
    // Hears even the quietest level: the floor must end the search, not loop there.
    all.push_back({"better than the quietest level",
                   {-110, -105, -110, -105, -110, -110, -105},
                   {-105, -110, -110, -110, -105, -105, -110},
                   300.0});
    // The left 8 kHz threshold of 20 dB lies above the 0 dB cap, so that tone is never heard.
    all.push_back({"deaf at 8 kHz on the left",
                   {-60, -60, -50, -45, -60, -55, -50},
                   {-60, -55, -50, 20, -55, -50, -45}});
    // Barely hears anything: searches climb to 0 dB.
    all.push_back(
        {"severe loss", {-5, 0, -10, 5, -15, -20, -10}, {0, -5, -5, 10, -10, -15, -5}, 800.0});
    // Same ears as normal, with a different seed, so timing is checked under heavy speed scaling.
    Listener fast = normal;
    fast.name = "normal hearing, speed 20";
    fast.speed = 20.0;
    fast.seed = 99;
    all.push_back(fast);
    return all;
}

// Each listener runs the default list: seven frequencies plus the 1 kHz retest per ear, giving 16
// results.
TEST(HearingProcedure, FindsEachListenersThresholdsWithinFiveDecibels) {
    for (const Listener& listener : listeners()) {
        HearingTest test = runListener(listener);
        EXPECT_FALSE(test.incomplete) << listener.name;
        ASSERT_EQ(test.results.size(), 16u) << listener.name;
        for (const ThresholdResult& r : test.results) {
            std::string where = std::string(listener.name) + ", " +
                                (r.channel == 1 ? "right " : "left ") +
                                std::to_string((int)r.frequency) + (r.retest ? " retest" : "");
            int i = 0;
            while (i < 7 && std::fabs(defaultTestFrequencies()[i] - r.frequency) > 0.5)
                i++;
            ASSERT_LT(i, 7) << where;
            int truth = r.channel == 1 ? listener.right[i] : listener.left[i];
            // Thresholds above 0 dB cannot be reached, so the result must be not found and carry a
            // reason.
            if (truth > 0) {
                EXPECT_FALSE(r.found) << where;
                EXPECT_FALSE(r.reason.empty()) << where;
                continue;
            }
            ASSERT_TRUE(r.found) << where << ": " << r.reason;
            EXPECT_TRUE(r.reason.empty()) << where;
            // Thresholds below the -100 dB floor are compared with -100; for a threshold of -110,
            // a result of -100 or -95 passes.
            EXPECT_LE(std::abs(r.thresholdDb - std::max(truth, -100)), 5)
                << where << " found " << r.thresholdDb << " for " << truth;
            EXPECT_TRUE(r.reliable) << where;
            EXPECT_FALSE(r.retestDeviates) << where;
            EXPECT_GT(r.presentations, 1) << where;
        }
        // These listeners never press outside a tone's window, so false responses stay at zero.
        EXPECT_EQ(test.falseResponses[0] + test.falseResponses[1], 0) << listener.name;
    }
}

TEST(HearingProcedure, ResultsComeInTestOrderRightEarFirst) {
    HearingTest test = runListener(normal);
    std::vector<double> order = defaultTestFrequencies();
    // The retest 1 kHz follows the default list for each ear.
    order.push_back(1000);
    ASSERT_EQ(test.results.size(), 2 * order.size());
    EXPECT_EQ(test.steps, 16);
    for (size_t i = 0; i < test.results.size(); i++) {
        const ThresholdResult& r = test.results[i];
        // The first half of the results is the right ear (channel 1), the second half the left
        // (-1).
        EXPECT_EQ(r.channel, i < order.size() ? 1 : -1) << i;
        EXPECT_EQ(r.frequency, order[i % order.size()]) << i;
        EXPECT_EQ(r.retest, i % order.size() == order.size() - 1) << i;
    }
    // The protocol holds every presentation: familiarisation's and each search's.
    int searched = 0;
    for (const ThresholdResult& r : test.results)
        searched += r.presentations;
    // The protocol also holds familiarisation tones, which belong to no result, so it must be
    // strictly longer.
    EXPECT_GT((int)test.protocol.size(), searched);
    for (const PresentationRecord& p : test.protocol) {
        EXPECT_EQ(p.heard, p.reactionMs >= 0);
        if (p.heard) {
            // Presses fall on the 10 ms grid, so measured reaction differs from 400 by at most one
            // tick.
            EXPECT_NEAR(p.reactionMs, normal.reactionMs, stepMs + 0.001);
        }
    }
}

// Each case lists the right ear's expected order; the left ear repeats it.
TEST(HearingProcedure, ChosenFrequenciesReplaceTheListAndKeepTheRetestOnlyWithOneKilohertz) {
    struct Case {
        std::vector<double> frequencies;
        std::vector<double> rightOrder;
    };
    const Case cases[] = {
        {{1000, 4000}, {1000, 4000, 1000}},
        {{4000, 250}, {4000, 250}},
        {{2000}, {2000}},
        {{500, 1000}, {500, 1000, 1000}},
    };
    for (const Case& c : cases) {
        HearingTest test = runListener(normal, c.frequencies);
        size_t n = c.rightOrder.size();
        EXPECT_EQ(test.steps, (int)(2 * n));
        ASSERT_EQ(test.results.size(), 2 * n);
        for (size_t i = 0; i < 2 * n; i++) {
            EXPECT_EQ(test.results[i].frequency, c.rightOrder[i % n]);
            // A retest is expected only when the order is longer than the chosen list, as the last
            // entry of each ear.
            bool retest = n > c.frequencies.size() && i % n == n - 1;
            EXPECT_EQ(test.results[i].retest, retest);
            EXPECT_TRUE(test.results[i].found);
        }
    }
}

// Only the listener's 1 kHz retest threshold moves; the first 1 kHz search sees the true value.
TEST(HearingProcedure, RetestMoreThanFiveDecibelsOffIsFlagged) {
    struct Case {
        int shiftDb;
        bool deviates;
    };
    // +80: the retest hears nothing where the first search found a threshold.
    for (Case c :
         {Case{0, false}, Case{5, false}, Case{15, true}, Case{-15, true}, Case{80, true}}) {
        Listener listener = normal;
        listener.retestShiftDb = c.shiftDb;
        HearingTest test = runListener(listener, {1000, 2000});
        ASSERT_EQ(test.results.size(), 6u);
        for (int ear : {0, 1}) {
            // With {1000, 2000}, each ear has three results, and the retest is the third.
            const ThresholdResult& first = test.results[3 * ear];
            const ThresholdResult& retest = test.results[3 * ear + 2];
            ASSERT_TRUE(retest.retest);
            EXPECT_EQ(retest.retestDeviates, c.deviates) << c.shiftDb << " ear " << ear;
            EXPECT_FALSE(first.retestDeviates);
            // Shifts of up to 60 keep both ears' retest thresholds at or below 0 dB; +80 puts them
            // above, so only that case is not found.
            EXPECT_EQ(retest.found, c.shiftDb < 65);
            if (retest.found) {
                EXPECT_EQ(std::abs(retest.thresholdDb - first.thresholdDb) > 5, c.deviates);
            }
        }
    }
}

// Uses the listener deaf at 8 kHz on the left; results[4] is the left ear's second step.
TEST(HearingProcedure, NeverHeardGivesNotFoundWithAReason) {
    HearingTest test = runListener(listeners()[4], {1000, 8000});
    ASSERT_EQ(test.results.size(), 6u);
    const ThresholdResult& leftHigh = test.results[4];
    EXPECT_EQ(leftHigh.channel, -1);
    EXPECT_EQ(leftHigh.frequency, 8000);
    EXPECT_FALSE(leftHigh.found);
    EXPECT_NE(leftHigh.reason.find("0 dB"), std::string::npos) << leftHigh.reason;
    // The search climbed 5 dB after each miss and gave up after a miss at the top.
    std::vector<PresentationRecord> search;
    for (const PresentationRecord& p : test.protocol)
        if (p.channel == -1 && p.frequency == 8000) search.push_back(p);
    ASSERT_FALSE(search.empty());
    EXPECT_EQ(search.back().levelDb, 0);
    EXPECT_EQ(leftHigh.presentations, (int)search.size());
    for (size_t i = 1; i < search.size(); i++) {
        EXPECT_FALSE(search[i - 1].heard);
        EXPECT_EQ(search[i].levelDb, search[i - 1].levelDb + 5);
    }
    // The next frequency starts from a level the ear heard before, not from the top.
    EXPECT_TRUE(test.results[5].found);
}

// About 12 random presses a minute over two ears give each ear more than three false responses.
TEST(HearingProcedure, RandomPressesMakeResultsUnreliable) {
    Listener presser = normal;
    presser.name = "random presser";
    presser.pressesPerMinute = 12;
    HearingTest test = runListener(presser, {1000, 2000});
    EXPECT_GT(test.falseResponses[0], 3);
    EXPECT_GT(test.falseResponses[1], 3);
    int unreliable = 0;
    for (const ThresholdResult& r : test.results) {
        // Each result's reliability must match its own false-response count, with the limit at
        // three.
        EXPECT_EQ(r.reliable, r.falseResponses <= 3);
        unreliable += !r.reliable;
    }
    EXPECT_GT(unreliable, 0);
}

// Loudness check and a correct channel check, up to the first familiarisation tone's time.
double toFamiliarisation(HearingTest& test, double speed) {
    HearingSettings settings;
    settings.speed = speed;
    settings.frequencies = {2000};
    startHearingTest(test, settings, 0);
    // Accepts the loudness check at 100 ms.
    respondHearingTest(test, 100);
    double t = 100;
    // Waits for each channel tone's deadline, lets it start, and names the played side 100 ms
    // later.
    for (int tone = 0; tone < 2; tone++) {
        t = hearingDeadline(test);
        advanceHearingTest(test, t);
        answerChannel(test, test.cue.channel, t + 100);
    }
    EXPECT_EQ(test.channelCheck, ChannelCheck::Correct);
    // A press in the channel verdict starts familiarisation; the returned deadline is the first
    // familiarisation tone's start.
    respondHearingTest(test, t + 200);
    EXPECT_EQ(test.phase, HearingPhase::Familiarisation);
    return hearingDeadline(test);
}

// A response counts during the tone and up to 1 s after it (scaled with the speed); any
// other press is false. The window is measured from the cue's own timing.
TEST(HearingProcedure, ResponseWindowAndFalseResponses) {
    struct Case {
        const char* when;
        double speed;
        int anchor;      // 0 tone start, 1 tone end, -1 before the tone (in the gap)
        double offsetMs; // from the anchor, at speed 1
        bool heard;
    };
    // At speed 4 the window after the end is 250 ms: 900/4 = 225 lies inside it, and 1100/4 = 275
    // lies outside.
    const Case cases[] = {
        {"early in the tone", 1, 0, 100, true},
        {"just before the end", 1, 1, -20, true},
        {"0.9 s after the end", 1, 1, 900, true},
        {"1.1 s after the end", 1, 1, 1100, false},
        {"before the tone", 1, -1, -500, false},
        {"0.9 s after the end, speed 4", 4, 1, 900, true},
        {"1.1 s after the end, speed 4", 4, 1, 1100, false},
    };
    for (const Case& c : cases) {
        HearingTest test;
        double start = toFamiliarisation(test, c.speed);
        // The press lands in the gap before the first tone, so it must become a false response.
        if (c.anchor == -1)
            respondHearingTest(test, start + c.offsetMs / c.speed); // nothing sounds yet
        advanceHearingTest(test, start);
        const ToneCue cue = test.cue;
        double end = start + 2 * cue.rampMs + cue.holdMs;
        double pressMs = (c.anchor == 0 ? start : end) + c.offsetMs / c.speed;
        // Advances one millisecond at a time and delivers the press at its exact time before
        // advancing past it, so reaction time is exact.
        for (double now = start; now < end + 3000 / c.speed; now += 1) {
            if (c.anchor != -1 && now <= pressMs && pressMs < now + 1)
                respondHearingTest(test, pressMs);
            advanceHearingTest(test, now);
        }
        ASSERT_EQ(test.protocol.size(), 1u) << c.when;
        EXPECT_EQ(test.protocol[0].heard, c.heard) << c.when;
        EXPECT_EQ(test.protocol[0].levelDb, -30) << c.when;
        // A press outside the window counts as a false response for the tone's ear (the right ear
        // here), and the tone stays missed.
        EXPECT_EQ(test.falseResponses[0], c.heard ? 0 : 1) << c.when;
        if (c.heard) {
            EXPECT_NEAR(test.protocol[0].reactionMs, pressMs - start, 1e-9) << c.when;
        }
        // Heard at -30: 20 dB lower next; missed: 10 dB up.
        EXPECT_EQ(test.levelDb, c.heard ? -50 : -20) << c.when;
    }
}

// Random presses stay off, so every false response comes from a late press.
TEST(HearingProcedure, LateAnswersCountAsFalseResponses) {
    Listener late = normal;
    late.name = "sometimes late";
    late.latePress = 0.25;
    int latePresses = 0;
    HearingTest test = runListener(late, {1000, 2000}, 0, &latePresses);
    ASSERT_GT(latePresses, 0);
    EXPECT_EQ(test.falseResponses[0] + test.falseResponses[1], latePresses);
    // Each late press leaves its tone missed.
    int missed = 0;
    for (const PresentationRecord& p : test.protocol)
        missed += !p.heard;
    EXPECT_GE(missed, latePresses);
}

// The cases pin down the rule over heard levels per ascent: two matching within three ascents, or
// three within five, give Found; five ascents without a level heard three times give NoAgreement.
TEST(HearingProcedure, ThresholdRuleOverAscents) {
    struct Case {
        std::vector<int> heard;
        AscentVerdict verdict;
        int thresholdDb;
    };
    const Case cases[] = {
        {{}, AscentVerdict::Continue, 0},
        {{-40}, AscentVerdict::Continue, 0},
        {{-40, -40}, AscentVerdict::Found, -40},
        {{-40, -45}, AscentVerdict::Continue, 0},
        {{-40, -45, -45}, AscentVerdict::Found, -45},
        {{-40, -45, -40}, AscentVerdict::Found, -40},
        {{-40, -45, -50}, AscentVerdict::Continue, 0},
        {{-40, -45, -50, -45}, AscentVerdict::Continue, 0},
        {{-40, -45, -50, -45, -45}, AscentVerdict::Found, -45},
        {{-40, -45, -50, -50, -50}, AscentVerdict::Found, -50},
        {{-40, -45, -50, -40, -45}, AscentVerdict::NoAgreement, 0},
    };
    for (const Case& c : cases) {
        int threshold = 0;
        EXPECT_EQ(thresholdFromAscents(c.heard, threshold), c.verdict) << c.heard.size();
        if (c.verdict == AscentVerdict::Found) {
            EXPECT_EQ(threshold, c.thresholdDb) << c.heard.size();
        }
    }
}

TEST(HearingProcedure, FamiliarisationDescendsByTwentyThenAscendsByTen) {
    // Right ear 1 kHz threshold -65: -30, -50, -70 (missed), -60 heard. At 1 kHz the search
    // goes on 10 dB below that response; elsewhere it starts 10 dB above the last tone.
    struct Case {
        std::vector<double> frequencies;
        double firstSearched;
        int firstSearchDb;
    };
    const Case cases[] = {{{}, 1000, -70}, {{2000}, 2000, -50}};
    for (const Case& c : cases) {
        HearingTest test = runListener(normal, c.frequencies);
        ASSERT_GE(test.protocol.size(), 5u);
        const int expected[] = {-30, -50, -70, -60};
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(test.protocol[i].frequency, 1000);
            EXPECT_EQ(test.protocol[i].channel, 1);
            EXPECT_EQ(test.protocol[i].levelDb, expected[i]) << i;
        }
        EXPECT_EQ(test.protocol[4].frequency, c.firstSearched);
        EXPECT_EQ(test.protocol[4].levelDb, c.firstSearchDb);
    }
}

// Each case gives the answer to the first and second channel tones; a wrong answer outweighs a
// missing one.
TEST(HearingProcedure, ChannelCheckOutcomes) {
    struct Case {
        const char* name;
        int answers[2]; // 1 the side played, -1 the other, 0 none
        ChannelCheck outcome;
    };
    const Case cases[] = {
        {"both right", {1, 1}, ChannelCheck::Correct},
        {"swapped", {-1, -1}, ChannelCheck::Wrong},
        {"one wrong", {1, -1}, ChannelCheck::Wrong},
        {"none", {0, 0}, ChannelCheck::Missing},
        {"second missing", {1, 0}, ChannelCheck::Missing},
        {"first wrong, second missing", {-1, 0}, ChannelCheck::Wrong},
    };
    for (const Case& c : cases) {
        HearingTest test;
        HearingSettings settings;
        startHearingTest(test, settings, 0);
        EXPECT_LT(hearingDeadline(test), 0) << c.name;
        EXPECT_EQ(test.cue.channel, 0);
        // The loudness tone has a negative hold, meaning it sounds until a press accepts it.
        EXPECT_LT(test.cue.holdMs, 0);
        // L, R or play during the loudness check change nothing.
        answerChannel(test, 1, 50);
        EXPECT_EQ(test.phase, HearingPhase::LoudnessCheck);
        respondHearingTest(test, 100);
        EXPECT_TRUE(test.cue.silent);
        double t = 100;
        for (int tone = 0; tone < 2; tone++) {
            ASSERT_EQ(test.phase, HearingPhase::ChannelCheck) << c.name;
            t = hearingDeadline(test);
            advanceHearingTest(test, t);
            ASSERT_FALSE(test.cue.silent);
            EXPECT_EQ(test.cue.channel, test.channelAsked[tone]);
            EXPECT_EQ(test.currentChannel, 0); // the lamp must not tell
            // A plain press during a channel tone must not count as an answer or as a false
            // response.
            respondHearingTest(test, t + 10);  // Space names no side
            if (c.answers[tone] != 0) {
                answerChannel(test, test.cue.channel * c.answers[tone], t + 500);
            } else {
                // For a missing answer, the test waits until the deadline, so the late side answer
                // falls outside the window.
                t = hearingDeadline(test);
                answerChannel(test, test.cue.channel, t + 1); // after the window: ignored
                advanceHearingTest(test, t);
            }
        }
        // The second channel tone plays on the opposite side to the first.
        EXPECT_EQ(test.channelAsked[1], -test.channelAsked[0]);
        ASSERT_EQ(test.phase, HearingPhase::ChannelVerdict) << c.name;
        EXPECT_EQ(test.channelCheck, c.outcome) << c.name;
        EXPECT_LT(hearingDeadline(test), 0);
        for (int tone = 0; tone < 2; tone++)
            EXPECT_EQ(test.channelAnswers[tone], c.answers[tone] * test.channelAsked[tone])
                << c.name;
        // L repeats the check with fresh answers; Space then goes on.
        answerChannel(test, -1, t + 5000);
        EXPECT_EQ(test.phase, HearingPhase::ChannelCheck);
        EXPECT_EQ(test.channelCheck, ChannelCheck::NotDone);
        EXPECT_EQ(test.channelAnswers[0], 0);
        EXPECT_EQ(test.falseResponses[0] + test.falseResponses[1], 0);
    }
}

// Over seeds 1 to 20, the first channel tone must be on the right between 4 and 16 times.
TEST(HearingProcedure, BothSidesComeFirstAcrossSeedsAndASeedRepeatsItsRun) {
    int rightFirst = 0;
    for (uint32_t seed = 1; seed <= 20; seed++) {
        HearingTest test;
        HearingSettings settings;
        settings.seed = seed;
        startHearingTest(test, settings, 0);
        respondHearingTest(test, 0);
        rightFirst += test.channelAsked[0] == 1;
    }
    EXPECT_GT(rightFirst, 3);
    EXPECT_LT(rightFirst, 17);

    HearingTest a = runListener(normal, {1000, 4000});
    HearingTest b = runListener(normal, {1000, 4000});
    Listener other = normal;
    other.seed = 8;
    HearingTest c = runListener(other, {1000, 4000});
    ASSERT_EQ(a.protocol.size(), b.protocol.size());
    for (size_t i = 0; i < a.protocol.size(); i++) {
        EXPECT_EQ(a.protocol[i].startMs, b.protocol[i].startMs);
        EXPECT_EQ(a.protocol[i].levelDb, b.protocol[i].levelDb);
    }
    // A different seed must change the run, either in length or in some tone's start time.
    bool differs = a.protocol.size() != c.protocol.size();
    for (size_t i = 0; !differs && i < a.protocol.size(); i++)
        differs = a.protocol[i].startMs != c.protocol[i].startMs;
    EXPECT_TRUE(differs);
}

TEST(HearingProcedure, EndingEarlyKeepsFinishedFrequenciesOnly) {
    // Ending at step 3 drops the right ear's third search, leaving the 1 and 2 kHz results.
    HearingTest test = runListener(normal, {}, 3);
    EXPECT_EQ(test.phase, HearingPhase::Done);
    EXPECT_TRUE(test.incomplete);
    ASSERT_EQ(test.results.size(), 2u);
    EXPECT_EQ(test.results[0].frequency, 1000);
    EXPECT_EQ(test.results[1].frequency, 2000);
    EXPECT_TRUE(test.cue.silent);
    EXPECT_LT(hearingDeadline(test), 0);
    // Once ended, nothing moves.
    size_t presented = test.protocol.size();
    unsigned cueId = test.cue.id;
    respondHearingTest(test, 1e9);
    answerChannel(test, 1, 1e9);
    advanceHearingTest(test, 2e9);
    EXPECT_EQ(test.protocol.size(), presented);
    EXPECT_EQ(test.cue.id, cueId);
    EXPECT_EQ(test.results.size(), 2u);
    EXPECT_EQ(test.falseResponses[0] + test.falseResponses[1], 0);

    // Ended during the loudness check: the held tone stops, nothing measured.
    HearingTest early;
    startHearingTest(early, HearingSettings{}, 0);
    endHearingTest(early, 500);
    EXPECT_TRUE(early.incomplete);
    EXPECT_TRUE(early.cue.silent);
    EXPECT_TRUE(early.results.empty());

    // Ended during a tone: the tone is in the protocol as far as it got.
    HearingTest midTone;
    double start = toFamiliarisation(midTone, 1.0);
    advanceHearingTest(midTone, start);
    respondHearingTest(midTone, start + 300);
    endHearingTest(midTone, start + 400);
    ASSERT_EQ(midTone.protocol.size(), 1u);
    EXPECT_TRUE(midTone.protocol[0].heard);
    EXPECT_EQ(midTone.protocol[0].reactionMs, 300);
    EXPECT_TRUE(midTone.results.empty());
    EXPECT_TRUE(midTone.cue.silent);

    // A finished test stays complete when ended afterwards.
    HearingTest done = runListener(normal, {2000});
    // Ending an already finished test must not mark it incomplete.
    endHearingTest(done, 1e9);
    EXPECT_FALSE(done.incomplete);
}

TEST(HearingProcedure, StatusPositionFollowsTheSearch) {
    HearingSettings settings;
    settings.frequencies = {1000, 4000};
    HearingTest test;
    startHearingTest(test, settings, 0);
    // Two chosen frequencies plus the 1 kHz retest give three steps per ear; the counter starts at
    // 0.
    EXPECT_EQ(test.steps, 6);
    EXPECT_EQ(test.step, 0);
    // At step 5 the left ear's second search (4 kHz) is running, with four results finished.
    HearingTest run = runListener(normal, {1000, 4000}, 5);
    EXPECT_EQ(run.currentChannel, -1);
    EXPECT_EQ(run.currentFrequency, 4000);
    EXPECT_EQ(run.results.size(), 4u);
}

} // namespace
