// libFuzzer target for the command line: the option parser, the UTF-8 check of log paths and
// the redirection of stdout and stderr into the log file. The input is the argument list, one
// argument after another, separated by NUL bytes.
//
// Log paths are confined to a private scratch directory (".." components are neutralised), the
// file is removed after each run, and both standard streams are put back on their original
// descriptors, so a run neither writes elsewhere nor changes what the next run starts from.
#include "DeploymentRuntime.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string scratch;
FILE* probeStream = nullptr;
// libFuzzer's -close_fd_mask silences descriptors 1 and 2 after initialising; broken invariants
// are reported through this copy of the original standard error.
int reportFd = 2;

void silent(void*, int, SDL_LogPriority, const char*) {}

void check(bool condition, const char* what) {
    if (condition) return;
    std::string line = std::string("broken: ") + what + "\n";
    ssize_t ignored = write(reportFd, line.data(), line.size());
    (void)ignored;
    abort();
}

// Well-formed UTF-8 after the Unicode standard's table of byte ranges, written independently of
// the program's decoder so the two can be compared.
bool wellFormedUtf8(const std::string& text) {
    const unsigned char* s = (const unsigned char*)text.data();
    size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        unsigned char b = s[i];
        if (b <= 0x7F) {
            ++i;
            continue;
        }
        size_t length;
        unsigned char low = 0x80, high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b == 0xE0) {
            length = 3;
            low = 0xA0;
        } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
            length = 3;
        } else if (b == 0xED) {
            length = 3;
            high = 0x9F;
        } else if (b == 0xF0) {
            length = 4;
            low = 0x90;
        } else if (b >= 0xF1 && b <= 0xF3) {
            length = 4;
        } else if (b == 0xF4) {
            length = 4;
            high = 0x8F;
        } else {
            return false;
        }
        if (n - i < length || s[i + 1] < low || s[i + 1] > high) return false;
        for (size_t k = 2; k < length; ++k)
            if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
        i += length;
    }
    return true;
}

// The fuzzed path inside the scratch directory, with every ".." component made harmless.
std::string confined(const std::string& path) {
    std::string result = scratch + "/";
    size_t start = 0;
    while (true) {
        size_t end = path.find('/', start);
        std::string part =
            path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        result += part == ".." ? "__" : part;
        if (end == std::string::npos) break;
        result += '/';
        start = end + 1;
    }
    return result;
}

void emptyScratch() {
    DIR* dir = opendir(scratch.c_str());
    check(dir != nullptr, "scratch directory readable");
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") unlink((scratch + "/" + name).c_str());
    }
    closedir(dir);
}

// After a failed reopen the stream is closed; open it again on its own descriptor, then point
// that descriptor back at what it was before the run.
void restore(FILE* stream, int fd, int saved) {
    fflush(stream);
    if (fileno(stream) != fd)
        check(freopen("/dev/null", "a", stream) != nullptr, "stream reopened");
    check(fileno(stream) == fd, "stream back on its descriptor");
    check(dup2(saved, fd) == fd, "descriptor restored");
}

int lowestFreeDescriptor() {
    int fd = dup(0);
    close(fd);
    return fd;
}

void removeScratch() {
    emptyScratch();
    rmdir(scratch.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    reportFd = dup(STDERR_FILENO);
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kavoni-fuzz-XXXXXX";
    check(mkdtemp(&pattern[0]) != nullptr, "scratch directory made");
    scratch = pattern;
    // libFuzzer ends a run that stays within its limits with exit(); tools/fuzz.sh removes the
    // directory after any other end.
    atexit(removeScratch);
    probeStream = fopen("/dev/null", "a");
    check(probeStream != nullptr, "probe stream opened");
    SDL_LogSetOutputFunction(silent, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args{"kavoni"};
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += (char)data[i];
        }
    }
    if (size > 0) args.push_back(current);
    if (args.size() > 64) return 0;

    // Whatever follows "--log" may become the log file's path.
    std::vector<std::string> paths;
    for (size_t i = 1; i + 1 < args.size(); ++i) {
        if (args[i] != "--log") continue;
        paths.push_back(args[i + 1]);
        args[i + 1] = confined(args[i + 1]);
        ++i;
    }

    // The UTF-8 check agrees with the independent one: invalid paths and only those are refused
    // with EILSEQ before anything is opened.
    for (const std::string& path : paths) {
        errno = 0;
        FILE* reopened = DeploymentOptions::reopen(confined(path), "a", probeStream);
        bool refusedAsText = !reopened && errno == EILSEQ;
        check(refusedAsText == !wellFormedUtf8(path),
              "UTF-8 check agrees with the standard's table");
        if (!reopened)
            check(freopen("/dev/null", "a", probeStream) == probeStream, "probe reopened");
        emptyScratch();
    }

    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    int savedOut = dup(STDOUT_FILENO);
    int savedErr = dup(STDERR_FILENO);
    // Taken while the saved copies are open, so a descriptor the parser keeps shows up here.
    int freeBefore = lowestFreeDescriptor();
    DeploymentOptions options;
    options.speed = 1.0;
    int result = options.parse((int)args.size(), argv.data(), true);
    restore(stdout, STDOUT_FILENO, savedOut);
    restore(stderr, STDERR_FILENO, savedErr);
    check(lowestFreeDescriptor() == freeBefore, "no descriptor left open");
    close(savedOut);
    close(savedErr);
    SDL_LogSetOutputFunction(silent, nullptr);
    emptyScratch();

    check(result == 0 || result == 2, "result is 0 or 2");
    if (result == 0 && !options.finished) {
        check(!(options.testmode && options.smoke), "test tour and preview never both");
        check(std::isfinite(options.speed) && options.speed >= 0.1 && options.speed <= 100,
              "speed within 0.1..100");
        check(options.testmode || options.hearingTest || options.speed == 1.0,
              "speed only with the test tour or the hearing test");
        check(!(options.hearingTest && (options.testmode || options.smoke)),
              "hearing test never with the tour or the preview");
        check(options.hearingTest ||
                  (options.frequencies.empty() && options.resultsDirectory.empty()),
              "frequencies and results only with the hearing test");
        for (size_t i = 0; i < options.frequencies.size(); ++i) {
            double hz = options.frequencies[i];
            check(hz >= 20 && hz <= 20000, "test frequencies within 20..20000 Hz");
            check(std::count(options.frequencies.begin(), options.frequencies.end(), hz) == 1,
                  "each test frequency once");
        }
        bool startState = options.frequency || options.ear || options.level || options.play;
        check(!((options.testmode || options.hearingTest) && startState),
              "test tour and hearing test never from a given start state");
        check(!options.frequency || (std::isfinite(*options.frequency) &&
                                     *options.frequency >= 20 && *options.frequency <= 20000),
              "start frequency within 20..20000 Hz");
        check(!options.ear || (*options.ear >= -1 && *options.ear <= 1), "start ear one of three");
        check(!options.level || (*options.level >= 0 && *options.level <= 100),
              "start level within 0..100");
    }
    return 0;
}
