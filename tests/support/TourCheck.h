// What a passing test tour leaves behind: its step lines, its stamped "--log" file and the sound
// of its walk. Shared by the tests that run the native program and the Windows build.
#pragma once

#include "AudioCapture.h"
#include "XSession.h"

#include <string>
#include <vector>

namespace KavoniTest {

struct Step {
    int number;
    double hz;
};
std::vector<Step> stepsIn(const std::string& text);

// A line of a "--log" file: its millisecond stamp and message.
struct Stamped {
    long ms;
    std::string message;
};
// Every line must carry a stamp; one that does not fails the test.
std::vector<Stamped> stampedLines(const std::string& text);

// The twelve step lines, numbered in order, at the walk's frequencies.
void expectFullTour(const std::vector<Step>& steps);
// The log of a passing tour: stamped lines in order, the version first, the steps at least
// 350 ms apart and the verdict last.
void expectTourLog(const std::string& log, const std::string& versionLine);
// The disk driver's capture of a tour at the default speed: the tone comes on, goes left, right,
// both, up, down and out, one step apart and without clicks, then stays silent.
void expectTourSound(const AudioCapture& capture);

} // namespace KavoniTest
