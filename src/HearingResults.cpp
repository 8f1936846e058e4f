// The results CSV: written in test order, read back tolerantly for the earlier result.
#include "HearingResults.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

// parseHearingCsv rejoins the first record's fields with commas and compares them with this exact
// text, so a file with a renamed, reordered or extra column is rejected as a whole.
const char* const header = "time,ear,frequency_hz,threshold_db,presentations,false_responses,"
                           "reliable,device";
// Every data row must have exactly this many fields, the channel_check and incomplete rows
// included; they leave the fields they do not use empty.
const size_t columns = 8;

// RFC 4180: quoted only when a comma, quote or line break needs it.
std::string csvField(const std::string& text) {
    // A field with no comma, quote, CR or LF is written as it is; otherwise each quote is doubled
    // and the whole is wrapped in quotes, so 5"x becomes "5""x".
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string csvRow(const std::vector<std::string>& fields) {
    std::string row;
    for (size_t i = 0; i < fields.size(); i++)
        row += (i ? "," : "") + csvField(fields[i]);
    return row + "\n";
}

// Splits RFC 4180 text into records; LF, CRLF and a lone CR end a record, blank lines are
// skipped. False on a quote left open or text after a closing quote.
bool csvRecords(const std::string& text, std::vector<std::vector<std::string>>& records) {
    // A UTF-8 byte order mark at the very start is skipped, so a file saved with one still matches
    // the header.
    size_t i = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    std::vector<std::string> record;
    std::string field;
    bool any = false; // the record has content, so a line end closes it
    while (i < text.size()) {
        char c = text[i];
        // A quote opens a quoted field only at the start of a field; a quote inside unquoted text
        // is kept as an ordinary character.
        if (c == '"' && field.empty()) {
            size_t j = i + 1;
            for (;; j++) {
                if (j >= text.size()) return false;
                if (text[j] == '"') {
                    // Inside quotes, a doubled quote stands for one quote and the scan goes on; a
                    // single quote closes the field.
                    if (j + 1 < text.size() && text[j + 1] == '"') {
                        field += '"';
                        j++;
                        continue;
                    }
                    break;
                }
                field += text[j];
            }
            i = j + 1;
            any = true;
            // After the closing quote only a comma, a line end or the end of the text may follow;
            // anything else, such as "a"b, makes the whole parse fail.
            if (i < text.size() && text.find_first_of(",\r\n", i) != i) return false;
            continue;
        }
        if (c == ',') {
            record.push_back(field);
            field.clear();
            any = true;
        } else if (c == '\r' || c == '\n') {
            // A CR directly followed by LF is consumed as one line end, so CRLF files do not
            // produce an empty line after every record.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') i++;
            // A line with nothing on it adds no record, but a line of bare commas does: ",," gives
            // a record of three empty fields.
            if (any) {
                record.push_back(field);
                records.push_back(record);
            }
            record.clear();
            field.clear();
            any = false;
        } else {
            field += c;
            any = true;
        }
        i++;
    }
    // The last record is kept even when the text ends without a line end.
    if (any) {
        record.push_back(field);
        records.push_back(record);
    }
    return true;
}

bool parseInt(const std::string& text, int& value) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The whole text must be a decimal int: "", "12x", " 12" and "+12" all fail, and a value
    // outside int's range fails too.
    return !text.empty() && ec == std::errc() && ptr == end;
}

// "YYYY-MM-DDTHH:MM:SS", as hearingTimeText writes it; it orders the results.
bool isTimeText(const std::string& text) {
    // Each 'd' needs a digit and every other position the same character, so only the shape is
    // checked, not whether the numbers form a real time.
    const char* pattern = "dddd-dd-ddTdd:dd:dd";
    if (text.size() != 19) return false;
    for (size_t i = 0; i < 19; i++)
        if (pattern[i] == 'd' ? text[i] < '0' || text[i] > '9' : text[i] != pattern[i])
            return false;
    return true;
}

// The caller has already checked that the row has `columns` fields. "retest" reads as 1000 Hz with
// the retest flag, and an empty threshold means not found. reason stays empty because the CSV does
// not carry it.
bool parseRow(const std::vector<std::string>& row, ThresholdResult& result) {
    const std::string& ear = row[1];
    if (ear != "right" && ear != "left") return false;
    result.channel = ear == "right" ? 1 : -1;
    int hz = 0;
    if (row[2] == "retest") {
        result.retest = true;
        hz = 1000;
    } else if (!parseInt(row[2], hz) || hz <= 0) {
        return false;
    }
    result.frequency = hz;
    result.found = !row[3].empty();
    if (result.found && !parseInt(row[3], result.thresholdDb)) return false;
    if (!parseInt(row[4], result.presentations) || result.presentations < 0 ||
        !parseInt(row[5], result.falseResponses) || result.falseResponses < 0)
        return false;
    if (row[6] != "yes" && row[6] != "no") return false;
    result.reliable = row[6] == "yes";
    return true;
}

// Any integer text counts as a result row, 0 and negative numbers included. Those then fail in
// parseRow and reject the whole file, while words such as channel_check are skipped.
bool isFrequencyRow(const std::string& field) {
    if (field == "retest") return true;
    int hz = 0;
    return parseInt(field, hz);
}

} // namespace

// The buffer is large enough for any int the fields may hold, and snprintf truncates rather than
// overflowing.
std::string hearingFileStem(const std::tm& local) {
    char text[80]; // room for any int the fields may hold
    std::snprintf(text, sizeof text, "hoertest-%04d%02d%02d-%02d%02d%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

std::string hearingTimeText(const std::tm& local) {
    char text[80]; // room for any int the fields may hold
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

std::string hearingCsv(const HearingTest& test, const std::string& time,
                       const std::string& device) {
    std::string csv = std::string(header) + "\n";
    for (const ThresholdResult& r : test.results) {
        // The frequency is rounded to whole Hz, so 1000.4 is written as "1000". Retest rows write
        // "retest" instead, which the reader maps back to 1000.
        std::string frequency = r.retest ? "retest" : std::to_string(std::lround(r.frequency));
        csv +=
            csvRow({time, r.channel == 1 ? "right" : "left", frequency,
                    r.found ? std::to_string(r.thresholdDb) : "", std::to_string(r.presentations),
                    std::to_string(r.falseResponses), r.reliable ? "yes" : "no", device});
    }
    // The reliable column of the channel_check row carries "yes" only for Correct; Wrong, Missing
    // and NotDone all give "no".
    bool bothRight = test.channelCheck == ChannelCheck::Correct;
    csv += csvRow({time, "", "channel_check", "", "", "", bothRight ? "yes" : "no", device});
    if (test.incomplete) csv += csvRow({time, "", "incomplete", "", "", "", "", device});
    return csv;
}

bool parseHearingCsv(const std::string& text, EarlierResult& out) {
    std::vector<std::vector<std::string>> records;
    // The header plus at least one row are required. hearingCsv always writes the channel_check
    // row, so its own files always pass this.
    if (!csvRecords(text, records) || records.size() < 2) return false;
    std::string joined;
    for (size_t i = 0; i < records[0].size(); i++)
        joined += (i ? "," : "") + records[0][i];
    if (joined != header) return false;
    EarlierResult result;
    for (size_t i = 1; i < records.size(); i++) {
        const std::vector<std::string>& row = records[i];
        if (row.size() != columns || !isTimeText(row[0])) return false;
        // The first data row fixes the time and the device, and every later row must repeat both.
        if (i == 1) {
            result.time = row[0];
            result.device = row[7];
        } else if (row[0] != result.time || row[7] != result.device) {
            return false; // one file is one test
        }
        if (!isFrequencyRow(row[2]))
            continue; // channel_check, incomplete, and markers of later versions
        ThresholdResult threshold;
        if (!parseRow(row, threshold)) return false;
        result.results.push_back(threshold);
    }
    // retestDeviates is not stored in the file; each retest is compared with the first non-retest
    // 1000 Hz row of the same ear, and stays false when there is none.
    for (ThresholdResult& retest : result.results) {
        if (!retest.retest) continue;
        for (const ThresholdResult& first : result.results)
            if (first.channel == retest.channel && !first.retest && first.frequency == 1000) {
                retest.retestDeviates = retestDisagrees(first, retest);
                break;
            }
    }
    // out is assigned only on success, so a failed parse leaves the caller's value untouched.
    out = result;
    return true;
}

bool latestEarlierResult(const std::vector<std::string>& csvTexts, const std::string& device,
                         const std::string& exceptTime, EarlierResult& out) {
    bool found = false;
    for (const std::string& text : csvTexts) {
        EarlierResult candidate;
        // Texts that do not parse, come from another device, carry exceptTime, or hold no
        // threshold rows (only the marker rows) are passed over.
        if (!parseHearingCsv(text, candidate) || candidate.device != device ||
            candidate.time == exceptTime || candidate.results.empty())
            continue;
        // Times compare as strings, and the fixed zero-padded form makes string order match time
        // order. On a tie the first text seen wins.
        if (!found || candidate.time > out.time) {
            out = candidate;
            found = true;
        }
    }
    return found;
}
