// Command-line parsing, the UTF-8 log-file redirection and the stamped log format.
#include "DeploymentRuntime.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> logged;

void capture(void*, int, SDL_LogPriority, const char* message) {
    logged.push_back(message);
}

struct Parsed {
    int result;
    DeploymentOptions options;
    std::vector<std::string> messages;
};

Parsed parseLine(std::vector<std::string> args) {
    args.insert(args.begin(), "kavoni");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    logged.clear();
    SDL_LogOutputFunction previous;
    void* previousData;
    SDL_LogGetOutputFunction(&previous, &previousData);
    SDL_LogSetOutputFunction(capture, nullptr);
    Parsed p;
    p.options.speed = 1.0;
    p.result = p.options.parse((int)args.size(), argv.data(), true);
    SDL_LogSetOutputFunction(previous, previousData);
    p.messages = logged;
    return p;
}

const std::string versionLine =
    std::string("Version ") + KAVONI_VERSION_STRING + " (" + KAVONI_BUILD_TYPE_STRING + ")";

TEST(Parse, CommandLines) {
    struct Case {
        std::vector<std::string> args;
        int result;
        std::string message; // the one line logged
        bool testmode = false, windowed = false, smoke = false;
        double speed = 1.0;
    } cases[] = {
        {{}, 0, versionLine, false, false, false, 1.0},
        {{"--testmode"}, 0, versionLine, true, false, false, 1.0},
        {{"--windowed"}, 0, versionLine, false, true, false, 1.0},
        {{"--smoke-test", "--windowed"}, 0, versionLine, false, true, true, 1.0},
        {{"--testmode", "--testmode"}, 2, "Unknown or incomplete option: --testmode"},
        {{"--windowed", "--windowed"}, 2, "Unknown or incomplete option: --windowed"},
        {{"--bogus"}, 2, "Unknown or incomplete option: --bogus"},
        {{"--testmode", "stray"}, 2, "Unknown or incomplete option: stray"},
        {{"--demo-speed", "2"}, 2, ""},
        {{"--demo-speed", "2", "--testmode"}, 0, versionLine, true, false, false, 2.0},
        {{"--testmode", "--demo-speed", "0.1"}, 0, versionLine, true, false, false, 0.1},
        {{"--testmode", "--demo-speed", "100"}, 0, versionLine, true, false, false, 100.0},
        {{"--testmode", "--demo-speed", "0.05"}, 2, ""},
        {{"--testmode", "--demo-speed", "100.5"}, 2, ""},
        {{"--testmode", "--demo-speed", "2x"}, 2, ""},
        {{"--testmode", "--demo-speed", "inf"}, 2, ""},
        {{"--testmode", "--demo-speed", "nan"}, 2, ""},
        {{"--testmode", "--demo-speed", ""}, 2, ""},
        {{"--testmode", "--demo-speed"}, 2, "Unknown or incomplete option: --demo-speed"},
        {{"--testmode", "--demo-speed", "2", "--demo-speed", "3"},
         2,
         "Unknown or incomplete option: --demo-speed"},
        {{"--testmode", "--smoke-test"}, 2, ""},
        {{"--log"}, 2, ""},
        {{"--testmode", "--demo-speed", "--log"}, 2, ""},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args)
            line += a + " ";
        Parsed p = parseLine(c.args);
        EXPECT_EQ(p.result, c.result) << line;
        if (c.message.empty()) {
            EXPECT_TRUE(p.messages.empty()) << line;
        } else {
            ASSERT_EQ(p.messages.size(), 1u) << line;
            EXPECT_EQ(p.messages[0], c.message) << line;
        }
        if (c.result == 0) {
            EXPECT_EQ(p.options.testmode, c.testmode) << line;
            EXPECT_EQ(p.options.windowed, c.windowed) << line;
            EXPECT_EQ(p.options.smoke, c.smoke) << line;
            EXPECT_EQ(p.options.speed, c.speed) << line;
        }
    }
}

TEST(Parse, WindowOptionsNeedTheInstrument) {
    for (const char* option : {"--windowed", "--smoke-test"}) {
        std::string arg0 = "kavoni", arg1 = option;
        char* argv[] = {&arg0[0], &arg1[0], nullptr};
        DeploymentOptions o;
        logged.clear();
        SDL_LogSetOutputFunction(capture, nullptr);
        EXPECT_EQ(o.parse(2, argv, false), 2) << option;
        SDL_LogSetOutputFunction(nullptr, nullptr);
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0], std::string("Unknown or incomplete option: ") + option);
    }
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Redirection replaces the process's stdout and stderr, so each case runs in a child process.
int parseInChild(std::vector<std::string> args, const char* extraLine = nullptr) {
    pid_t pid = fork();
    if (pid == 0) {
        args.insert(args.begin(), "kavoni");
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        DeploymentOptions o;
        int result = o.parse((int)args.size(), argv.data(), true);
        if (extraLine) {
            SDL_Log("%s", extraLine);
            fprintf(stdout, "plain stdout\n");
        }
        _exit(result);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class LogFile : public ::testing::Test {
  protected:
    std::string dir;
    void SetUp() override {
        char pattern[] = "/tmp/kavoni-log-XXXXXX";
        dir = mkdtemp(pattern);
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
};

TEST_F(LogFile, StampedLinesAndBothStreams) {
    std::string path = dir + "/kavoni log ü.txt";
    std::ofstream(path) << "old content that must go\n";
    ASSERT_EQ(parseInChild({"--log", path}, "second line"), 0);
    std::string content = readFile(path);
    EXPECT_EQ(content.find("old content"), std::string::npos);
    std::regex expected("\\[\\d+\\] " +
                        std::regex_replace(versionLine, std::regex("[().]"), "\\$&") +
                        "\n\\[\\d+\\] second line\nplain stdout\n");
    EXPECT_TRUE(std::regex_match(content, expected)) << content;
}

TEST_F(LogFile, SecondLogIsReportedInTheFirstFile) {
    std::string first = dir + "/first.log", second = dir + "/second.log";
    ASSERT_EQ(parseInChild({"--log", first, "--log", second}), 2);
    std::string content = readFile(first);
    EXPECT_TRUE(
        std::regex_match(content, std::regex("\\[\\d+\\] Unknown or incomplete option: --log\n")))
        << content;
    EXPECT_FALSE(std::ifstream(second).good());
}

TEST_F(LogFile, UnopenableOrInvalidPathsGiveTwo) {
    struct Case {
        std::string path;
    } cases[] = {{dir + "/missing-dir/x.log"},    {dir + "/bad\xff\xfe.log"},
                 {dir + "/overlong\xc0\xaf.log"}, {dir + "/surrogate\xed\xa0\x80.log"},
                 {dir + "/cut\xe2\x88.log"},      {""}};
    for (const Case& c : cases)
        EXPECT_EQ(parseInChild({"--log", c.path}), 2) << c.path;
}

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
    EXPECT_EQ(DeploymentOptions::reopen(dir + "/\xff", "w", stdin), nullptr);
}

} // namespace
