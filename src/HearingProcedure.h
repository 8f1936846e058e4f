// The guided hearing test as a state machine: fed with the time and the person's answers, it
// says which tone to present and when, and collects each ear's thresholds. No SDL, no drawing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the tone engine is to play. A new `id` starts a presentation: a raised-cosine rise over
// `rampMs`, `holdMs` steady (negative: until the next cue), the same fall. `id` 0: nothing yet.
struct ToneCue {
    unsigned id = 0;
    double frequency = 1000.0;
    int channel = 0;   // -1 left, 0 both, 1 right
    int levelDb = -30; // relative to the instrument's full level (peak 0.25), 0 .. -100
    double rampMs = 30.0;
    double holdMs = 0.0;
    bool silent = false; // the cue is a stop: a held tone falls and nothing sounds
};

enum class HearingPhase {
    LoudnessCheck,   // 1 kHz in both ears at -30 dB until Space
    ChannelCheck,    // a tone in one ear, then the other; L or R names the side
    ChannelVerdict,  // the check's outcome; Space goes on, L or R repeats the check. A correct
                     // check waits for Space as well: the person reads the outcome and the
                     // instruction for the search, and starts the long part when ready.
    Familiarisation, // 1 kHz on the first ear, to show the person what to listen for
    Threshold,       // the threshold search, frequency after frequency, right ear first
    Done             // finished or ended early; results are final
};

enum class ChannelCheck { NotDone, Correct, Wrong, Missing };

// One tone presented during familiarisation or the threshold search, for the protocol.
struct PresentationRecord {
    double startMs;
    double frequency;
    int channel; // 1 right, -1 left
    int levelDb;
    bool heard;
    double reactionMs; // from the tone's start; negative when not heard
};

// One ear at one frequency (or the 1 kHz retest).
struct ThresholdResult {
    int channel; // 1 right, -1 left
    double frequency;
    bool retest = false;
    bool found = false;
    int thresholdDb = 0; // meaningful when found
    std::string reason;  // why not found, German, empty when found
    int presentations = 0;
    int falseResponses = 0;
    bool reliable = true;        // false above 3 false responses at this frequency
    bool retestDeviates = false; // retest more than 5 dB from the first 1 kHz value
};

struct HearingSettings {
    // Test order per ear; default 1000, 2000, 4000, 8000, 500, 250, 125 (retest at 1 kHz
    // appended when 1000 is in the list).
    std::vector<double> frequencies;
    double speed = 1.0; // scales tone and gap durations and the response window, not the ramps
    uint32_t seed = 1;  // random durations, gaps and the channel check's first side
};

struct HearingTest {
    HearingSettings settings;
    HearingPhase phase = HearingPhase::LoudnessCheck;
    ToneCue cue; // what should sound now
    ChannelCheck channelCheck = ChannelCheck::NotDone;
    int channelAnswers[2] = {0, 0}; // sides answered for the check's two tones (0 none)
    int channelAsked[2] = {0, 0};   // sides played
    bool incomplete = false;        // ended before every frequency was measured
    int falseResponses[2] = {0, 0}; // per ear: [0] right, [1] left
    std::vector<ThresholdResult> results;
    std::vector<PresentationRecord> protocol;
    // Position for the status line: the ear, frequency and step under test. The checks keep
    // currentChannel 0 (a lamp naming the side would give the channel check's answer away);
    // step is 0 until the threshold search begins.
    int currentChannel = 1;
    double currentFrequency = 1000.0;
    int step = 0;  // 1-based index of the frequency being measured over both ears
    int steps = 0; // frequencies of both ears, retests included
    // Internal state of the search; read by nothing outside the procedure.
    uint32_t random = 1;
    double nextMs = 0.0; // when the procedure must next be advanced
    double toneStartMs = 0.0;
    double toneEndMs = 0.0;
    double windowEndMs = 0.0;
    bool awaiting = false; // a presentation's response window is open
    bool responded = false;
    double reactionMs = -1.0;
    std::vector<double> order; // one ear's frequencies, the retest last when there is one
    bool hasRetest = false;
    int index = 0;     // position in `order`
    int ear = 0;       // 0 right, 1 left
    int levelDb = -30; // the next presentation's level
    int lastPresentedDb = -30;
    bool ascending = false;        // the next presentation follows a miss
    std::vector<int> ascentsHeard; // level heard on each ascent so far
    int presentationsHere = 0;
    int falseHere = 0;
    int checkTone = 0; // which of the channel check's two tones is due
    bool familiarAscending = false;
};

// Sets up a test that begins at `nowMs` with the loudness check.
void startHearingTest(HearingTest& test, const HearingSettings& settings, double nowMs);
// Lets time pass: starts and ends presentations, closes response windows, moves on.
void advanceHearingTest(HearingTest& test, double nowMs);
// Space or a press on the play button: "heard", or the start/continue of a check.
void respondHearingTest(HearingTest& test, double nowMs);
// L (-1) or R (1), or a press on that lamp: the side heard in the channel check, or a repeat
// of the check from its verdict.
void answerChannel(HearingTest& test, int side, double nowMs);
// Ends the test early (Escape, T): what was measured stays, marked incomplete. A frequency
// still under way when the test ends gives no result: half a search says nothing reliable,
// and a "not found" would draw as hearing loss. Its presentations stay in the protocol.
void endHearingTest(HearingTest& test, double nowMs);
// The time at which advanceHearingTest must be called next; negative when only input matters.
double hearingDeadline(const HearingTest& test);
// The standard order of test frequencies.
std::vector<double> defaultTestFrequencies();

// The threshold rule over the levels heard on the ascents so far: the lowest level heard on at
// least 2 of 3 ascents, else after 5 the lowest heard on at least 3.
enum class AscentVerdict { Continue, Found, NoAgreement };
AscentVerdict thresholdFromAscents(const std::vector<int>& heardDb, int& thresholdDb);
// Whether a 1 kHz retest disagrees with the first 1 kHz search of the same ear.
bool retestDisagrees(const ThresholdResult& first, const ThresholdResult& retest);
