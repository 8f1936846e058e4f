// The guided hearing test inside the instrument: started and ended by keys, fed with the clock
// and the person's answers, its tones handed to the audio engine, its protocol logged and its
// results saved. The instrument's own controls rest while it runs.
//
// The protocol in the log, one line an event (levels relative to the full level, ears
// "rechts", "links" or "beide", frequencies as "%g" Hz):
//   Hörtest: begonnen, Frequenzen 1000,4000, Ergebnisse nach DIR, Gerät NAME
//   Hörtest: Ton rechts 1000 Hz -30 dB                 a presentation's tone starts
//   Hörtest: rechts 1000 Hz -35 dB gehört 420 ms       its outcome; the time from the tone's start
//   Hörtest: rechts 1000 Hz -40 dB nicht gehört
//   Hörtest: Fehlreaktion rechts 1000 Hz               a press outside every response window
//   Hörtest: Kanalprüfung richtig|vertauscht|ohne Antwort
//   Hörtest: Schwelle rechts 1000 Hz -35 dB            (" unzuverlässig" after it, when so)
//   Hörtest: Schwelle rechts 8000 Hz nicht gefunden: REASON
//   Hörtest: Wiederholung rechts 1000 Hz -35 dB        the retest ("abweichend" when > 5 dB off)
//   Hörtest: beendet | Hörtest: abgebrochen
//   Hörtest: gespeichert in PATH.csv und PATH.png
//   Hörtest: nicht gespeichert: REASON
//   Hörtest: nichts gemessen, nichts gespeichert
#pragma once

#include "DeploymentRuntime.h"
#include "HearingProcedure.h"
#include "HearingResults.h"
#include "KavoniAudio.h"

#include <SDL.h>

#include <string>

enum class HearingView {
    Off,     // the instrument as ever
    Running, // the test: only Space, T, Escape (and L, R in the channel check) act
    Results  // the audiogram; T starts a new test, anything else returns to the instrument
};

struct HearingSession {
    HearingView view = HearingView::Off;
    HearingTest test;
    std::string directory; // where results go, as the command line or the default gave it
    std::string device;    // the output device's name for the CSV and the earlier result
    // The instrument's settings before the test, given back when it ends.
    double frequency = 1000.0;
    double volume = 0.08;
    int channel = 0;
    // What has been handed on or logged so far.
    unsigned cueSeen = 0;
    size_t protocolLogged = 0;
    size_t resultsLogged = 0;
    int falseLogged[2] = {0, 0};
    HearingPhase phaseSeen = HearingPhase::LoudnessCheck;
    // After the test: the earlier result for the same device, and how saving went.
    bool hasEarlier = false;
    EarlierResult earlier;
    std::string time; // the CSV's time column of this test
    bool saved = false;
    bool saveProblem = false;      // the results could not be written; the values stay on the dial
    SDL_Texture* audiogram = NULL; // the face with the audiogram, while the results are up
};

// Everything the session needs from the command line and the running program.
struct HearingStart {
    HearingSettings settings;
    std::string resultsDirectory; // empty: the user's data directory
    std::string device;
};

// A test's settings from the command line, with a fresh seed, for the given output device.
HearingStart hearingStart(const DeploymentOptions& options, const std::string& device);

// The output device's name as far as SDL can tell, else the audio driver's; "unbekannt" without.
std::string hearingDeviceName();

// Begins a test at `nowMs`: the instrument's settings are kept, its tone silenced.
void beginHearing(HearingSession& session, KavoniAudio& audio, const HearingStart& start,
                  double nowMs);
// Lets time pass: hands a new tone to the audio engine, logs, and on the end saves the results.
// Called with the audio device locked.
void advanceHearing(HearingSession& session, KavoniAudio& audio, double nowMs);
// A key while the session is up; true when the session took it (the instrument must not act).
bool hearingKey(HearingSession& session, KavoniAudio& audio, SDL_Keycode key, double nowMs,
                const HearingStart& next);
// A press on the face while the session is up; true when the session took it.
bool hearingPress(HearingSession& session, KavoniAudio& audio, float x, float y, double nowMs);
// Ends a running test early (saved, marked incomplete) or leaves the results; the instrument's
// settings come back.
void leaveHearing(HearingSession& session, KavoniAudio& audio, double nowMs);
// Destroys the audiogram's face, before the renderer goes.
void releaseHearingFace(HearingSession& session);
// When the frame loop must next wake for the test; negative when only input matters.
double hearingWakeMs(const HearingSession& session);

// What the face shows in place of the instrument's own values while the session is up.
struct HearingFaceValues {
    double frequency = 1000.0;     // needle and readout
    double knob = 0.7;             // the volume knob, -100 .. 0 dB onto 0 .. 1
    int lamp = 0;                  // -1 left, 0 both, 1 right, 2 none
    std::string level;             // in place of the percentage
    std::string hint;              // above the status line's ornament
    std::string status;            // the status line
    bool alert = false;            // the status line warns (channel check failed, not saved)
    SDL_Texture* audiogram = NULL; // the face with the results on the dial, in place of the scale
};
// False when the session is off and the instrument shows itself.
bool hearingFace(const HearingSession& session, HearingFaceValues& face);
bool sameHearingFace(const HearingFaceValues& a, const HearingFaceValues& b);
