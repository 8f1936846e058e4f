// Scratch directories for the test rig.
#include "TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace KavoniTest {

TempDir::TempDir() {
    std::string pattern = "/tmp/kavoni-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp replaces the trailing X's in place, so it needs a writable NUL-terminated copy. On
    // failure dirPath stays empty.
    if (mkdtemp(buffer.data())) dirPath = buffer.data();
}

TempDir::~TempDir() {
    if (dirPath.empty()) return;
    std::error_code ignored;
    // The error_code overload reports failures into `ignored` instead of throwing out of the
    // destructor.
    std::filesystem::remove_all(dirPath, ignored);
}

} // namespace KavoniTest
