// Results files: the directory, writing through a temporary name, earlier results.
#include "HearingStore.h"

#include "DeploymentRuntime.h"

#include <SDL.h>

#include <vector>

namespace {

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool separatorAtEnd(const std::string& path) {
    return !path.empty() && (path.back() == '/' || path.back() == '\\');
}

// Earlier results are small; a file far larger is not one of ours and is not read whole.
const Sint64 largestResult = 1 << 20;

// Reads the whole file only when its size is known and at most largestResult; a negative size
// fails, and the file is closed on every path after it opens.
bool readSmallFile(const std::string& path, std::string& content) {
    SDL_RWops* file = SDL_RWFromFile(path.c_str(), "rb");
    if (!file) return false;
    Sint64 size = SDL_RWsize(file);
    bool ok = size >= 0 && size <= largestResult;
    if (ok) {
        content.assign((size_t)size, '\0');
        // An empty file succeeds without a read call, so `&content[0]` is never taken on an empty
        // string.
        ok = size == 0 || SDL_RWread(file, &content[0], 1, (size_t)size) == (size_t)size;
    }
    SDL_RWclose(file);
    return ok;
}

} // namespace

// An empty result means no usable directory, either because no default exists or because creating
// it failed; a separator is added only when missing, so "/tmp/r" becomes "/tmp/r/" while "C:\r\"
// stays.
std::string hearingResultsDirectory(const std::string& chosen) {
    std::string directory = chosen.empty() ? defaultResultsDirectory() : chosen;
    if (directory.empty()) return std::string();
    if (!makeDirectories(directory)) return std::string();
    if (!separatorAtEnd(directory)) directory += '/';
    return directory;
}

std::string freshResultPath(const std::string& directory, const std::string& stem) {
    std::string path = directory + stem;
    // Either extension taken moves on: with "x.png" present, "x" becomes "x-2", then "x-3" and so
    // on until neither file exists.
    for (int n = 2; fileExists(path + ".csv") || fileExists(path + ".png"); ++n)
        path = directory + stem + "-" + std::to_string(n);
    return path;
}

std::string partialPath(const std::string& path) {
    return path + ".part";
}

bool commitFile(const std::string& path) {
    std::string partial = partialPath(path);
    if (replaceFile(partial, path)) return true;
    // The rename's reason is copied before removeFile, which may overwrite SDL's error, and is set
    // again afterwards.
    std::string reason = SDL_GetError();
    removeFile(partial);
    SDL_SetError("%s", reason.c_str());
    return false;
}

bool writeWholeFile(const std::string& path, const std::string& content) {
    std::string partial = partialPath(path);
    SDL_RWops* file = SDL_RWFromFile(partial.c_str(), "wb");
    if (!file) return false;
    bool written = SDL_RWwrite(file, content.data(), 1, content.size()) == content.size();
    // Kept now, because the close below may change SDL's error.
    std::string reason = written ? "" : SDL_GetError();
    // Closing flushes; a full disk often shows only here.
    if (SDL_RWclose(file) != 0 && written) {
        written = false;
        reason = SDL_GetError();
    }
    if (!written) {
        removeFile(partial);
        SDL_SetError("Cannot write '%s': %s", partial.c_str(), reason.c_str());
        return false;
    }
    return commitFile(path);
}

bool findEarlierResult(const std::string& directory, const std::string& device,
                       const std::string& exceptTime, EarlierResult& out) {
    std::vector<std::string> texts;
    for (const std::string& name : directoryEntries(directory)) {
        // Only "hoertest-*.csv" names count; unreadable or oversized files are skipped, and
        // picking the latest is left to latestEarlierResult.
        if (name.compare(0, 9, "hoertest-") != 0 || !endsWith(name, ".csv")) continue;
        std::string content;
        if (readSmallFile(directory + name, content)) texts.push_back(content);
    }
    return latestEarlierResult(texts, device, exceptTime, out);
}
