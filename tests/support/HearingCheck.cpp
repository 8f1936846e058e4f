// The listener at the program's window, and reading the results a hearing test saves.
#include "HearingCheck.h"

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

namespace KavoniTest {

// The header has eight columns, matching the eight fields csvRow requires of a row.
const char* const hearingCsvHeader =
    "time,ear,frequency_hz,threshold_db,presentations,false_responses,reliable,device";

bool answerProgram(SimulatedListener& listener, CaptureFollower& capture,
                   const std::string& display, WindowId window, const std::function<bool()>& done,
                   const std::function<bool()>& running, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        std::vector<float> got = capture.next();
        // next returns only whole interleaved stereo frames, so half its size is the frame count.
        if (!got.empty()) listener.hear(got.data(), got.size() / 2);
        // The capture's length is the program's clock: every press due by the frames heard so far
        // is sent now.
        for (const KeyPress& k : listener.due(listener.frames()))
            key(display, window, k.key);
        // done is checked before running, so a program that finishes and exits on the same pass
        // still counts as success.
        if (done()) return true;
        if (!running()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::optional<std::string> hearingResultFile(const std::string& directory,
                                             const std::string& suffix) {
    // The backslash escapes the suffix's leading dot; regex_match must match the whole file name,
    // so a name with anything extra around it is not taken.
    const std::regex name("hoertest-\\d{8}-\\d{6}(-\\d+)?\\" + suffix);
    // With an error_code, a missing directory gives an empty iteration and nullopt instead of an
    // exception.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error))
        if (std::regex_match(entry.path().filename().string(), name)) return entry.path().string();
    return std::nullopt;
}

std::vector<std::string> csvFields(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Fields start with one empty entry, so an empty line gives one empty field.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        // Example: a,"b,""c""",d splits into a, b,"c" and d; inside quotes a doubled quote adds
        // one quote and skips the second.
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            fields.back() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

std::vector<std::string> csvRow(const std::string& csv, const std::string& ear,
                                const std::string& frequency) {
    for (const std::string& line : linesOf(csv)) {
        std::vector<std::string> fields = csvFields(line);
        // The header line holds the column names in those positions, so it matches only if the
        // caller asks for those names; the first matching row wins.
        if (fields.size() == 8 && fields[1] == ear && fields[2] == frequency) return fields;
    }
    return {};
}

} // namespace KavoniTest
