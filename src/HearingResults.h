// A hearing test's results as files: the CSV table, file names, and reading earlier results
// back for comparison. No SDL; the platform's file operations live in DeploymentRuntime.
#pragma once

#include "HearingProcedure.h"

#include <ctime>
#include <string>
#include <vector>

// "hoertest-YYYYMMDD-HHMMSS" for a local time.
std::string hearingFileStem(const std::tm& local);
// ISO 8601 local time, "YYYY-MM-DDTHH:MM:SS", the CSV's time column.
std::string hearingTimeText(const std::tm& local);
// The whole CSV, UTF-8, header "time,ear,frequency_hz,threshold_db,presentations,
// false_responses,reliable,device", one row per ear and frequency, the retest rows, the
// channel check row, and the incomplete row when the test was ended early.
std::string hearingCsv(const HearingTest& test, const std::string& time, const std::string& device);

// An earlier result read back from its CSV.
struct EarlierResult {
    std::string time;
    std::string device;
    std::vector<ThresholdResult> results;
};
// Reads one CSV as hearingCsv writes it; false when it is not one.
bool parseHearingCsv(const std::string& text, EarlierResult& out);
// The latest of the given CSV texts (by their time column) whose device is `device`, skipping
// `exceptTime` (the result just written); false when there is none.
bool latestEarlierResult(const std::vector<std::string>& csvTexts, const std::string& device,
                         const std::string& exceptTime, EarlierResult& out);
