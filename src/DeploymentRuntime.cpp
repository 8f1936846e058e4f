// Option parsing, UTF-8 log-file redirection, the stamped log format, and the file operations
// whose calls differ between the platforms.
#include "DeploymentRuntime.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifndef KAVONI_VERSION
// Used when the build defines no version; the "--version" answer and the log line that closes a
// successful parse both print it beside the build type.
#define KAVONI_VERSION "0.0.0-18-ro7097d1"
#endif
#ifndef KAVONI_BUILD_TYPE
#define KAVONI_BUILD_TYPE "debug"
#endif

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool validUtf8(const std::string& s) {
    // Walks lead byte by lead byte: ASCII moves on by one, a lead from C2..DF, E0..EF or F0..F4
    // announces one to three continuation bytes, and any other lead (a stray continuation byte,
    // C0, C1, F5 and up) is refused at once.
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
        // Every continuation byte must lie inside the string; a lone E2 as the last byte gives i +
        // 2 >= n and fails instead of reading past the end.
        if (i + extra >= n) return false;
        for (int k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            code = (code << 6) | (p[i + k] & 0x3F);
        }
        // Two-byte forms are at least 0x80 already because C0 and C1 were refused, so only the
        // longer forms need the overlong test; E0 80 80 decodes to 0 and fails.
        if ((extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000) || code > 0x10FFFF ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

#ifdef _WIN32
// A UTF-8 path as Windows wants it; false for text that is not UTF-8.
bool widen(const std::string& path, std::wstring& wide) {
    // The measuring call carries MB_ERR_INVALID_CHARS, so malformed UTF-8 yields 0 and is refused;
    // with -1 as the length the count includes the terminating NUL, which is why the result is cut
    // by one.
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.c_str(), -1, NULL, 0);
    if (length == 0) return false;
    wide.assign(length, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, &wide[0], length);
    wide.resize(length - 1);
    return true;
}

std::string narrow(const wchar_t* wide) {
    // The same NUL accounting as widen; a failed conversion gives an empty name.
    int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, NULL, 0, NULL, NULL);
    if (length <= 0) return std::string();
    std::string text(length, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, &text[0], length, NULL, NULL);
    text.resize(length - 1);
    return text;
}

// Both failure helpers return SDL_SetError's result, which is always -1, so callers compare it
// with 0 to return false while the reason stays in SDL_GetError.
int windowsFailure(const char* what, const std::string& path) {
    return SDL_SetError("%s '%s': Windows error %lu", what, path.c_str(), GetLastError());
}
#else
// Reads errno, so it must run straight after the failing call, before anything else can overwrite
// it.
int posixFailure(const char* what, const std::string& path) {
    return SDL_SetError("%s '%s': %s", what, path.c_str(), strerror(errno));
}
#endif

// Whole or decimal hertz, "1000" or "437.5", from 20 to 20000.
bool parseHertz(const std::string& text, double& hz) {
    // Accepts digits, optionally a dot and more digits, and nothing else: no sign, exponent or
    // spaces reach strtod. "5." and ".5" fail because each side of a dot needs a digit.
    size_t p = 0;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9')
        ++p;
    bool digits = p > 0;
    if (p < text.size() && text[p] == '.') {
        size_t fraction = ++p;
        while (p < text.size() && text[p] >= '0' && text[p] <= '9')
            ++p;
        digits = digits && p > fraction;
    }
    if (!digits || p != text.size()) return false;
    hz = strtod(text.c_str(), NULL);
    return hz >= 20 && hz <= 20000;
}

// Such hertz separated by commas; each once.
bool parseFrequencies(const char* text, std::vector<double>& out, std::string& why) {
    // Splits at each comma; an empty item, as in "1000,,2000" or after a trailing comma, fails
    // parseHertz and refuses the whole list.
    out.clear();
    std::string list = text;
    size_t start = 0;
    while (true) {
        size_t comma = list.find(',', start);
        // With no comma left, npos as the length takes the rest of the text.
        std::string item = list.substr(start, comma == std::string::npos ? comma : comma - start);
        double hz = 0;
        if (!parseHertz(item, hz)) {
            why = "give frequencies from 20 to 20000 Hz, separated by commas";
            return false;
        }
        // Duplicates are compared as parsed values, so "1000" and "1000.0" count as the same
        // frequency.
        if (std::find(out.begin(), out.end(), hz) != out.end()) {
            why = item + " Hz is given twice";
            return false;
        }
        out.push_back(hz);
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

// The German names the instrument's lamps carry, and the English ones.
bool parseEar(const char* text, int& ear) {
    static const struct {
        const char* name;
        int ear;
    } names[] = {{"links", -1}, {"beide", 0}, {"rechts", 1},
                 {"left", -1},  {"both", 0},  {"right", 1}};
    // Matched ignoring case, so "Links" and "RIGHT" are accepted.
    for (const auto& n : names)
        if (SDL_strcasecmp(text, n.name) == 0) {
            ear = n.ear;
            return true;
        }
    return false;
}

// A whole percent from 0 to 100, digits only.
bool parseLevel(const char* text, int& level) {
    // Empty text is refused; leading zeros are fine ("007" gives 7), and the scan stops as soon as
    // the running value passes 100, so long digit strings cannot overflow.
    if (*text == '\0') return false;
    int value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        if (value > 100) return false;
    }
    level = value;
    return true;
}

// True when the option was already given or has no value after it; the caller then skips its
// branch and the argument ends in the final else as unknown or incomplete.
bool repeatOrLast(bool seen, int i, int argc) {
    return seen || i + 1 >= argc;
}

// A second handle on standard error, so complaints still reach the terminal once "--log" has
// turned the stream itself into the file. -1 when there is none.
int keepStandardError() {
#ifdef _WIN32
    // Called before standard error is reopened, so the duplicate still refers to the original
    // terminal.
    return _dup(_fileno(stderr));
#else
    return dup(STDERR_FILENO);
#endif
}

// The write's result is discarded: a complaint that cannot reach the terminal has nowhere else to
// go.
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
    // Negative handles mean none was kept.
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
    // Longer messages are cut to 1023 bytes by vsnprintf.
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Without --log (terminal < 0) SDL_Log alone reaches standard error; with a kept terminal but
    // a log that never became a file, only the terminal copy is written, so the message is not
    // printed twice.
    if (logIsFile || terminal < 0) SDL_Log("%s", text);
    if (terminal >= 0) writeLine(terminal, text);
    // Parsing stops with every refusal, so the kept handle is closed here.
    release(terminal);
    return 2;
}

void printUsage(bool instrument) {
    printf("Usage: kavoni [options]\n"
           "  --log FILE       write every log line to FILE (truncated first)\n");
    // Instrument-only options are listed only in instrument mode, matching the options parse
    // accepts there.
    if (instrument)
        printf("  --windowed       an ordinary rectangular window instead of the instrument\n"
               "  --smoke-test     draw one picture into kavoni-preview.bmp and exit\n"
               "  --frequency HZ   start on this tone, 20 to 20000 Hz (decimals allowed)\n"
               "  --ear EAR        start on links, beide or rechts (or left, both, right)\n"
               "  --level PERCENT  start at this level, a whole number from 0 to 100\n"
               "  --play           start the tone once the window is shown\n"
               "  --hearing-test   start with the guided hearing test\n"
               "  --frequencies LIST  test frequencies in Hz, comma-separated, each 20 to 20000\n"
               "                   (with --hearing-test; default 1000,2000,4000,8000,500,250,125)\n"
               "  --results DIR    directory for the test's results (with --hearing-test)\n");
    printf("  --testmode       run the scripted test tour; the exit code tells the result\n"
           "  --demo-speed N   speed factor 0.1 to 100 for the test tour or the hearing test's\n"
           "                   tones and pauses (with --testmode or --hearing-test)\n"
           "  --help           show this text and exit\n"
           "  --version        show the version and exit\n");
}

} // namespace

FILE* DeploymentOptions::reopen(const std::string& name, const char* mode, FILE* stream) {
    // Only the first letter of mode matters: "w" truncates and any other mode, NULL included,
    // appends.
    bool truncate = mode && mode[0] == 'w';
#ifdef _WIN32
    std::wstring wide;
    if (!widen(name, wide)) {
        errno = EILSEQ;
        return NULL;
    }
    return _wfreopen(wide.c_str(), truncate ? L"w" : L"a", stream);
#else
    // A std::string may hold a NUL that c_str would cut the path at, so such a name is refused
    // with EILSEQ like text that is not UTF-8, and callers can report strerror(errno).
    if (!validUtf8(name) || name.find('\0') != std::string::npos) {
        errno = EILSEQ;
        return NULL;
    }
    return freopen(name.c_str(), truncate ? "w" : "a", stream);
#endif
}

void DeploymentOptions::log(void*, int, SDL_LogPriority, const char* message) {
    // The stamp is milliseconds since SDL started; flushing each line keeps the file complete up
    // to the last message.
    fprintf(stderr, "[%u] %s\n", (unsigned)SDL_GetTicks(), message);
    fflush(stderr);
}

int DeploymentOptions::parse(int argc, char** argv, bool instrument) {
    // Redirect first, so every later line, complaints included, lands in the file.
    int terminal = -1;
    bool logIsFile = false;
    // The first pass looks only for the first --log; a second one is refused later by the main
    // loop's logSeen check.
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--log") != 0) continue;
        // terminal is still -1 here, so the complaint goes through SDL_Log to the unredirected
        // standard error.
        if (i + 1 >= argc) return refuse(terminal, false, "Unknown or incomplete option: --log");
        std::string path = argv[i + 1];
        terminal = keepStandardError();
        // Cleared first so a failure that sets no errno still gets a readable reason below.
        errno = 0;
        // stdout is opened with "w" once to truncate the file, then reopened in append mode, and
        // stderr too, so both streams write at the file's current end instead of overwriting each
        // other's lines at their own offsets.
        if (!reopen(path, "w", stdout) || !reopen(path, "a", stdout) ||
            !reopen(path, "a", stderr)) {
            const char* reason = errno != 0 ? strerror(errno) : "cannot be opened";
            return refuse(terminal, false, "Cannot write the log file '%s': %s", path.c_str(),
                          reason);
        }
        // Unbuffered streams keep lines from stdout and stderr in the order they happen.
        setvbuf(stdout, NULL, _IONBF, 0);
        setvbuf(stderr, NULL, _IONBF, 0);
        // From here on SDL_Log goes through log and gains the tick stamp.
        SDL_LogSetOutputFunction(log, NULL);
        logIsFile = true;
        break;
    }

    bool logSeen = false;
    bool speedSeen = false;
    bool frequenciesSeen = false;
    bool resultsSeen = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // --help and --version end parsing at once with 0, so arguments after them are never
        // checked, while a bad option before them has already been refused.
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
        } else if (strcmp(arg, "--hearing-test") == 0 && instrument && !hearingTest) {
            hearingTest = true;
        } else if (strcmp(arg, "--frequencies") == 0 && instrument &&
                   !repeatOrLast(frequenciesSeen, i, argc)) {
            frequenciesSeen = true;
            // repeatOrLast has ensured a value follows, so argv[++i] stays below argc, and the
            // value is consumed so the loop never treats it as an option.
            const char* value = argv[++i];
            std::string why;
            if (!parseFrequencies(value, frequencies, why))
                return refuse(terminal, logIsFile, "Invalid --frequencies value '%s': %s", value,
                              why.c_str());
        } else if (strcmp(arg, "--results") == 0 && instrument &&
                   !repeatOrLast(resultsSeen, i, argc)) {
            resultsSeen = true;
            resultsDirectory = argv[++i];
            if (resultsDirectory.empty() || !validUtf8(resultsDirectory))
                return refuse(terminal, logIsFile,
                              "Invalid --results value '%s': give a directory as UTF-8 text",
                              resultsDirectory.c_str());
        } else if (strcmp(arg, "--log") == 0 && !repeatOrLast(logSeen, i, argc)) {
            // The value was handled by the first pass; it is stepped over so it is not read as an
            // option.
            logSeen = true;
            ++i;
        } else if (strcmp(arg, "--demo-speed") == 0 && !repeatOrLast(speedSeen, i, argc)) {
            speedSeen = true;
            const char* value = argv[++i];
            char* end = NULL;
            speed = strtod(value, &end);
            // The whole text must be a finite number in range: "2x" leaves end on 'x', "nan" and
            // "inf" fail isfinite, 0.05 falls below 0.1.
            if (end == value || *end != '\0' || !std::isfinite(speed) || speed < 0.1 || speed > 100)
                return refuse(terminal, logIsFile,
                              "Invalid --demo-speed value '%s': give a number from 0.1 to 100",
                              value);
        } else if (strcmp(arg, "--frequency") == 0 && instrument &&
                   !repeatOrLast(frequency.has_value(), i, argc)) {
            // has_value serves as the repeat flag, so a second --frequency is refused.
            const char* value = argv[++i];
            double hz = 0;
            if (!parseHertz(value, hz))
                return refuse(terminal, logIsFile,
                              "Invalid --frequency value '%s': give hertz from 20 to 20000", value);
            frequency = hz;
        } else if (strcmp(arg, "--ear") == 0 && instrument &&
                   !repeatOrLast(ear.has_value(), i, argc)) {
            const char* value = argv[++i];
            int side = 0;
            if (!parseEar(value, side))
                return refuse(terminal, logIsFile,
                              "Invalid --ear value '%s': give links, beide or rechts (or left, "
                              "both, right)",
                              value);
            ear = side;
        } else if (strcmp(arg, "--level") == 0 && instrument &&
                   !repeatOrLast(level.has_value(), i, argc)) {
            const char* value = argv[++i];
            int percent = 0;
            if (!parseLevel(value, percent))
                return refuse(terminal, logIsFile,
                              "Invalid --level value '%s': give a whole number from 0 to 100",
                              value);
            level = percent;
        } else if (strcmp(arg, "--play") == 0 && instrument && !play) {
            play = true;
        } else {
            return refuse(terminal, logIsFile, "Unknown or incomplete option: %s", arg);
        }
    }
    // The combination checks run after the loop, so the order of options does not matter.
    if (speedSeen && !testmode && !hearingTest)
        return refuse(terminal, logIsFile, "--demo-speed needs --testmode or --hearing-test");
    if (testmode && smoke)
        return refuse(terminal, logIsFile, "--testmode and --smoke-test cannot be combined");
    // The tour and the preview script the instrument; a test needs a person at the keys.
    if (hearingTest && (testmode || smoke))
        return refuse(terminal, logIsFile, "--hearing-test and %s cannot be combined",
                      testmode ? "--testmode" : "--smoke-test");
    if ((frequenciesSeen || resultsSeen) && !hearingTest)
        return refuse(terminal, logIsFile, "%s needs --hearing-test",
                      frequenciesSeen ? "--frequencies" : "--results");
    // The tour checks where its own walk ends and the hearing test sets its own tones, so both
    // start from the instrument's own state.
    const char* startOption = frequency ? "--frequency"
                              : ear     ? "--ear"
                              : level   ? "--level"
                              : play    ? "--play"
                                        : NULL;
    // The optionals are tested for presence, so "--ear beide" (0) and "--level 0" count as given.
    if ((testmode || hearingTest) && startOption)
        return refuse(terminal, logIsFile, "%s and %s cannot be combined",
                      testmode ? "--testmode" : "--hearing-test", startOption);
    // The version line is the first entry written to a fresh log.
    release(terminal);
    SDL_Log("Version %s (%s)", KAVONI_VERSION, KAVONI_BUILD_TYPE);
    return 0;
}

std::string defaultResultsDirectory() {
#ifndef _WIN32
    // The XDG rules take an empty or relative value as unset; SDL 2.26 would build "/kavoni/"
    // from an empty one, or a directory below wherever the program was started.
    const char* xdg = getenv("XDG_DATA_HOME");
    // setenv-style changes hold for the whole process, so every later reader of XDG_DATA_HOME sees
    // it unset too.
    if (xdg && xdg[0] != '/') unsetenv("XDG_DATA_HOME");
#endif
    // NULL from SDL means no usable directory and becomes the empty string; SDL's buffer is copied
    // and freed.
    char* path = SDL_GetPrefPath("", "kavoni");
    if (!path) return std::string();
    std::string result = path;
    SDL_free(path);
    return result;
}

bool makeDirectories(const std::string& path) {
    if (path.empty()) return SDL_SetError("No directory given") == 0;
#ifdef _WIN32
    std::wstring wide;
    if (!widen(path, wide)) return SDL_SetError("Not UTF-8: '%s'", path.c_str()) == 0;
    // Parents first; those that exist already, or cannot be made because a drive or share
    // stands there, are judged by the last step alone.
    for (size_t i = 1; i < wide.size(); ++i)
        if (wide[i] == L'\\' || wide[i] == L'/') CreateDirectoryW(wide.substr(0, i).c_str(), NULL);
    // Only the last CreateDirectoryW is judged; an existing path passes, and the attribute test
    // then rejects a file standing under that name.
    if (!CreateDirectoryW(wide.c_str(), NULL) && GetLastError() != ERROR_ALREADY_EXISTS)
        return windowsFailure("Cannot create the directory", path) == 0;
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return SDL_SetError("Not a directory: '%s'", path.c_str()) == 0;
    return true;
#else
    // Each prefix ending before a '/' is made, then the whole path at i == size; starting at 1
    // skips the empty prefix of an absolute path. For "/a/b": "/a", then "/a/b".
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        std::string part = path.substr(0, i);
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
            return posixFailure("Cannot create the directory", part) == 0;
    }
    struct stat info;
    // EEXIST is also given when a file stands in the way, so the final stat decides whether a
    // directory is really there.
    if (stat(path.c_str(), &info) != 0) return posixFailure("Cannot reach", path) == 0;
    if (!S_ISDIR(info.st_mode)) return SDL_SetError("Not a directory: '%s'", path.c_str()) == 0;
    return true;
#endif
}

bool replaceFile(const std::string& from, const std::string& to) {
#ifdef _WIN32
    std::wstring wideFrom, wideTo;
    if (!widen(from, wideFrom) || !widen(to, wideTo))
        return SDL_SetError("Not UTF-8: '%s'", to.c_str()) == 0;
    // MOVEFILE_WRITE_THROUGH makes the call return only once the move has been flushed to disk.
    if (!MoveFileExW(wideFrom.c_str(), wideTo.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return windowsFailure("Cannot rename to", to) == 0;
    return true;
#else
    // On POSIX rename replaces an existing target atomically.
    if (rename(from.c_str(), to.c_str()) != 0) return posixFailure("Cannot rename to", to) == 0;
    return true;
#endif
}

bool removeFile(const std::string& path) {
#ifdef _WIN32
    std::wstring wide;
    if (!widen(path, wide) || !DeleteFileW(wide.c_str()))
        return windowsFailure("Cannot remove", path) == 0;
    return true;
#else
    if (unlink(path.c_str()) != 0) return posixFailure("Cannot remove", path) == 0;
    return true;
#endif
}

bool fileExists(const std::string& path) {
#ifdef _WIN32
    std::wstring wide;
    // Any existing entry counts, file or directory; on Windows a path that is not UTF-8 counts as
    // absent.
    return widen(path, wide) && GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    struct stat info;
    return stat(path.c_str(), &info) == 0;
#endif
}

std::vector<std::string> directoryEntries(const std::string& path) {
    std::vector<std::string> names;
#ifdef _WIN32
    std::wstring wide;
    if (!widen(path, wide)) return names;
    // A separator is added unless present, and the "*" pattern then matches every entry.
    if (!wide.empty() && wide.back() != L'\\' && wide.back() != L'/') wide += L'\\';
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((wide + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        windowsFailure("Cannot read the directory", path);
        return names;
    }
    do {
        std::string name = narrow(found.cFileName);
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
#else
    DIR* dir = opendir(path.c_str());
    if (!dir) {
        posixFailure("Cannot read the directory", path);
        return names;
    }
    // Names come in the order the system returns them; no sorting is done.
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
#endif
    return names;
}
