// The hearing test's results as CSV: names, the table as written, and reading it back.
#include "HearingResults.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds one fixture result the way the writer expects it: a result that was not found gets
// threshold 0 and a reason. Reliability comes from false responses, so 5 false responses give "no"
// and 0 or 1 give "yes".
ThresholdResult result(int channel, double frequency, bool found, int thresholdDb,
                       int presentations, int falseResponses, bool retest = false) {
    ThresholdResult r;
    r.channel = channel;
    r.frequency = frequency;
    r.retest = retest;
    r.found = found;
    // A result that was not found stores 0, and the CSV leaves its threshold field empty. This is
    // why the round trip compares thresholds only for found results.
    r.thresholdDb = found ? thresholdDb : 0;
    r.reason = found ? "" : "Bei 0 dB, dem lautesten Pegel, nicht gehört";
    r.presentations = presentations;
    r.falseResponses = falseResponses;
    r.reliable = falseResponses <= 3;
    return r;
}

// Right ear: 1 kHz, 4 kHz not found, a retest 10 dB off; left: 1 kHz unreliable, 4 kHz.
HearingTest finishedTest() {
    HearingTest test;
    test.phase = HearingPhase::Done;
    test.channelCheck = ChannelCheck::Correct;
    test.results = {
        result(1, 1000, true, -45, 9, 0),       result(1, 4000, false, 0, 6, 1),
        result(1, 1000, true, -55, 8, 0, true), result(-1, 1000, true, -40, 12, 5),
        result(-1, 4000, true, -25, 7, 0),      result(-1, 1000, true, -40, 7, 0, true)};
    // Only the right-ear retest (-55 against -45, 10 dB apart) is flagged. The CSV rows have no
    // column for this flag, yet the round trip expects it back, so the reader must derive it from
    // the rows it reads.
    test.results[2].retestDeviates = true;
    return test;
}

// The header has eight columns. A header with one column less, or a row with one field less, is
// refused below.
const char* const header =
    "time,ear,frequency_hz,threshold_db,presentations,false_responses,reliable,device\n";

TEST(HearingResults, FileStemAndTimeText) {
    struct Case {
        int year, month, day, hour, minute, second;
        const char* stem;
        const char* time;
    };
    const Case cases[] = {
        {2026, 12, 13, 2, 5, 9, "hoertest-20261213-020509", "2026-12-13T02:05:09"},
        {1999, 1, 1, 0, 0, 0, "hoertest-19990101-000000", "1999-01-01T00:00:00"},
        {2030, 6, 30, 23, 59, 59, "hoertest-20300630-235959", "2030-06-30T23:59:59"},
    };
    for (const Case& c : cases) {
        std::tm local{};
        // std::tm counts years from 1900 and months from 0, so 2026-12 is stored as 126 and 11.
        local.tm_year = c.year - 1900;
        local.tm_mon = c.month - 1;
        local.tm_mday = c.day;
        local.tm_hour = c.hour;
        local.tm_min = c.minute;
        local.tm_sec = c.second;
        EXPECT_EQ(hearingFileStem(local), c.stem);
        EXPECT_EQ(hearingTimeText(local), c.time);
    }
}

// Rows follow the order of the results vector. A retest shows "retest" in place of its frequency,
// and the 4 kHz result that was not found leaves its threshold empty. A closing channel_check row
// reports "yes" for ChannelCheck::Correct.
TEST(HearingResults, CsvAsWritten) {
    const std::string t = "2026-12-13T02:05:09";
    EXPECT_EQ(
        hearingCsv(finishedTest(), t, "Kopfhörer"),
        std::string(header) + t + ",right,1000,-45,9,0,yes,Kopfhörer\n" + t +
            ",right,4000,,6,1,yes,Kopfhörer\n" + t + ",right,retest,-55,8,0,yes,Kopfhörer\n" + t +
            ",left,1000,-40,12,5,no,Kopfhörer\n" + t + ",left,4000,-25,7,0,yes,Kopfhörer\n" + t +
            ",left,retest,-40,7,0,yes,Kopfhörer\n" + t + ",,channel_check,,,,yes,Kopfhörer\n");
}

// Any channel check other than Correct writes "no". An incomplete test adds an "incomplete" row
// after it. Both files still parse, and their marker rows are not counted as results.
TEST(HearingResults, EndedEarlyAndFailedChannelCheckRows) {
    struct Case {
        ChannelCheck check;
        bool incomplete;
        size_t results;
        std::string tail;
    };
    const std::string t = "2026-12-13T02:05:09";
    const Case cases[] = {
        {ChannelCheck::Wrong, true, 2,
         t + ",,channel_check,,,,no,Gerät\n" + t + ",,incomplete,,,,,Gerät\n"},
        {ChannelCheck::Missing, false, 6, t + ",,channel_check,,,,no,Gerät\n"},
        {ChannelCheck::NotDone, true, 0,
         t + ",,channel_check,,,,no,Gerät\n" + t + ",,incomplete,,,,,Gerät\n"},
    };
    for (const Case& c : cases) {
        HearingTest test = finishedTest();
        // The fixture is cut down to the first c.results entries. With 0 results only marker rows
        // remain, and that file is still accepted, unlike a file that holds only the header.
        test.results.resize(c.results);
        test.channelCheck = c.check;
        test.incomplete = c.incomplete;
        std::string csv = hearingCsv(test, t, "Gerät");
        // This guards substr against output shorter than the expected tail.
        ASSERT_GE(csv.size(), c.tail.size());
        EXPECT_EQ(csv.substr(csv.size() - c.tail.size()), c.tail);
        EarlierResult back;
        ASSERT_TRUE(parseHearingCsv(csv, back));
        EXPECT_EQ(back.results.size(), c.results);
    }
}

TEST(HearingResults, RoundTripKeepsEveryValue) {
    HearingTest test = finishedTest();
    const std::string t = "2026-12-13T02:05:09";
    std::string csv = hearingCsv(test, t, "Built-in Audio Analog Stereo");
    std::string crlf;
    for (char c : csv)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // The same table must read back whether it has LF line ends, CRLF line ends, or a leading
    // UTF-8 byte order mark.
    for (const std::string& text : {csv, crlf, "\xEF\xBB\xBF" + csv}) {
        EarlierResult back;
        ASSERT_TRUE(parseHearingCsv(text, back));
        EXPECT_EQ(back.time, t);
        EXPECT_EQ(back.device, "Built-in Audio Analog Stereo");
        ASSERT_EQ(back.results.size(), test.results.size());
        for (size_t i = 0; i < test.results.size(); i++) {
            const ThresholdResult& a = test.results[i];
            const ThresholdResult& b = back.results[i];
            EXPECT_EQ(b.channel, a.channel) << i;
            EXPECT_EQ(b.frequency, a.frequency) << i;
            EXPECT_EQ(b.retest, a.retest) << i;
            EXPECT_EQ(b.found, a.found) << i;
            // A result that was not found was written with an empty threshold, so there is no
            // value to compare.
            if (a.found) {
                EXPECT_EQ(b.thresholdDb, a.thresholdDb) << i;
            }
            EXPECT_EQ(b.presentations, a.presentations) << i;
            EXPECT_EQ(b.falseResponses, a.falseResponses) << i;
            EXPECT_EQ(b.reliable, a.reliable) << i;
            EXPECT_EQ(b.retestDeviates, a.retestDeviates) << i;
        }
    }
}

// A device field is quoted only when it holds a comma, a quote or a line break, and inner quotes
// are doubled. Non-ASCII letters alone, as in "Kopfhörer", stay unquoted, and an empty name gives
// an empty field.
TEST(HearingResults, DeviceNamesQuotedAsCsvRequires) {
    struct Case {
        std::string device;
        std::string field; // as it stands at the row's end
    };
    const Case cases[] = {
        {"Kopfhörer", "Kopfhörer"},
        {"USB Audio, Analog", "\"USB Audio, Analog\""},
        {"Studio \"A\"", "\"Studio \"\"A\"\"\""},
        {"Zeile 1\nZeile 2", "\"Zeile 1\nZeile 2\""},
        {"Lautsprecher (Realtek®), „Büro“", "\"Lautsprecher (Realtek®), „Büro“\""},
        {"", ""},
    };
    const std::string t = "2026-12-13T02:05:09";
    for (const Case& c : cases) {
        std::string csv = hearingCsv(finishedTest(), t, c.device);
        std::string firstRow = t + ",right,1000,-45,9,0,yes," + c.field + "\n";
        // The first data row starts right after the header. With a quoted line break the row spans
        // two text lines, but its length is still fixed.
        EXPECT_EQ(csv.substr(std::string(header).size(), firstRow.size()), firstRow) << c.device;
        EarlierResult back;
        ASSERT_TRUE(parseHearingCsv(csv, back)) << c.device;
        EXPECT_EQ(back.device, c.device);
        // Six results must come back for every device. A line break inside the quoted device must
        // not split a row.
        EXPECT_EQ(back.results.size(), 6u) << c.device;
    }
}

// The "later version" case shows that an unknown marker row is skipped and the file accepted. The
// last case shows that blank lines and a missing final line end are tolerated, giving 2 results.
TEST(HearingResults, ForeignOrDamagedFilesAreRefused) {
    const std::string h = header;
    const std::string t = "2026-12-13T02:05:09";
    struct Case {
        const char* what;
        std::string text;
        bool accepted;
        size_t results;
    };
    const Case cases[] = {
        {"empty", "", false, 0},
        {"header only", h, false, 0},
        {"another table", "name,value\na,1\n", false, 0},
        {"header with a column less",
         "time,ear,frequency_hz,threshold_db,presentations,false_responses,reliable\n" + t +
             ",right,1000,-45,9,0,yes\n",
         false, 0},
        {"row with a field less", h + t + ",right,1000,-45,9,0,yes\n", false, 0},
        {"quote left open", h + t + ",right,1000,-45,9,0,yes,\"USB\n", false, 0},
        {"text after a closing quote", h + t + ",right,1000,-45,9,0,yes,\"USB\"x\n", false, 0},
        {"unknown ear", h + t + ",middle,1000,-45,9,0,yes,d\n", false, 0},
        {"threshold not a number", h + t + ",right,1000,-4x,9,0,yes,d\n", false, 0},
        {"negative count", h + t + ",right,1000,-45,-9,0,yes,d\n", false, 0},
        {"reliable neither yes nor no", h + t + ",right,1000,-45,9,0,maybe,d\n", false, 0},
        {"time not ours", h + "13.12.2026 02:05,right,1000,-45,9,0,yes,d\n", false, 0},
        {"two tests in one file",
         h + t + ",right,1000,-45,9,0,yes,d\n2025-01-01T00:00:00,left,1000,-45,9,0,yes,d\n", false,
         0},
        {"a marker row of a later version",
         h + t + ",right,1000,-45,9,0,yes,d\n" + t + ",,calibration,,,,,d\n", true, 1},
        {"no final line end and a blank line",
         h + "\n" + t + ",right,1000,-45,9,0,yes,d\n\n" + t + ",left,1000,,9,0,no,d", true, 2},
    };
    for (const Case& c : cases) {
        EarlierResult back;
        EXPECT_EQ(parseHearingCsv(c.text, back), c.accepted) << c.what;
        // A refused file must leave no results behind. In "two tests in one file" the first row is
        // valid, yet 0 results are expected after the second time makes the file refused.
        EXPECT_EQ(back.results.size(), c.results) << c.what;
    }
}

// The texts are not in time order: the May file comes last, and the file just written sits in the
// middle. The lookup must therefore compare times and not take the last match.
TEST(HearingResults, LatestEarlierResultOfTheSameDevice) {
    auto csvAt = [](const std::string& time, const std::string& device, int thresholdDb) {
        HearingTest test = finishedTest();
        // Only the first threshold differs between files, so firstDb identifies which file was
        // chosen.
        test.results[0].thresholdDb = thresholdDb;
        return hearingCsv(test, time, device);
    };
    // A test that ended before any result writes only marker rows. It is passed over: for
    // "Kopfhörer" without 12-13 the answer is 11-20, not the newer 12-10.
    HearingTest empty;
    empty.incomplete = true;
    const std::vector<std::string> texts = {
        csvAt("2026-03-01T10:00:00", "Kopfhörer", -50),
        csvAt("2026-11-20T09:30:00", "Kopfhörer", -45),
        csvAt("2026-12-01T08:00:00", "Lautsprecher", -30),
        csvAt("2026-12-13T02:05:09", "Kopfhörer", -40),        // the one just written
        hearingCsv(empty, "2026-12-10T12:00:00", "Kopfhörer"), // ended before any result
        "kein CSV",
        csvAt("2026-05-05T05:05:05", "Kopfhörer", -55),
    };
    struct Case {
        std::string device;
        std::string except;
        bool found;
        std::string time;
        int firstDb;
    };
    // Cases: for "Lautsprecher" without its only file nothing is found, and for "HDMI" there is no
    // file at all. An empty except string leaves every file eligible, so the one just written
    // wins.
    const Case cases[] = {
        {"Kopfhörer", "2026-12-13T02:05:09", true, "2026-11-20T09:30:00", -45},
        {"Kopfhörer", "", true, "2026-12-13T02:05:09", -40},
        {"Lautsprecher", "2026-12-13T02:05:09", true, "2026-12-01T08:00:00", -30},
        {"Lautsprecher", "2026-12-01T08:00:00", false, "", 0},
        {"HDMI", "", false, "", 0},
    };
    for (const Case& c : cases) {
        EarlierResult out;
        // The assertion stops a case whose found flag is wrong before its fields are checked.
        // Cases expected to be missing skip the field checks.
        ASSERT_EQ(latestEarlierResult(texts, c.device, c.except, out), c.found) << c.device;
        if (!c.found) continue;
        EXPECT_EQ(out.time, c.time);
        EXPECT_EQ(out.device, c.device);
        // This guards results[0] below.
        ASSERT_FALSE(out.results.empty());
        EXPECT_EQ(out.results[0].thresholdDb, c.firstDb);
    }
    EarlierResult none;
    // An empty list of texts finds nothing.
    EXPECT_FALSE(latestEarlierResult({}, "Kopfhörer", "", none));
}

} // namespace
