// Where a hearing test's results go and how they get there: each file written whole under a
// temporary name in its directory and then renamed, so a crash never leaves half a file; and
// the earlier result for the same output device read back from the directory.
#pragma once

#include "HearingResults.h"

#include <ctime>
#include <string>

// The directory for results, ending in a separator and created when missing: `chosen`, or the
// user's data directory when it is empty. Empty when there is none (reason in SDL_GetError).
std::string hearingResultsDirectory(const std::string& chosen);

// The path for a new result: directory + stem, with "-2", "-3" ... added while a CSV of that
// name exists, so two tests in one second keep both. No extension.
std::string freshResultPath(const std::string& directory, const std::string& stem);

// Writes `content` to `path` through `path` + ".part"; false with the reason in SDL_GetError,
// and no file of either name left behind.
bool writeWholeFile(const std::string& path, const std::string& content);
// The temporary name a writer of its own (the card) writes to before commitFile.
std::string partialPath(const std::string& path);
// Renames the finished temporary to `path`; on failure the temporary is removed.
bool commitFile(const std::string& path);

// The latest earlier result for `device` in the directory, skipping the one of `exceptTime`.
bool findEarlierResult(const std::string& directory, const std::string& device,
                       const std::string& exceptTime, EarlierResult& out);
