// A scratch directory under /tmp that is removed with everything in it when the object goes.
#pragma once

#include <string>

namespace KavoniTest {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Empty when the directory could not be made.
    const std::string& path() const { return dirPath; }
    std::string file(const std::string& name) const { return dirPath + "/" + name; }

  private:
    std::string dirPath;
};

} // namespace KavoniTest
