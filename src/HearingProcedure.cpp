// The shortened ascending method (ISO 8253-1) as a state machine driven by time and responses.
#include "HearingProcedure.h"

#include <algorithm>
#include <cmath>

namespace {

// The ramp is added twice to every tone, once rising and once falling, so a tone lasts 60 ms
// longer than its hold.
const double rampMs = 30.0; // IEC 60645-1 asks for 20 to 50 ms; never scaled by the speed
// Each hold is drawn between these bounds and then divided by the speed; for example, speed 2
// gives holds of 500 to 1000 ms.
const double holdMinMs = 1000.0, holdMaxMs = 2000.0;
const double gapMinMs = 1500.0, gapMaxMs = 3500.0;
const double windowMs = 1000.0; // a response this long after the tone's end still counts
const double checkHoldMs = 1000.0;
const double checkWindowMs = 3000.0; // naming a side takes longer than pressing Space
const double checkPauseMs = 1500.0;
// Levels count down from 0 dB, the loudest level offered. Searches stay between the floor and 0,
// and both the channel check and familiarisation start at -30 dB.
const int topDb = 0, floorDb = -100, startDb = -30;
const int presentationLimit = 30; // 5 ascents take about 15; twice that means no agreement
// A result is reliable only when at most this many presses at its frequency fell outside any
// response window.
const int falseLimit = 3;

// Our own generator and mapping: <random>'s distributions differ between standard libraries,
// and the Windows build must present the same sequence for the same seed.
uint32_t nextRandom(uint32_t& state) {
    // Xorshift keeps a nonzero state nonzero, so the sequence never stalls once mixSeed has ruled
    // out 0.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

double uniform(uint32_t& state, double low, double high) {
    // Dividing by 2^32 maps the 32-bit value to [0, 1), so the result lies in [low, high). For
    // example, a value of 2^31 with 1500 and 3500 gives 2500 ms.
    return low + (high - low) * (nextRandom(state) / 4294967296.0);
}

// Small seeds would give xorshift small first values; mix them first (and never 0, its fixpoint).
uint32_t mixSeed(uint32_t x) {
    x += 0x9E3779B9u;
    x = (x ^ (x >> 16)) * 0x85EBCA6Bu;
    x = (x ^ (x >> 13)) * 0xC2B2AE35u;
    x ^= x >> 16;
    return x ? x : 1;
}

bool isOneK(double frequency) {
    // The half-hertz tolerance lets configured frequencies such as 1000.0 or 999.9 count as 1 kHz.
    return std::fabs(frequency - 1000.0) < 0.5;
}

int earChannel(int ear) {
    // Ear 0 plays on channel 1 and ear 1 on channel -1. Channel 0 belongs to neither ear.
    return ear == 0 ? 1 : -1;
}

void giveCue(HearingTest& test, double frequency, int channel, int levelDb, double holdMs) {
    // The id is carried past the reset and raised, so each new cue differs from the previous one
    // even when frequency and level repeat.
    unsigned id = test.cue.id + 1;
    test.cue = ToneCue{};
    test.cue.id = id;
    test.cue.frequency = frequency;
    test.cue.channel = channel;
    test.cue.levelDb = levelDb;
    test.cue.rampMs = rampMs;
    test.cue.holdMs = holdMs;
}

void silence(HearingTest& test) {
    // Only the id, the silent flag and the hold change; frequency and level keep their last
    // values.
    test.cue.id++;
    test.cue.silent = true;
    test.cue.holdMs = 0.0;
}

void openTone(HearingTest& test, double nowMs, double frequency, int channel, int levelDb,
              double holdMs, double windowAfterMs) {
    giveCue(test, frequency, channel, levelDb, holdMs);
    test.lastPresentedDb = levelDb;
    test.toneStartMs = nowMs;
    // The end time is the start plus both ramps plus the hold; for example, a 1500 ms hold ends
    // 1560 ms after the start.
    test.toneEndMs = nowMs + 2 * rampMs + holdMs;
    test.windowEndMs = test.toneEndMs + windowAfterMs;
    test.awaiting = true;
    test.responded = false;
    test.reactionMs = -1.0;
    // The next deadline is the window's end, so advanceHearingTest closes the presentation once
    // late responses can no longer count.
    test.nextMs = test.windowEndMs;
}

void scheduleNext(HearingTest& test) {
    // The gap is measured from the tone's end. Its minimum (1500) exceeds the window (1000) at
    // every speed, so the next tone always opens after the current window has closed.
    test.nextMs = test.toneEndMs + uniform(test.random, gapMinMs, gapMaxMs) / test.settings.speed;
}

void startChannelCheck(HearingTest& test, double nowMs) {
    test.phase = HearingPhase::ChannelCheck;
    test.channelCheck = ChannelCheck::NotDone;
    // One random bit picks the first side, and the second tone takes the opposite one, so each
    // side is asked exactly once.
    int first = nextRandom(test.random) & 1 ? 1 : -1;
    test.channelAsked[0] = first;
    test.channelAsked[1] = -first;
    test.channelAnswers[0] = test.channelAnswers[1] = 0;
    test.checkTone = 0;
    test.awaiting = false;
    test.currentChannel = 0;
    test.currentFrequency = 1000.0;
    test.nextMs = nowMs + checkPauseMs / test.settings.speed;
}

void closeCheckTone(HearingTest& test, double nowMs) {
    test.awaiting = false;
    if (++test.checkTone < 2) {
        // An answer given while the tone is still playing waits for the tone to finish before the
        // pause begins.
        test.nextMs = std::max(nowMs, test.toneEndMs) + checkPauseMs / test.settings.speed;
        return;
    }
    bool wrong = false, missing = false;
    for (int i = 0; i < 2; i++) {
        if (test.channelAnswers[i] == 0)
            missing = true;
        else if (test.channelAnswers[i] != test.channelAsked[i])
            wrong = true;
    }
    // A wrong side says more about the headphones than a missing answer does.
    test.channelCheck = wrong     ? ChannelCheck::Wrong
                        : missing ? ChannelCheck::Missing
                                  : ChannelCheck::Correct;
    test.phase = HearingPhase::ChannelVerdict;
    // The verdict has no deadline; it waits for respondHearingTest or answerChannel.
    test.nextMs = -1.0;
}

void startFamiliarisation(HearingTest& test, double nowMs) {
    test.phase = HearingPhase::Familiarisation;
    test.ear = 0;
    test.currentChannel = earChannel(0);
    test.currentFrequency = 1000.0;
    // The start level is never more than 10 dB above the last tone presented, which is normally a
    // -30 dB check tone.
    test.levelDb = std::min(startDb, test.lastPresentedDb + 10);
    test.familiarAscending = false;
    test.awaiting = false;
    test.nextMs = nowMs + uniform(test.random, gapMinMs, gapMaxMs) / test.settings.speed;
}

// The first level at a new frequency: 10 dB above this ear's latest threshold (or -30 dB),
// never more than 10 dB above the tone just heard or missed.
void beginFrequency(HearingTest& test) {
    test.phase = HearingPhase::Threshold;
    int channel = earChannel(test.ear);
    int base = startDb;
    // Searching from the newest result finds this ear's latest threshold. Not-found results are
    // skipped, so they never raise the start level.
    for (auto it = test.results.rbegin(); it != test.results.rend(); ++it)
        if (it->channel == channel && it->found) {
            base = it->thresholdDb + 10;
            break;
        }
    // Example: latest threshold -40 gives a base of -30, and a last tone of -45 limits this to
    // -35, which lies within [-100, 0].
    test.levelDb = std::clamp(std::min(base, test.lastPresentedDb + 10), floorDb, topDb);
    test.ascending = false;
    test.ascentsHeard.clear();
    test.presentationsHere = 0;
    test.falseHere = 0;
    test.currentChannel = channel;
    test.currentFrequency = test.order[test.index];
    // The step is a 1-based position across both ears; for example, ear 1 at index 2 of 8
    // frequencies is step 11.
    test.step = test.ear * (int)test.order.size() + test.index + 1;
}

void conclude(HearingTest& test, bool found, int thresholdDb, const std::string& reason) {
    ThresholdResult result;
    result.channel = earChannel(test.ear);
    result.frequency = test.order[test.index];
    // The retest is the extra 1 kHz entry that startHearingTest appends as the last item of the
    // order.
    result.retest = test.hasRetest && test.index + 1 == (int)test.order.size();
    result.found = found;
    // A search that found nothing stores 0, so readers must check found before using the level.
    result.thresholdDb = found ? thresholdDb : 0;
    result.reason = reason;
    result.presentations = test.presentationsHere;
    result.falseResponses = test.falseHere;
    result.reliable = test.falseHere <= falseLimit;
    if (result.retest)
        for (const ThresholdResult& first : test.results)
            if (first.channel == result.channel && !first.retest && isOneK(first.frequency)) {
                result.retestDeviates = retestDisagrees(first, result);
                break;
            }
    test.results.push_back(result);
    // Index and ear move forward together: after the last frequency the index wraps to 0 for the
    // next ear, and after the second ear the test is done.
    if (++test.index == (int)test.order.size()) {
        test.index = 0;
        if (++test.ear == 2) {
            test.phase = HearingPhase::Done;
            test.incomplete = false;
            test.nextMs = -1.0;
            silence(test);
            return;
        }
    }
    beginFrequency(test);
}

void closeFamiliarisation(HearingTest& test, bool heard, int levelDb) {
    // Familiarisation drops 20 dB after each response and rises 10 dB after each miss. The first
    // response on a rise, or at the floor, ends it. Example: -30 heard, -50 heard, -70 missed, -60
    // heard, then the search begins.
    if (heard && (test.familiarAscending || levelDb == floorDb)) {
        beginFrequency(test);
        // At 1 kHz the search goes on from the response just given: 10 dB lower.
        if (isOneK(test.currentFrequency)) {
            test.levelDb = std::max(levelDb - 10, floorDb);
            // Heard at the floor, the next response at the floor counts as an ascent, because
            // there is nothing lower to climb from.
            test.ascending = levelDb == floorDb;
        }
    } else if (heard) {
        test.levelDb = std::max(levelDb - 20, floorDb);
    } else if (levelDb >= topDb) {
        beginFrequency(test); // not heard at all: the search will say so
    } else {
        test.familiarAscending = true;
        // A miss rises 10 dB but never beyond 0 dB.
        test.levelDb = std::min(levelDb + 10, topDb);
    }
}

void closeThreshold(HearingTest& test, bool heard, int levelDb) {
    test.presentationsHere++;
    if (heard) {
        if (test.ascending) {
            // Only responses on a rising series are kept; these are the levels
            // thresholdFromAscents compares.
            test.ascentsHeard.push_back(levelDb);
            int thresholdDb = 0;
            AscentVerdict verdict = thresholdFromAscents(test.ascentsHeard, thresholdDb);
            if (verdict == AscentVerdict::Found) return conclude(test, true, thresholdDb, "");
            if (verdict == AscentVerdict::NoAgreement)
                return conclude(test, false, 0, "Keine übereinstimmenden Antworten in 5 Anstiegen");
        }
        // At the floor there is nothing lower to ascend from: a repeat there counts as one.
        test.ascending = levelDb == floorDb;
        test.levelDb = std::max(levelDb - 10, floorDb);
    } else {
        if (levelDb >= topDb)
            return conclude(test, false, 0, "Bei 0 dB, dem lautesten Pegel, nicht gehört");
        test.ascending = true;
        // After a miss the level rises 5 dB. The check against 0 dB above ends the search before
        // it could rise past the loudest level.
        test.levelDb = levelDb + 5;
    }
    // This check runs only when no verdict returned early. conclude resets the count through
    // beginFrequency.
    if (test.presentationsHere >= presentationLimit)
        conclude(test, false, 0, "Keine Übereinstimmung nach 30 Tönen");
}

void recordPresentation(HearingTest& test) {
    const ToneCue& cue = test.cue;
    // The record takes frequency, channel and level from the cue, so it describes the tone
    // actually played.
    test.protocol.push_back(PresentationRecord{test.toneStartMs, cue.frequency, cue.channel,
                                               cue.levelDb, test.responded, test.reactionMs});
}

void closePresentation(HearingTest& test) {
    test.awaiting = false;
    const ToneCue& cue = test.cue;
    recordPresentation(test);
    if (test.phase == HearingPhase::Familiarisation)
        closeFamiliarisation(test, test.responded, cue.levelDb);
    else
        closeThreshold(test, test.responded, cue.levelDb);
    // A Done phase needs no next presentation; its deadline stays at -1.
    if (test.phase != HearingPhase::Done) scheduleNext(test);
}

} // namespace

std::vector<double> defaultTestFrequencies() {
    // The order starts at 1 kHz, rises to 8 kHz and then descends to 125 Hz.
    return {1000.0, 2000.0, 4000.0, 8000.0, 500.0, 250.0, 125.0};
}

AscentVerdict thresholdFromAscents(const std::vector<int>& heardDb, int& thresholdDb) {
    size_t n = heardDb.size();
    // Two or three ascents need two matching levels; five or more need three. Four ascents never
    // decide.
    if (n < 2 || n == 4) return AscentVerdict::Continue;
    size_t needed = n <= 3 ? 2 : 3;
    bool found = false;
    for (int level : heardDb) {
        if ((size_t)std::count(heardDb.begin(), heardDb.end(), level) < needed) continue;
        // Among levels heard often enough, the lowest wins. Example: {-40, -45, -40} with 2 needed
        // gives -40.
        if (!found || level < thresholdDb) thresholdDb = level;
        found = true;
    }
    if (found) return AscentVerdict::Found;
    return n >= 5 ? AscentVerdict::NoAgreement : AscentVerdict::Continue;
}

bool retestDisagrees(const ThresholdResult& first, const ThresholdResult& retest) {
    // Nothing found where the first search found a threshold, or the other way round,
    // disagrees as much as a threshold 10 dB off.
    if (first.found != retest.found) return true;
    // A difference of 5 dB still agrees; 10 dB disagrees.
    return first.found && std::abs(first.thresholdDb - retest.thresholdDb) > 5;
}

void startHearingTest(HearingTest& test, const HearingSettings& settings, double nowMs) {
    // All earlier state is discarded, including results, protocol and false-response counts.
    test = HearingTest{};
    test.settings = settings;
    if (test.settings.frequencies.empty()) test.settings.frequencies = defaultTestFrequencies();
    double& speed = test.settings.speed;
    // A non-finite speed becomes 1; otherwise it is held within 0.1 to 100, and every timing is
    // divided by it.
    speed = std::isfinite(speed) ? std::clamp(speed, 0.1, 100.0) : 1.0;
    test.random = mixSeed(settings.seed);
    test.order = test.settings.frequencies;
    // The 1 kHz retest is added only when 1 kHz is among the frequencies.
    test.hasRetest = std::any_of(test.order.begin(), test.order.end(), isOneK);
    if (test.hasRetest) test.order.push_back(1000.0);
    // Each ear runs through the whole order, retest included.
    test.steps = 2 * (int)test.order.size();
    test.currentChannel = 0;
    test.currentFrequency = 1000.0;
    test.lastPresentedDb = startDb;
    // This first cue is at -30 dB on channel 0 with a hold of -1, and it has no deadline. A press
    // in the LoudnessCheck phase silences it and starts the channel check.
    giveCue(test, 1000.0, 0, startDb, -1.0);
    test.toneStartMs = nowMs;
    test.nextMs = -1.0;
}

void advanceHearingTest(HearingTest& test, double nowMs) {
    // The loop handles every deadline already passed in one call, for example after a stall.
    // Opening a tone sets a future deadline, which ends the loop.
    for (;;) {
        HearingPhase phase = test.phase;
        bool timed = phase == HearingPhase::ChannelCheck ||
                     phase == HearingPhase::Familiarisation || phase == HearingPhase::Threshold;
        if (!timed || nowMs < test.nextMs) return;
        if (phase == HearingPhase::ChannelCheck) {
            if (test.awaiting)
                closeCheckTone(test, test.windowEndMs);
            else
                openTone(test, nowMs, 1000.0, test.channelAsked[test.checkTone], startDb,
                         checkHoldMs / test.settings.speed, checkWindowMs / test.settings.speed);
        } else if (test.awaiting) {
            closePresentation(test);
        } else {
            // The hold is drawn from the seeded generator, so the same seed and responses give the
            // same sequence.
            double holdMs = uniform(test.random, holdMinMs, holdMaxMs) / test.settings.speed;
            openTone(test, nowMs, test.currentFrequency, test.currentChannel, test.levelDb, holdMs,
                     windowMs / test.settings.speed);
        }
    }
}

void respondHearingTest(HearingTest& test, double nowMs) {
    switch (test.phase) {
    case HearingPhase::LoudnessCheck:
        silence(test);
        startChannelCheck(test, nowMs);
        return;
    case HearingPhase::ChannelVerdict:
        startFamiliarisation(test, nowMs);
        return;
    case HearingPhase::Familiarisation:
    case HearingPhase::Threshold:
        // A response counts from the tone's start to the end of its window, which runs 1000 ms
        // (scaled by speed) past the tone's end.
        if (test.awaiting && nowMs >= test.toneStartMs && nowMs <= test.windowEndMs) {
            // A second press for the same tone is no guess; only the first one times it.
            if (!test.responded) {
                test.responded = true;
                test.reactionMs = nowMs - test.toneStartMs;
            }
            return;
        }
        // A press outside any window counts against the ear. During the threshold search it also
        // counts against the current frequency, which decides reliable.
        test.falseResponses[test.ear]++;
        if (test.phase == HearingPhase::Threshold) test.falseHere++;
        return;
    case HearingPhase::ChannelCheck:
    case HearingPhase::Done:
        return;
    }
}

void answerChannel(HearingTest& test, int side, double nowMs) {
    if (side == 0) return;
    // Only the sign of the side matters.
    side = side < 0 ? -1 : 1;
    if (test.phase == HearingPhase::ChannelVerdict) {
        // Any side named during the verdict repeats the channel check.
        startChannelCheck(test, nowMs);
    } else if (test.phase == HearingPhase::ChannelCheck && test.awaiting &&
               nowMs >= test.toneStartMs && nowMs <= test.windowEndMs) {
        // The answer is stored for the tone being asked, and closing it right away moves on
        // without waiting for the window's end.
        test.channelAnswers[test.checkTone] = side;
        closeCheckTone(test, nowMs);
    }
}

void endHearingTest(HearingTest& test, double nowMs) {
    (void)nowMs;
    if (test.phase == HearingPhase::Done) return;
    // The tone under way was presented; the protocol keeps it, though no search uses it.
    bool presenting =
        test.phase == HearingPhase::Familiarisation || test.phase == HearingPhase::Threshold;
    if (presenting && test.awaiting) recordPresentation(test);
    test.phase = HearingPhase::Done;
    // The incomplete flag tells readers of the results that the test ended before both ears were
    // finished.
    test.incomplete = true;
    test.awaiting = false;
    test.nextMs = -1.0;
    silence(test);
}

double hearingDeadline(const HearingTest& test) {
    switch (test.phase) {
    case HearingPhase::ChannelCheck:
    case HearingPhase::Familiarisation:
    case HearingPhase::Threshold:
        // Only the timed phases have a deadline; every other phase waits for input and returns -1.
        return test.nextMs;
    default:
        return -1.0;
    }
}
