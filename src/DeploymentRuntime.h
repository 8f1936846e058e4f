// Command-line options for deployment checks and the log-file redirection they can ask for.
#pragma once

#include <SDL.h>

#include <cstdio>
#include <string>

struct DeploymentOptions {
    bool testmode = false;
    bool windowed = false;
    bool smoke = false;
    double speed = 1.0;
    // "--help" or "--version" was answered; nothing else is to run and the program ends with 0.
    bool finished = false;

    // 0 on success, 2 on any error in the command line; every error says why on standard error.
    int parse(int argc, char** argv, bool instrument);

    // Reopens stream on a file named by a UTF-8 path; "w..." truncates, anything else appends.
    static FILE* reopen(const std::string& name, const char* mode, FILE* stream);

    // SDL log output for "--log": a millisecond stamp, the message, flushed at once.
    static void log(void* userdata, int category, SDL_LogPriority priority, const char* message);
};
