// Option parsing, UTF-8 log-file redirection and the stamped log format.
#include "DeploymentRuntime.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#ifndef KAVONI_VERSION
#define KAVONI_VERSION "0.0.0-18-ro7097d1"
#endif
#ifndef KAVONI_BUILD_TYPE
#define KAVONI_BUILD_TYPE "debug"
#endif

namespace {

#ifndef _WIN32
// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool validUtf8(const std::string& s) {
    const unsigned char* p = (const unsigned char*)s.data();
    size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra;
        unsigned long code;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= n) return false;
        for (int k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            code = (code << 6) | (p[i + k] & 0x3F);
        }
        if ((extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000) || code > 0x10FFFF ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}
#endif

bool repeatOrLast(bool seen, int i, int argc) {
    return seen || i + 1 >= argc;
}

// A second handle on standard error, so complaints still reach the terminal once "--log" has
// turned the stream itself into the file. -1 when there is none.
int keepStandardError() {
#ifdef _WIN32
    return _dup(_fileno(stderr));
#else
    return dup(STDERR_FILENO);
#endif
}

void writeLine(int fd, const std::string& line) {
    std::string text = line + "\n";
#ifdef _WIN32
    int ignored = _write(fd, text.data(), (unsigned)text.size());
#else
    ssize_t ignored = write(fd, text.data(), text.size());
#endif
    (void)ignored;
}

void release(int fd) {
    if (fd < 0) return;
#ifdef _WIN32
    _close(fd);
#else
    close(fd);
#endif
}

// Says why the command line is refused and gives the exit code for it. The line goes to the
// log; when the log is a file (or could not become one) the kept terminal handle hears it too,
// so a bad option is never answered by a bare exit code.
int refuse(int terminal, bool logIsFile, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (logIsFile || terminal < 0) SDL_Log("%s", text);
    if (terminal >= 0) writeLine(terminal, text);
    release(terminal);
    return 2;
}

void printUsage(bool instrument) {
    printf("Usage: kavoni [options]\n"
           "  --log FILE       write every log line to FILE (truncated first)\n");
    if (instrument)
        printf("  --windowed       an ordinary rectangular window instead of the instrument\n"
               "  --smoke-test     draw one picture into kavoni-preview.bmp and exit\n");
    printf("  --testmode       run the scripted test tour; the exit code tells the result\n"
           "  --demo-speed N   speed factor 0.1 to 100 for the test tour (with --testmode)\n"
           "  --help           show this text and exit\n"
           "  --version        show the version and exit\n");
}

} // namespace

FILE* DeploymentOptions::reopen(const std::string& name, const char* mode, FILE* stream) {
    bool truncate = mode && mode[0] == 'w';
#ifdef _WIN32
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.c_str(), -1, NULL, 0);
    if (length == 0) {
        errno = EILSEQ;
        return NULL;
    }
    std::wstring wide(length, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, &wide[0], length);
    return _wfreopen(wide.c_str(), truncate ? L"w" : L"a", stream);
#else
    if (!validUtf8(name) || name.find('\0') != std::string::npos) {
        errno = EILSEQ;
        return NULL;
    }
    return freopen(name.c_str(), truncate ? "w" : "a", stream);
#endif
}

void DeploymentOptions::log(void*, int, SDL_LogPriority, const char* message) {
    fprintf(stderr, "[%u] %s\n", (unsigned)SDL_GetTicks(), message);
    fflush(stderr);
}

int DeploymentOptions::parse(int argc, char** argv, bool instrument) {
    // Redirect first, so every later line, complaints included, lands in the file.
    int terminal = -1;
    bool logIsFile = false;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--log") != 0) continue;
        if (i + 1 >= argc) return refuse(terminal, false, "Unknown or incomplete option: --log");
        std::string path = argv[i + 1];
        terminal = keepStandardError();
        errno = 0;
        if (!reopen(path, "w", stdout) || !reopen(path, "a", stdout) ||
            !reopen(path, "a", stderr)) {
            const char* reason = errno != 0 ? strerror(errno) : "cannot be opened";
            return refuse(terminal, false, "Cannot write the log file '%s': %s", path.c_str(),
                          reason);
        }
        setvbuf(stdout, NULL, _IONBF, 0);
        setvbuf(stderr, NULL, _IONBF, 0);
        SDL_LogSetOutputFunction(log, NULL);
        logIsFile = true;
        break;
    }

    bool logSeen = false;
    bool speedSeen = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        bool help = strcmp(arg, "--help") == 0;
        if (help || strcmp(arg, "--version") == 0) {
            if (help)
                printUsage(instrument);
            else
                printf("Kavoni %s (%s)\n", KAVONI_VERSION, KAVONI_BUILD_TYPE);
            fflush(stdout);
            release(terminal);
            finished = true;
            return 0;
        } else if (strcmp(arg, "--testmode") == 0 && !testmode) {
            testmode = true;
        } else if (strcmp(arg, "--windowed") == 0 && instrument && !windowed) {
            windowed = true;
        } else if (strcmp(arg, "--smoke-test") == 0 && instrument && !smoke) {
            smoke = true;
        } else if (strcmp(arg, "--log") == 0 && !repeatOrLast(logSeen, i, argc)) {
            logSeen = true;
            ++i;
        } else if (strcmp(arg, "--demo-speed") == 0 && !repeatOrLast(speedSeen, i, argc)) {
            speedSeen = true;
            const char* value = argv[++i];
            char* end = NULL;
            speed = strtod(value, &end);
            if (end == value || *end != '\0' || !std::isfinite(speed) || speed < 0.1 || speed > 100)
                return refuse(terminal, logIsFile,
                              "Invalid --demo-speed value '%s': give a number from 0.1 to 100",
                              value);
        } else {
            return refuse(terminal, logIsFile, "Unknown or incomplete option: %s", arg);
        }
    }
    if (speedSeen && !testmode) return refuse(terminal, logIsFile, "--demo-speed needs --testmode");
    if (testmode && smoke)
        return refuse(terminal, logIsFile, "--testmode and --smoke-test cannot be combined");
    release(terminal);
    SDL_Log("Version %s (%s)", KAVONI_VERSION, KAVONI_BUILD_TYPE);
    return 0;
}
