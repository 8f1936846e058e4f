// The hearing test's face: the audiogram on the dial, the printable results card and the German
// texts of the status line. Draws with the instrument's primitives and font (Kavoni.h).
#pragma once

#include "HearingProcedure.h"
#include "HearingResults.h"

#include <SDL.h>

#include <ctime>
#include <string>
#include <vector>

// "−45 dB" with the minus sign U+2212; "0 dB".
std::string levelText(int levelDb);
// A test frequency, short: "125 Hz", "4 kHz", "1,5 kHz".
std::string frequencyText(double hz);
// The channel check's outcome in a few words, for the card and the face.
std::string channelCheckText(ChannelCheck outcome);

// What the face says during the test. `line` is the status line (at most 200 units wide at size
// 15, so that it stays on the dark band of the shaped window); `hint` explains more above the
// band's ornament, where the web address is otherwise (the link does nothing during the test),
// at most 340 units wide.
struct HearingStatus {
    std::string hint;
    std::string line;
};
// For the test's phase and position; `saveFailed` once the results could not be written.
HearingStatus hearingStatus(const HearingTest& test, bool saveFailed);
// The hint's place: centred above the ornament of the band, where the band is widest.
extern const int hintY;

// Where the dial shows a threshold: on the ray of its frequency, quiet levels outward (good
// hearing at the top, as on an audiogram), 0 dB on the inner ring, -100 dB on the outer ring.
SDL_FPoint dialPoint(double hz, int levelDb);
extern const double dialInnerRadius;
extern const double dialOuterRadius;

// The face with the audiogram on the dial in place of the scale: a new W x H texture for the
// global renderer, which the caller destroys; `earlier` (may be null) is drawn faded behind.
// It loads the housing picture again, so it is made when a test ends, not at start-up. Null on
// failure (logged). This and writeHearingCard draw off-screen through the global `renderer`
// slot, which they borrow for the call: main thread only.
SDL_Texture* makeAudiogramFace(const std::vector<ThresholdResult>& results,
                               const EarlierResult* earlier);

// The printable results card as a PNG at exactly `path`: the audiogram, the table of values,
// the date, the output device, the channel check and the note on what the levels mean. Drawn
// off-screen, so it needs no window; the font must be found (fontPath). False on failure
// (logged).
bool writeHearingCard(const std::string& path, const HearingTest& test, const std::tm& when,
                      const std::string& device, const EarlierResult* earlier);
// Where the card's chart puts a threshold, in card pixels, for a card of these results.
SDL_FPoint cardPoint(const HearingTest& test, const EarlierResult* earlier, double hz, int levelDb);
// The card's size in pixels: A4 at 200 dpi.
extern const int cardWidth;
extern const int cardHeight;
