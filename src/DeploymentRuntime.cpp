// Option parsing, UTF-8 log-file redirection and the stamped log format.
#include "DeploymentRuntime.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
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

} // namespace

FILE* DeploymentOptions::reopen(const std::string& name, const char* mode, FILE* stream) {
    bool truncate = mode && mode[0] == 'w';
#ifdef _WIN32
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.c_str(), -1, NULL, 0);
    if (length == 0) return NULL;
    std::wstring wide(length, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, &wide[0], length);
    return _wfreopen(wide.c_str(), truncate ? L"w" : L"a", stream);
#else
    if (!validUtf8(name) || name.find('\0') != std::string::npos) return NULL;
    return freopen(name.c_str(), truncate ? "w" : "a", stream);
#endif
}

void DeploymentOptions::log(void*, int, SDL_LogPriority, const char* message) {
    fprintf(stderr, "[%u] %s\n", (unsigned)SDL_GetTicks(), message);
    fflush(stderr);
}

int DeploymentOptions::parse(int argc, char** argv, bool instrument) {
    // Redirect first, so every later line, complaints included, lands in the file.
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--log") != 0) continue;
        if (i + 1 >= argc) return 2;
        std::string path = argv[i + 1];
        if (!reopen(path, "w", stdout) || !reopen(path, "a", stdout) || !reopen(path, "a", stderr))
            return 2;
        setvbuf(stdout, NULL, _IONBF, 0);
        setvbuf(stderr, NULL, _IONBF, 0);
        SDL_LogSetOutputFunction(log, NULL);
        break;
    }

    bool logSeen = false;
    bool speedSeen = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (strcmp(arg, "--testmode") == 0 && !testmode) {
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
                return 2;
        } else {
            SDL_Log("Unknown or incomplete option: %s", arg);
            return 2;
        }
    }
    if ((speedSeen && !testmode) || (testmode && smoke)) return 2;
    SDL_Log("Version %s (%s)", KAVONI_VERSION, KAVONI_BUILD_TYPE);
    return 0;
}
