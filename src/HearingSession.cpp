// The hearing test's flow inside the instrument: keys and presses, tones, protocol, saving.
#include "HearingSession.h"

#include "DeploymentRuntime.h"
#include "HearingFace.h"
#include "HearingStore.h"
#include "Kavoni.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

// Any other value, 0 for both ears included, gives "beide".
const char* earName(int channel) {
    return channel == 1 ? "rechts" : channel == -1 ? "links" : "beide";
}

// %g drops trailing zeros: 1000 gives "1000" and 1000.5 gives "1000.5".
std::string hz(double frequency) {
    char buffer[32];
    snprintf(buffer, sizeof buffer, "%g", frequency);
    return buffer;
}

// The tone a cue asks for, taken up by the audio engine at its next block.
void handOn(const ToneCue& cue, KavoniAudio& audio) {
    // A silent cue leaves the frequency as it is, so a stop does not change the pitch of the tone
    // that is falling.
    if (!cue.silent) audio.frequency = cue.frequency;
    // Level to amplitude relative to the 0.25 peak: 0 dB gives 0.25, -20 dB gives 0.025, and -30
    // dB gives about 0.0079.
    audio.burstAmplitude = cue.silent ? 0.0 : 0.25 * std::pow(10.0, cue.levelDb / 20.0);
    audio.burstChannel = cue.channel;
    audio.burstRampMs = cue.rampMs;
    audio.burstHoldMs = cue.holdMs;
    // The counter is raised only after every burst field has been set.
    ++audio.burst;
}

// Only amplitude and hold are cleared; frequency, channel and ramp keep the values of the last
// cue.
void silence(KavoniAudio& audio) {
    audio.burstAmplitude = 0.0;
    audio.burstHoldMs = 0.0;
    ++audio.burst;
}

void logResult(const ThresholdResult& r) {
    const char* what = r.retest ? "Wiederholung" : "Schwelle";
    if (!r.found) {
        SDL_Log("Hörtest: %s %s %s Hz nicht gefunden: %s", what, earName(r.channel),
                hz(r.frequency).c_str(), r.reason.c_str());
        return;
    }
    SDL_Log("Hörtest: %s %s %s Hz %d dB%s%s", what, earName(r.channel), hz(r.frequency).c_str(),
            r.thresholdDb, r.reliable ? "" : " unzuverlässig",
            r.retestDeviates ? " abweichend" : "");
}

const char* channelVerdict(ChannelCheck check) {
    switch (check) {
    case ChannelCheck::Correct:
        return "richtig";
    case ChannelCheck::Wrong:
        return "vertauscht";
    case ChannelCheck::Missing:
        return "ohne Antwort";
    default:
        return "nicht gemacht";
    }
}

// Hands a new cue to the audio engine and logs what the procedure has added since last time.
void follow(HearingSession& s, KavoniAudio& audio) {
    HearingTest& t = s.test;
    // Each cue id is handed on once; calls that find the same id leave the audio untouched.
    if (t.cue.id != s.cueSeen) {
        s.cueSeen = t.cue.id;
        handOn(t.cue, audio);
        if (!t.cue.silent)
            SDL_Log("Hörtest: Ton %s %s Hz %d dB", earName(t.cue.channel),
                    hz(t.cue.frequency).c_str(), t.cue.levelDb);
    }
    // protocolLogged, falseLogged and resultsLogged count entries already logged, so each call
    // logs only what was added since. beginHearing resets them to 0.
    for (; s.protocolLogged < t.protocol.size(); ++s.protocolLogged) {
        const PresentationRecord& p = t.protocol[s.protocolLogged];
        if (p.heard)
            SDL_Log("Hörtest: %s %s Hz %d dB gehört %.0f ms", earName(p.channel),
                    hz(p.frequency).c_str(), p.levelDb, p.reactionMs);
        else
            SDL_Log("Hörtest: %s %s Hz %d dB nicht gehört", earName(p.channel),
                    hz(p.frequency).c_str(), p.levelDb);
    }
    // The false response count carries no frequency, so each one is logged with the frequency
    // current at the time of this call.
    for (int ear = 0; ear < 2; ++ear)
        for (; s.falseLogged[ear] < t.falseResponses[ear]; ++s.falseLogged[ear])
            SDL_Log("Hörtest: Fehlreaktion %s %s Hz", earName(ear == 0 ? 1 : -1),
                    hz(t.currentFrequency).c_str());
    // The verdict is logged once, on the call that first sees ChannelVerdict, because phaseSeen is
    // updated on every call.
    if (t.phase == HearingPhase::ChannelVerdict && s.phaseSeen != HearingPhase::ChannelVerdict)
        SDL_Log("Hörtest: Kanalprüfung %s", channelVerdict(t.channelCheck));
    s.phaseSeen = t.phase;
    for (; s.resultsLogged < t.results.size(); ++s.resultsLogged)
        logResult(t.results[s.resultsLogged]);
}

// The frequency, volume and channel were taken in beginHearing. playing is cleared, so the
// instrument comes back silent.
void restoreInstrument(const HearingSession& s, KavoniAudio& audio) {
    audio.frequency = s.frequency;
    audio.volume = s.volume;
    audio.channel = s.channel;
    audio.playing = false;
}

// A test ended during the loudness check has none of these, and nothing is saved for it.
bool measuredAnything(const HearingTest& t) {
    return !t.protocol.empty() || !t.results.empty() || t.channelCheck != ChannelCheck::NotDone;
}

// The CSV, then the card; the earlier result is looked up first, so the card shows it too.
void save(HearingSession& s) {
    std::time_t now = std::time(nullptr);
    // A clock the C library cannot break down gives the epoch's date rather than no file.
    const std::tm* known = std::localtime(&now);
    std::tm local = known ? *known : std::tm();
    if (!known) local.tm_year = 70, local.tm_mday = 1;
    // s.time is set before the checks below, so it holds the time even when nothing is written.
    s.time = hearingTimeText(local);
    s.saved = false;
    s.saveProblem = false;
    s.hasEarlier = false;
    // This early return leaves saveProblem false, so conclude treats an early end with nothing
    // measured like a successful save and returns straight to the instrument.
    if (!measuredAnything(s.test)) {
        SDL_Log("Hörtest: nichts gemessen, nichts gespeichert");
        return;
    }
    std::string directory = hearingResultsDirectory(s.directory);
    if (directory.empty()) {
        SDL_Log("Hörtest: nicht gespeichert: %s", SDL_GetError());
        s.saveProblem = true;
        return;
    }
    // The earlier result is looked up before the new CSV exists and skips s.time, so the new file
    // can never be picked as its own predecessor.
    s.hasEarlier = findEarlierResult(directory, s.device, s.time, s.earlier);
    std::string base = freshResultPath(directory, hearingFileStem(local));
    if (!writeWholeFile(base + ".csv", hearingCsv(s.test, s.time, s.device))) {
        SDL_Log("Hörtest: nicht gespeichert: %s", SDL_GetError());
        s.saveProblem = true;
        return;
    }
    // The card's writer logs its own failures; the CSV holds the values all the same.
    std::string card = base + ".png";
    // The card is written under partialPath and then committed; on failure the partial file is
    // removed. saved still becomes true because the CSV was written.
    if (!writeHearingCard(partialPath(card), s.test, local, s.device,
                          s.hasEarlier ? &s.earlier : NULL) ||
        !commitFile(card)) {
        removeFile(partialPath(card));
        SDL_Log("Hörtest: gespeichert in %s.csv, Karte nicht gespeichert: %s", base.c_str(),
                SDL_GetError());
        s.saved = true;
        return;
    }
    SDL_Log("Hörtest: gespeichert in %s.csv und %s.png", base.c_str(), base.c_str());
    s.saved = true;
}

// It is safe to call with no texture, and the pointer is cleared, so a second call does nothing.
void dropAudiogram(HearingSession& s) {
    if (s.audiogram) SDL_DestroyTexture(s.audiogram);
    s.audiogram = NULL;
}

// The test has ended, by itself or early: the results are saved and shown, or, ended early and
// saved, the instrument returns at once.
void conclude(HearingSession& s, KavoniAudio& audio, bool early) {
    // The tone is stopped before saving, whatever the save's outcome.
    silence(audio);
    SDL_Log("Hörtest: %s", early ? "abgebrochen" : "beendet");
    save(s);
    // A save problem keeps even an early end on the results view, so the alert can show.
    if (early && !s.saveProblem) {
        s.view = HearingView::Off;
        restoreInstrument(s, audio);
        return;
    }
    s.view = HearingView::Results;
    dropAudiogram(s);
    s.audiogram = makeAudiogramFace(s.test.results, s.hasEarlier ? &s.earlier : NULL);
}

// Modifier keys alone do not dismiss the results view, so holding one down on its own does not
// leave it.
bool modifierOnly(SDL_Keycode key) {
    return key == SDLK_LSHIFT || key == SDLK_RSHIFT || key == SDLK_LCTRL || key == SDLK_RCTRL ||
           key == SDLK_LALT || key == SDLK_RALT || key == SDLK_LGUI || key == SDLK_RGUI ||
           key == SDLK_MODE || key == SDLK_CAPSLOCK || key == SDLK_NUMLOCKCLEAR;
}

// L and R reach answerChannel only in these two phases; at other times they are ignored.
bool channelPhase(HearingPhase phase) {
    return phase == HearingPhase::ChannelCheck || phase == HearingPhase::ChannelVerdict;
}

} // namespace

// The speed option is used only when the options ask for the hearing test. The seed mixes wall
// time with the performance counter, so runs differ.
HearingStart hearingStart(const DeploymentOptions& options, const std::string& device) {
    HearingStart start;
    start.settings.frequencies =
        options.frequencies.empty() ? defaultTestFrequencies() : options.frequencies;
    start.settings.speed = options.hearingTest ? options.speed : 1.0;
    start.settings.seed = (uint32_t)std::time(nullptr) ^ (uint32_t)SDL_GetPerformanceCounter();
    start.resultsDirectory = options.resultsDirectory;
    start.device = device;
    return start;
}

std::string hearingDeviceName() {
    char* name = NULL;
    SDL_AudioSpec spec;
    // On success SDL allocates the name, which is freed here after copying. Otherwise the driver
    // name is used, and "unbekannt" when that is null too.
    if (SDL_GetDefaultAudioInfo(&name, &spec, 0) == 0 && name) {
        std::string result = name;
        SDL_free(name);
        return result;
    }
    const char* driver = SDL_GetCurrentAudioDriver();
    return driver ? driver : "unbekannt";
}

void beginHearing(HearingSession& session, KavoniAudio& audio, const HearingStart& start,
                  double nowMs) {
    // A session that was showing results keeps the settings it took at the first test.
    if (session.view == HearingView::Off) {
        session.frequency = audio.frequency;
        session.volume = audio.volume;
        session.channel = audio.channel;
    }
    session.view = HearingView::Running;
    session.directory = start.resultsDirectory;
    session.device = start.device;
    // A fresh test and zeroed counters, so follow logs this test from its start.
    session.test = HearingTest();
    session.cueSeen = 0;
    session.protocolLogged = 0;
    session.resultsLogged = 0;
    session.falseLogged[0] = session.falseLogged[1] = 0;
    session.phaseSeen = HearingPhase::LoudnessCheck;
    session.hasEarlier = false;
    session.saved = false;
    session.saveProblem = false;
    dropAudiogram(session);
    // The instrument's own tone stops before the procedure's first cue.
    audio.playing = false;
    startHearingTest(session.test, start.settings, nowMs);
    std::string list;
    for (double f : session.test.settings.frequencies)
        list += (list.empty() ? "" : ",") + hz(f);
    SDL_Log("Hörtest: begonnen, Frequenzen %s, Ergebnisse nach %s, Gerät %s",
            list.empty() ? "Standard" : list.c_str(),
            start.resultsDirectory.empty() ? "Standardordner" : start.resultsDirectory.c_str(),
            start.device.c_str());
    // Hands on the first cue, the loudness check tone, at once.
    follow(session, audio);
}

void advanceHearing(HearingSession& session, KavoniAudio& audio, double nowMs) {
    // Only a running test advances. Once conclude switches the view away from Running, later calls
    // do nothing.
    if (session.view != HearingView::Running) return;
    advanceHearingTest(session.test, nowMs);
    follow(session, audio);
    if (session.test.phase == HearingPhase::Done) conclude(session, audio, false);
}

void leaveHearing(HearingSession& session, KavoniAudio& audio, double nowMs) {
    if (session.view == HearingView::Running) {
        // follow runs before conclude, so the last presentations and results are logged before
        // saving.
        endHearingTest(session.test, nowMs);
        follow(session, audio);
        conclude(session, audio, true);
        return;
    }
    if (session.view == HearingView::Results) {
        session.view = HearingView::Off;
        dropAudiogram(session);
        restoreInstrument(session, audio);
    }
}

void releaseHearingFace(HearingSession& session) {
    dropAudiogram(session);
}

bool hearingKey(HearingSession& session, KavoniAudio& audio, SDL_Keycode key, double nowMs,
                const HearingStart& next) {
    if (session.view == HearingView::Off) {
        // While off, only T is taken; false hands every other key back to the instrument.
        if (key != SDLK_t) return false;
        beginHearing(session, audio, next, nowMs);
        return true;
    }
    if (session.view == HearingView::Results) {
        // T starts a new test that keeps the instrument settings taken by the first one, because
        // the view is not Off; any key other than a modifier leaves.
        if (key == SDLK_t)
            beginHearing(session, audio, next, nowMs);
        else if (!modifierOnly(key))
            leaveHearing(session, audio, nowMs);
        return true;
    }
    HearingTest& t = session.test;
    // During a test, T and Escape both end it early.
    if (key == SDLK_t || key == SDLK_ESCAPE) {
        leaveHearing(session, audio, nowMs);
        return true;
    }
    if (key == SDLK_SPACE)
        respondHearingTest(t, nowMs);
    else if ((key == SDLK_l || key == SDLK_r) && channelPhase(t.phase))
        answerChannel(t, key == SDLK_l ? -1 : 1, nowMs);
    // Advancing right after the input means a new cue or Done is acted on now, not at the next
    // deadline.
    advanceHearing(session, audio, nowMs);
    return true;
}

bool hearingPress(HearingSession& session, KavoniAudio& audio, float x, float y, double nowMs) {
    if (session.view == HearingView::Off) return false;
    if (session.view == HearingView::Results) {
        leaveHearing(session, audio, nowMs);
        return true;
    }
    HearingTest& t = session.test;
    // The play button is checked first, then the two lamps; presses on the lamps count only in the
    // channel phases.
    if (near(x, y, 472, 721, 67))
        respondHearingTest(t, nowMs);
    else if (near(x, y, 359, 595, 25) && channelPhase(t.phase))
        answerChannel(t, -1, nowMs);
    else if (near(x, y, 585, 595, 25) && channelPhase(t.phase))
        answerChannel(t, 1, nowMs);
    advanceHearing(session, audio, nowMs);
    return true;
}

// -1 means no timed wake-up is needed.
double hearingWakeMs(const HearingSession& session) {
    return session.view == HearingView::Running ? hearingDeadline(session.test) : -1.0;
}

bool hearingFace(const HearingSession& session, HearingFaceValues& face) {
    if (session.view == HearingView::Off) return false;
    const HearingTest& t = session.test;
    face = HearingFaceValues();
    face.frequency = t.currentFrequency;
    face.lamp = t.currentChannel;
    // The level moves when a presentation has been answered or missed, never at its start:
    // a knob that turned with the tone's onset would give the tone away.
    int levelDb = t.protocol.empty() ? -30 : t.protocol.back().levelDb;
    // -100..0 dB maps to 0..1 on the knob, so -30 dB gives 0.7.
    face.knob = (levelDb + 100) / 100.0;
    face.level = levelText(levelDb);
    HearingStatus status = hearingStatus(t, session.saveProblem);
    face.hint = status.hint;
    face.status = status.line;
    // The alert shows after a failed save, or in the verdict of a wrong or unanswered channel
    // check.
    face.alert = session.saveProblem || (t.phase == HearingPhase::ChannelVerdict &&
                                         t.channelCheck != ChannelCheck::Correct);
    // The results view shows the audiogram and sets the lamp to 2 in place of the ear under test.
    if (session.view == HearingView::Results) {
        face.audiogram = session.audiogram;
        face.lamp = 2;
    }
    return true;
}

// Compares every field; the audiogram is compared by pointer, not by its contents.
bool sameHearingFace(const HearingFaceValues& a, const HearingFaceValues& b) {
    return a.frequency == b.frequency && a.knob == b.knob && a.lamp == b.lamp &&
           a.level == b.level && a.hint == b.hint && a.status == b.status && a.alert == b.alert &&
           a.audiogram == b.audiogram;
}
