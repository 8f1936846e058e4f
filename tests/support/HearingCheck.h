// What a hearing test run needs around the simulated listener: the listener at the program's
// window, and the results files the test leaves behind with the rows of its table.
#pragma once

#include "Listener.h"
#include "XSession.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace KavoniTest {

extern const char* const hearingCsvHeader;

// Plays the person at the program: hears what the capture has gained, presses each key due by
// the capture's length in the window with XTest. True once `done` holds; false when the time
// runs out or `running` turns false first.
bool answerProgram(SimulatedListener& listener, CaptureFollower& capture,
                   const std::string& display, WindowId window, const std::function<bool()>& done,
                   const std::function<bool()>& running, int timeoutMs);

// The results file of that kind (".csv", ".png") under its final name, never a temporary one.
std::optional<std::string> hearingResultFile(const std::string& directory,
                                             const std::string& suffix);
// One CSV line split at its commas; a quoted field may hold commas and doubled quotes. A line
// end's CR is dropped.
std::vector<std::string> csvFields(std::string line);
// The row of that ear ("right", "left") and frequency_hz ("1000", "retest"); empty when none.
std::vector<std::string> csvRow(const std::string& csv, const std::string& ear,
                                const std::string& frequency);

} // namespace KavoniTest
