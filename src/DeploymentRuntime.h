// Command-line options for deployment checks and the log-file redirection they can ask for, and
// the platform's file operations the hearing test's results need.
#pragma once

#include <SDL.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

struct DeploymentOptions {
    bool testmode = false;
    bool windowed = false;
    bool smoke = false;
    double speed = 1.0;
    bool hearingTest = false;
    std::vector<double> frequencies; // --frequencies in the order given; empty: the standard list
    std::string resultsDirectory;    // --results; empty: the user's data directory
    // The instrument's state at start; what is not given stays as the instrument starts anyway.
    std::optional<double> frequency; // Hz, 20 to 20000, decimals allowed
    std::optional<int> ear;          // -1 left, 0 both, 1 right
    std::optional<int> level;        // whole percent, 0 to 100
    bool play = false;
    // "--help" or "--version" was answered; nothing else is to run and the program ends with 0.
    bool finished = false;

    // 0 on success, 2 on any error in the command line; every error says why on standard error.
    int parse(int argc, char** argv, bool instrument);

    // Reopens stream on a file named by a UTF-8 path; "w..." truncates, anything else appends.
    static FILE* reopen(const std::string& name, const char* mode, FILE* stream);

    // SDL log output for "--log": a millisecond stamp, the message, flushed at once.
    static void log(void* userdata, int category, SDL_LogPriority priority, const char* message);
};

// Files on UTF-8 paths. Each failure leaves its reason in SDL_GetError.

// The user's data directory for results, ending in a separator: SDL_GetPrefPath("", "kavoni"),
// with an empty or relative XDG_DATA_HOME taken as unset. Empty when there is none.
std::string defaultResultsDirectory();
// Creates the directory and any missing parents; true when it exists afterwards.
bool makeDirectories(const std::string& path);
// Renames `from` to `to`, replacing `to` where it exists.
bool replaceFile(const std::string& from, const std::string& to);
bool removeFile(const std::string& path);
bool fileExists(const std::string& path);
// The names in a directory, "." and ".." left out; empty when it cannot be read.
std::vector<std::string> directoryEntries(const std::string& path);
