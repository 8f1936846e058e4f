// A window manager's private, complete configuration for the test rig, so its placement does
// not depend on what a first run, a user's files or the distribution's defaults would give.
#pragma once

#include <string>
#include <vector>

#include "XSession.h"

namespace KavoniTest {

struct ManagerLaunch {
    std::vector<std::string> arguments; // given to the manager
    Environment environment;            // added to the manager's environment
};

// Writes the configuration of `name` under `home` (an empty directory) and says how to start
// the manager with it. False when the files cannot be written. An unknown manager gets only
// the private HOME and XDG directories.
bool pinManagerConfig(const std::string& name, const std::string& home, ManagerLaunch& launch);

} // namespace KavoniTest
