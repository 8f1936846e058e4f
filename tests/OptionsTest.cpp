// Command-line parsing, the UTF-8 log-file redirection and the stamped log format.
#include "DeploymentRuntime.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Filled by capture with each message SDL logs while the capture is installed, in order; parseLine
// and WindowOptionsNeedTheInstrument clear it before each parse, so it only ever holds that
// parse's lines.
std::vector<std::string> logged;

// Matches SDL's log output signature but keeps only the message text, so tests can check both the
// exact wording and that exactly one line was logged.
void capture(void*, int, SDL_LogPriority, const char* message) {
    logged.push_back(message);
}

// One parse's outcome: the return code (0 accepted, 2 rejected in these tables), the options as
// parse left them, and every message logged during the call.
struct Parsed {
    int result;
    DeploymentOptions options;
    std::vector<std::string> messages;
};

// Builds a C-style argv with "kavoni" as argv[0] and runs parse in the mode that accepts the
// instrument's options, with SDL logging diverted to capture for just that call. Because args is a
// local copy, the char pointers into its strings stay valid until parse returns.
Parsed parseLine(std::vector<std::string> args) {
    args.insert(args.begin(), "kavoni");
    std::vector<char*> argv;
    // &a[0] gives a writable buffer, which argv's char* element type requires.
    for (std::string& a : args)
        argv.push_back(&a[0]);
    // The trailing null mirrors a real argv, where argv[argc] is null; argc below leaves it out.
    argv.push_back(nullptr);
    logged.clear();
    SDL_LogOutputFunction previous;
    void* previousData;
    // Saving the current output function and its data lets the restore below put logging back
    // exactly as it was, so later tests log normally.
    SDL_LogGetOutputFunction(&previous, &previousData);
    SDL_LogSetOutputFunction(capture, nullptr);
    Parsed p;
    // Preset to 1.0, so accepted lines without --demo-speed can expect 1.0 in their speed column.
    p.options.speed = 1.0;
    // argc counts the program name, so {"--testmode"} is passed as argc 2.
    p.result = p.options.parse((int)args.size(), argv.data(), true);
    // Restored before the messages are copied, so nothing logged after this point lands in logged.
    SDL_LogSetOutputFunction(previous, previousData);
    p.messages = logged;
    return p;
}

// The single line every accepted command line logs, e.g. "Version " then the version macro and the
// build type in parentheses; rejected lines log their error instead.
const std::string versionLine =
    std::string("Version ") + KAVONI_VERSION_STRING + " (" + KAVONI_BUILD_TYPE_STRING + ")";

// Each builder mirrors one of parse's error texts word for word, because the tables compare
// messages with EXPECT_EQ; the offending value is quoted as given, even when it is empty.
std::string badSpeed(const std::string& value) {
    return "Invalid --demo-speed value '" + value + "': give a number from 0.1 to 100";
}

std::string badList(const std::string& value) {
    return "Invalid --frequencies value '" + value +
           "': give frequencies from 20 to 20000 Hz, separated by commas";
}

std::string badFrequency(const std::string& value) {
    return "Invalid --frequency value '" + value + "': give hertz from 20 to 20000";
}

// Both German and English names are accepted, and the StartState table shows matching ignores
// case: "Right" passes.
std::string badEar(const std::string& value) {
    return "Invalid --ear value '" + value +
           "': give links, beide or rechts (or left, both, right)";
}

std::string badLevel(const std::string& value) {
    return "Invalid --level value '" + value + "': give a whole number from 0 to 100";
}

// The start state a command line asks for.
struct Start {
    // An empty optional means the option was not given; accepted lines must leave these fields
    // empty too.
    std::optional<double> frequency = std::nullopt;
    // Ear is encoded as -1 for links or left, 0 for beide or both, 1 for rechts or right, as the
    // StartState rows show.
    std::optional<int> ear = std::nullopt;
    std::optional<int> level = std::nullopt;
    bool play = false;
};

TEST(Parse, CommandLines) {
    // Initialised by position, so field order is fixed: rejected rows give only args, result and
    // message and leave the rest at their defaults, which are never checked because options are
    // compared only on success.
    struct Case {
        std::vector<std::string> args;
        int result;
        std::string message; // the one line logged
        bool testmode = false, windowed = false, smoke = false;
        double speed = 1.0;
        bool hearing = false;
        std::vector<double> frequencies = {};
        // An empty string is what resultsDirectory must hold when --results is absent.
        std::string results = "";
    } cases[] = {
        {{}, 0, versionLine, false, false, false, 1.0},
        {{"--testmode"}, 0, versionLine, true, false, false, 1.0},
        {{"--windowed"}, 0, versionLine, false, true, false, 1.0},
        {{"--smoke-test", "--windowed"}, 0, versionLine, false, true, true, 1.0},
        {{"--testmode", "--testmode"}, 2, "Unknown or incomplete option: --testmode"},
        {{"--windowed", "--windowed"}, 2, "Unknown or incomplete option: --windowed"},
        {{"--bogus"}, 2, "Unknown or incomplete option: --bogus"},
        {{"--testmode", "stray"}, 2, "Unknown or incomplete option: stray"},
        {{"--demo-speed", "2"}, 2, "--demo-speed needs --testmode or --hearing-test"},
        {{"--demo-speed", "2", "--testmode"}, 0, versionLine, true, false, false, 2.0},
        {{"--testmode", "--demo-speed", "0.1"}, 0, versionLine, true, false, false, 0.1},
        {{"--testmode", "--demo-speed", "100"}, 0, versionLine, true, false, false, 100.0},
        {{"--testmode", "--demo-speed", "0.05"}, 2, badSpeed("0.05")},
        {{"--testmode", "--demo-speed", "0.09"}, 2, badSpeed("0.09")},
        {{"--testmode", "--demo-speed", "100.1"}, 2, badSpeed("100.1")},
        {{"--testmode", "--demo-speed", "2x"}, 2, badSpeed("2x")},
        {{"--testmode", "--demo-speed", "abc"}, 2, badSpeed("abc")},
        {{"--testmode", "--demo-speed", "inf"}, 2, badSpeed("inf")},
        {{"--testmode", "--demo-speed", "1e309"}, 2, badSpeed("1e309")},
        {{"--testmode", "--demo-speed", "nan"}, 2, badSpeed("nan")},
        {{"--testmode", "--demo-speed", ""}, 2, badSpeed("")},
        {{"--testmode", "--demo-speed"}, 2, "Unknown or incomplete option: --demo-speed"},
        {{"--testmode", "--demo-speed", "2", "--demo-speed", "3"},
         2,
         "Unknown or incomplete option: --demo-speed"},
        {{"--testmode", "--smoke-test"}, 2, "--testmode and --smoke-test cannot be combined"},
        {{"--log"}, 2, "Unknown or incomplete option: --log"},
        {{"--testmode", "--demo-speed", "--log"}, 2, "Unknown or incomplete option: --log"},
        // The hearing test.
        {{"--hearing-test"}, 0, versionLine, false, false, false, 1.0, true},
        {{"--hearing-test", "--windowed", "--demo-speed", "20"},
         0,
         versionLine,
         false,
         true,
         false,
         20.0,
         true},
        {{"--frequencies", "4000,1000,437.5", "--results", "out dir ü", "--hearing-test"},
         0,
         versionLine,
         false,
         false,
         false,
         1.0,
         true,
         {4000, 1000, 437.5},
         "out dir ü"},
        {{"--hearing-test", "--frequencies", "20,20000"},
         0,
         versionLine,
         false,
         false,
         false,
         1.0,
         true,
         {20, 20000}},
        {{"--hearing-test", "--hearing-test"}, 2, "Unknown or incomplete option: --hearing-test"},
        {{"--hearing-test", "--testmode"}, 2, "--hearing-test and --testmode cannot be combined"},
        {{"--smoke-test", "--hearing-test"},
         2,
         "--hearing-test and --smoke-test cannot be combined"},
        {{"--frequencies", "1000"}, 2, "--frequencies needs --hearing-test"},
        {{"--results", "/tmp"}, 2, "--results needs --hearing-test"},
        {{"--testmode", "--results", "/tmp"}, 2, "--results needs --hearing-test"},
        {{"--hearing-test", "--frequencies"}, 2, "Unknown or incomplete option: --frequencies"},
        {{"--hearing-test", "--results"}, 2, "Unknown or incomplete option: --results"},
        {{"--hearing-test", "--frequencies", "1000", "--frequencies", "2000"},
         2,
         "Unknown or incomplete option: --frequencies"},
        {{"--hearing-test", "--results", "a", "--results", "b"},
         2,
         "Unknown or incomplete option: --results"},
        {{"--hearing-test", "--frequencies", "19"}, 2, badList("19")},
        {{"--hearing-test", "--frequencies", "19.99"}, 2, badList("19.99")},
        {{"--hearing-test", "--frequencies", "20000.5"}, 2, badList("20000.5")},
        {{"--hearing-test", "--frequencies", ""}, 2, badList("")},
        {{"--hearing-test", "--frequencies", "1000,"}, 2, badList("1000,")},
        {{"--hearing-test", "--frequencies", ",1000"}, 2, badList(",1000")},
        {{"--hearing-test", "--frequencies", "1000,,2000"}, 2, badList("1000,,2000")},
        {{"--hearing-test", "--frequencies", "1000, 2000"}, 2, badList("1000, 2000")},
        {{"--hearing-test", "--frequencies", "1e3"}, 2, badList("1e3")},
        {{"--hearing-test", "--frequencies", "-1000"}, 2, badList("-1000")},
        {{"--hearing-test", "--frequencies", "1000."}, 2, badList("1000.")},
        {{"--hearing-test", "--frequencies", "1k"}, 2, badList("1k")},
        {{"--hearing-test", "--frequencies", "99999999999999999999999"},
         2,
         badList("99999999999999999999999")},
        {{"--hearing-test", "--frequencies", "1000,2000,1000.0"},
         2,
         "Invalid --frequencies value '1000,2000,1000.0': 1000.0 Hz is given twice"},
        {{"--hearing-test", "--results", ""},
         2,
         "Invalid --results value '': give a directory as UTF-8 text"},
        {{"--hearing-test", "--results", "bad\xff"},
         2,
         "Invalid --results value 'bad\xff': give a directory as UTF-8 text"},
    };
    for (const Case& c : cases) {
        // The arguments joined with spaces, used only to label a failing row.
        std::string line;
        for (const std::string& a : c.args)
            line += a + " ";
        Parsed p = parseLine(c.args);
        EXPECT_EQ(p.result, c.result) << line;
        // No row here leaves message empty, so this branch is never taken; every row expects
        // exactly one logged line.
        if (c.message.empty()) {
            EXPECT_TRUE(p.messages.empty()) << line;
        } else {
            // ASSERT ends the whole test, not just this row, when the line count is wrong; that
            // also keeps messages[0] from reading past the end.
            ASSERT_EQ(p.messages.size(), 1u) << line;
            EXPECT_EQ(p.messages[0], c.message) << line;
        }
        // Option fields are checked only for accepted lines; after a rejection this test expects
        // nothing of them.
        if (c.result == 0) {
            EXPECT_EQ(p.options.testmode, c.testmode) << line;
            EXPECT_EQ(p.options.windowed, c.windowed) << line;
            EXPECT_EQ(p.options.smoke, c.smoke) << line;
            // Compared exactly, so parsing "0.1" must give the same double as the literal 0.1 in
            // the table.
            EXPECT_EQ(p.options.speed, c.speed) << line;
            EXPECT_EQ(p.options.hearingTest, c.hearing) << line;
            // Order is kept as given, not sorted: "4000,1000,437.5" must give {4000, 1000, 437.5}.
            EXPECT_EQ(p.options.frequencies, c.frequencies) << line;
            EXPECT_EQ(p.options.resultsDirectory, c.results) << line;
        }
    }
}

// The start state: each option's good and bad values, repeats, and what it cannot go with.
TEST(Parse, StartState) {
    // start stays default-constructed for rejected rows, and message comes last so accepted rows
    // can leave it out; {{}, -1} sets only ear, {{}, {}, 30, true} level and play.
    struct Case {
        std::vector<std::string> args;
        int result;
        Start start; // when accepted
        std::string message = "";
    } cases[] = {
        {{"--frequency", "6000"}, 0, {6000.0}},
        {{"--frequency", "20"}, 0, {20.0}},
        {{"--frequency", "20000"}, 0, {20000.0}},
        {{"--frequency", "1000.5"}, 0, {1000.5}},
        {{"--frequency", "0440"}, 0, {440.0}},
        {{"--frequency", "19.99"}, 2, {}, badFrequency("19.99")},
        {{"--frequency", "20000.01"}, 2, {}, badFrequency("20000.01")},
        {{"--frequency", "0"}, 2, {}, badFrequency("0")},
        {{"--frequency", "-1000"}, 2, {}, badFrequency("-1000")},
        {{"--frequency", "+1000"}, 2, {}, badFrequency("+1000")},
        {{"--frequency", " 1000"}, 2, {}, badFrequency(" 1000")},
        {{"--frequency", "1e3"}, 2, {}, badFrequency("1e3")},
        {{"--frequency", "0x3E8"}, 2, {}, badFrequency("0x3E8")},
        {{"--frequency", "1000."}, 2, {}, badFrequency("1000.")},
        {{"--frequency", "1,5"}, 2, {}, badFrequency("1,5")},
        {{"--frequency", "6000Hz"}, 2, {}, badFrequency("6000Hz")},
        {{"--frequency", "inf"}, 2, {}, badFrequency("inf")},
        {{"--frequency", ""}, 2, {}, badFrequency("")},
        {{"--frequency"}, 2, {}, "Unknown or incomplete option: --frequency"},
        {{"--frequency", "500", "--frequency", "600"},
         2,
         {},
         "Unknown or incomplete option: --frequency"},
        {{"--ear", "links"}, 0, {{}, -1}},
        {{"--ear", "beide"}, 0, {{}, 0}},
        {{"--ear", "rechts"}, 0, {{}, 1}},
        {{"--ear", "left"}, 0, {{}, -1}},
        {{"--ear", "both"}, 0, {{}, 0}},
        {{"--ear", "Right"}, 0, {{}, 1}},
        {{"--ear", "mitte"}, 2, {}, badEar("mitte")},
        {{"--ear", "link"}, 2, {}, badEar("link")},
        {{"--ear", ""}, 2, {}, badEar("")},
        {{"--ear"}, 2, {}, "Unknown or incomplete option: --ear"},
        {{"--ear", "links", "--ear", "links"}, 2, {}, "Unknown or incomplete option: --ear"},
        {{"--level", "0"}, 0, {{}, {}, 0}},
        {{"--level", "100"}, 0, {{}, {}, 100}},
        {{"--level", "007"}, 0, {{}, {}, 7}},
        {{"--level", "101"}, 2, {}, badLevel("101")},
        {{"--level", "-1"}, 2, {}, badLevel("-1")},
        {{"--level", "20.5"}, 2, {}, badLevel("20.5")},
        {{"--level", "20%"}, 2, {}, badLevel("20%")},
        {{"--level", "99999999999999999999"}, 2, {}, badLevel("99999999999999999999")},
        {{"--level", ""}, 2, {}, badLevel("")},
        {{"--level"}, 2, {}, "Unknown or incomplete option: --level"},
        {{"--level", "5", "--level", "5"}, 2, {}, "Unknown or incomplete option: --level"},
        {{"--play"}, 0, {{}, {}, {}, true}},
        {{"--play", "--play"}, 2, {}, "Unknown or incomplete option: --play"},
        {{"--frequency", "6000", "--ear", "links", "--level", "20", "--play"},
         0,
         {6000.0, -1, 20, true}},
        {{"--windowed", "--play", "--level", "30"}, 0, {{}, {}, 30, true}},
        {{"--smoke-test", "--frequency", "250", "--ear", "rechts", "--level", "30"},
         0,
         {250.0, 1, 30}},
        // The tour starts from its own state.
        {{"--testmode", "--frequency", "250"},
         2,
         {},
         "--testmode and --frequency cannot be combined"},
        {{"--ear", "links", "--testmode"}, 2, {}, "--testmode and --ear cannot be combined"},
        {{"--testmode", "--level", "30"}, 2, {}, "--testmode and --level cannot be combined"},
        {{"--testmode", "--play"}, 2, {}, "--testmode and --play cannot be combined"},
        // So does the hearing test.
        {{"--hearing-test", "--level", "30"},
         2,
         {},
         "--hearing-test and --level cannot be combined"},
        {{"--play", "--hearing-test"}, 2, {}, "--hearing-test and --play cannot be combined"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args)
            line += a + " ";
        Parsed p = parseLine(c.args);
        EXPECT_EQ(p.result, c.result) << line;
        // Unlike CommandLines, every row here logs exactly one line: versionLine when accepted,
        // the row's message otherwise.
        ASSERT_EQ(p.messages.size(), 1u) << line;
        EXPECT_EQ(p.messages[0], c.result == 0 ? versionLine : c.message) << line;
        if (c.result == 0) {
            // Comparing optionals, nullopt only equals nullopt, so an option not on the line must
            // stay unset.
            EXPECT_EQ(p.options.frequency, c.start.frequency) << line;
            EXPECT_EQ(p.options.ear, c.start.ear) << line;
            EXPECT_EQ(p.options.level, c.start.level) << line;
            EXPECT_EQ(p.options.play, c.start.play) << line;
        }
    }
}

// With false as parse's last argument, every option that needs the instrument is rejected as
// unknown, even when the value it takes is valid.
TEST(Parse, WindowOptionsNeedTheInstrument) {
    const std::vector<std::string> lines[] = {
        {"--windowed"},     {"--smoke-test"},  {"--hearing-test"}, {"--frequency", "440"},
        {"--ear", "links"}, {"--level", "20"}, {"--play"}};
    for (std::vector<std::string> args : lines) {
        // Copied before the insert, which shifts the option to args[1] and puts "kavoni" at
        // args[0].
        const std::string option = args[0];
        args.insert(args.begin(), "kavoni");
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        DeploymentOptions o;
        logged.clear();
        SDL_LogSetOutputFunction(capture, nullptr);
        EXPECT_EQ(o.parse((int)args.size(), argv.data(), false), 2) << option;
        SDL_LogSetOutputFunction(nullptr, nullptr);
        // ASSERT guards the index below; a wrong count stops the test here.
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0], "Unknown or incomplete option: " + option);
    }
}

// Reads a whole file as bytes; a file that cannot be opened yields an empty string, which the
// ChildRun checks treat as "nothing written".
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct ChildRun {
    // Stays -1 when the child was killed by a signal rather than exiting.
    int result = -1;
    std::string out; // what reached the original standard output
    std::string err; // what reached the original standard error, the terminal
};

// Redirection replaces the process's stdout and stderr, so each case runs in a child process
// whose own standard output and error are files.
class LogFile : public ::testing::Test {
  protected:
    // A fresh directory per test for the log files and the child's captured streams.
    std::string dir;
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable array, not a
        // literal.
        char pattern[] = "/tmp/kavoni-log-XXXXXX";
        dir = mkdtemp(pattern);
    }
    // Removes the directory together with every file the children wrote into it.
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    // Forks; the child points its stdout and stderr at files, parses in instrument mode,
    // optionally logs extraLine through SDL and writes one unstamped stdout line, then exits with
    // parse's result as its status. The parent waits, then reads both files, which hold only what
    // did not follow a --log redirection.
    ChildRun parseInChild(std::vector<std::string> args, const char* extraLine = nullptr) {
        const std::string outPath = dir + "/child-stdout", errPath = dir + "/child-stderr";
        // Flushed before fork so pending parent output is not copied into the child's buffers and
        // written a second time.
        fflush(stdout);
        fflush(stderr);
        pid_t pid = fork();
        if (pid == 0) {
            // Exit code 99 marks a child that could not set up its streams; it is never one of
            // parse's results.
            if (!freopen(outPath.c_str(), "w", stdout) || !freopen(errPath.c_str(), "w", stderr))
                _exit(99);
            args.insert(args.begin(), "kavoni");
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(&a[0]);
            argv.push_back(nullptr);
            DeploymentOptions o;
            int result = o.parse((int)args.size(), argv.data(), true);
            // The extra lines run after parse, showing that later SDL_Log calls and plain stdout
            // writes follow the redirection.
            if (extraLine) {
                SDL_Log("%s", extraLine);
                fprintf(stdout, "plain stdout\n");
            }
            // _exit does not flush stdio buffers, so without these flushes buffered lines would
            // never reach the files.
            fflush(stdout);
            fflush(stderr);
            // _exit skips the test framework's exit handlers and static destructors in the forked
            // copy; the status carries parse's 0 or 2 unchanged.
            _exit(result);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ChildRun run;
        run.result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = readFile(outPath);
        run.err = readFile(errPath);
        return run;
    }
};

TEST_F(LogFile, StampedLinesAndBothStreams) {
    // A space and a non-ASCII letter in the name show that the log path is passed through as
    // UTF-8.
    std::string path = dir + "/kavoni log ü.txt";
    // Pre-existing content checks that the log file is truncated, not appended to.
    std::ofstream(path) << "old content that must go\n";
    ChildRun run = parseInChild({"--log", path}, "second line");
    ASSERT_EQ(run.result, 0);
    std::string content = readFile(path);
    EXPECT_EQ(content.find("old content"), std::string::npos);
    // Each SDL log line is stamped "[digits] " while the plain stdout line is not; regex_replace
    // backslash-escapes "(", ")" and "." in versionLine ($& is the matched character) so they
    // match literally.
    std::regex expected("\\[\\d+\\] " +
                        std::regex_replace(versionLine, std::regex("[().]"), "\\$&") +
                        "\n\\[\\d+\\] second line\nplain stdout\n");
    EXPECT_TRUE(std::regex_match(content, expected)) << content;
    // Empty original streams show every line went to the log file and none to the terminal.
    EXPECT_EQ(run.out + run.err, "") << "a line missed the log file";
}

// The second --log is rejected after the first has already redirected output, so the complaint
// lands stamped in the first file and unstamped on the original stderr, and the second file is
// never created.
TEST_F(LogFile, SecondLogIsReportedInTheFirstFileAndOnTheTerminal) {
    std::string first = dir + "/first.log", second = dir + "/second.log";
    ChildRun run = parseInChild({"--log", first, "--log", second});
    ASSERT_EQ(run.result, 2);
    std::string content = readFile(first);
    EXPECT_TRUE(
        std::regex_match(content, std::regex("\\[\\d+\\] Unknown or incomplete option: --log\n")))
        << content;
    EXPECT_EQ(run.err, "Unknown or incomplete option: --log\n");
    EXPECT_FALSE(std::ifstream(second).good());
}

// Once the log is a file, a later complaint goes there and to the terminal's standard error.
TEST_F(LogFile, LaterErrorsReachTheTerminalToo) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--bogus"}, "Unknown or incomplete option: --bogus"},
        {{"--testmode", "--demo-speed", "abc"}, badSpeed("abc")},
        {{"--demo-speed", "2"}, "--demo-speed needs --testmode or --hearing-test"},
        {{"--hearing-test", "--frequencies", "5"}, badList("5")},
        {{"--testmode", "--smoke-test"}, "--testmode and --smoke-test cannot be combined"},
        {{"--level", "loud"}, badLevel("loud")},
        {{"--play", "--testmode"}, "--testmode and --play cannot be combined"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::string path = dir + "/later.log";
        std::vector<std::string> args = {"--log", path};
        // --log comes first so the file is already active when the later error is found.
        args.insert(args.end(), c.args.begin(), c.args.end());
        ChildRun run = parseInChild(args);
        EXPECT_EQ(run.result, 2);
        EXPECT_EQ(run.err, c.message + "\n");
        std::string content = readFile(path);
        // Only the stamp's closing "] " is matched, since its digits vary between runs.
        EXPECT_NE(content.find("] " + c.message + "\n"), std::string::npos) << content;
        EXPECT_EQ(run.out, "");
    }
}

// The expected reason is the C library's text for the errno; the invalid byte sequences, named in
// each file name, all give EILSEQ, as does no directory, while the missing directory and the empty
// path give ENOENT.
TEST_F(LogFile, UnopenableOrInvalidPathsAreNamedOnTheTerminal) {
    struct Case {
        std::string path;
        std::string reason;
    } cases[] = {{dir + "/missing-dir/x.log", strerror(ENOENT)},
                 {dir, strerror(EISDIR)},
                 {dir + "/bad\xff\xfe.log", strerror(EILSEQ)},
                 {dir + "/overlong\xc0\xaf.log", strerror(EILSEQ)},
                 {dir + "/surrogate\xed\xa0\x80.log", strerror(EILSEQ)},
                 {dir + "/cut\xe2\x88.log", strerror(EILSEQ)},
                 {"", strerror(ENOENT)}};
    for (const Case& c : cases) {
        ChildRun run = parseInChild({"--log", c.path});
        EXPECT_EQ(run.result, 2) << c.path;
        EXPECT_EQ(run.err, "Cannot write the log file '" + c.path + "': " + c.reason + "\n");
    }
}

// Both answers go to standard output with nothing on standard error; each option in the help text
// starts a line indented by two spaces and is followed by a space.
TEST_F(LogFile, HelpAndVersionAnswerOnStandardOutput) {
    ChildRun help = parseInChild({"--help"});
    EXPECT_EQ(help.result, 0);
    EXPECT_EQ(help.out.rfind("Usage: kavoni [options]\n", 0), 0u) << help.out;
    for (const char* option :
         {"--log FILE", "--windowed", "--smoke-test", "--frequency HZ", "--ear EAR",
          "--level PERCENT", "--play", "--hearing-test", "--frequencies LIST", "--results DIR",
          "--testmode", "--demo-speed N", "--help", "--version"})
        EXPECT_NE(help.out.find(std::string("\n  ") + option + " "), std::string::npos) << option;
    EXPECT_EQ(help.err, "");

    ChildRun version = parseInChild({"--version"});
    EXPECT_EQ(version.result, 0);
    // Answers "Kavoni ..." rather than the "Version ..." line that the parse tests see logged.
    EXPECT_EQ(version.out, std::string("Kavoni ") + KAVONI_VERSION_STRING + " (" +
                               KAVONI_BUILD_TYPE_STRING + ")\n");
    EXPECT_EQ(version.err, "");
}

// reopen returns the same stream on success; "a" and "append" both keep earlier lines, while "w"
// truncates, so only "fresh" remains at the end.
TEST_F(LogFile, ReopenModes) {
    std::string path = dir + "/modes.txt";
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    fputs("one\n", f);
    ASSERT_EQ(DeploymentOptions::reopen(path, "a", f), f);
    fputs("two\n", f);
    ASSERT_EQ(DeploymentOptions::reopen(path, "append", f), f);
    fputs("three\n", f);
    fflush(f);
    EXPECT_EQ(readFile(path), "one\ntwo\nthree\n");
    ASSERT_EQ(DeploymentOptions::reopen(path, "w", f), f);
    fputs("fresh\n", f);
    fclose(f);
    EXPECT_EQ(readFile(path), "fresh\n");
    // A name that is not valid UTF-8 makes reopen return nullptr.
    EXPECT_EQ(DeploymentOptions::reopen(dir + "/\xff", "w", stdin), nullptr);
}

} // namespace
