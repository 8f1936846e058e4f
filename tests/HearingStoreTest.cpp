// Where results go and how they are written: the data directory under the XDG rules, directories
// made on the way, whole files through a temporary name, and names that never overwrite.
#include "HearingStore.h"
#include "DeploymentRuntime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Store : public ::testing::Test {
  protected:
    std::string dir;
    void SetUp() override {
        char pattern[] = "/tmp/kavoni-store-XXXXXX";
        dir = mkdtemp(pattern);
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
};

// SDL reads the variables at each call, so each case sets them and asks again.
TEST_F(Store, DataDirectoryTakesAnEmptyOrRelativeXdgDataHomeAsUnset) {
    struct Case {
        const char* xdg; // nullptr: unset
        std::string expected;
    } cases[] = {
        {nullptr, dir + "/home/.local/share/kavoni/"},
        {"", dir + "/home/.local/share/kavoni/"},
        {"relative/data", dir + "/home/.local/share/kavoni/"},
        {"ABSOLUTE", dir + "/xdg/kavoni/"},
    };
    std::string savedHome = getenv("HOME") ? getenv("HOME") : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xdg ? c.xdg : "unset");
        setenv("HOME", (dir + "/home").c_str(), 1);
        if (!c.xdg)
            unsetenv("XDG_DATA_HOME");
        else if (std::string(c.xdg) == "ABSOLUTE")
            setenv("XDG_DATA_HOME", (dir + "/xdg").c_str(), 1);
        else
            setenv("XDG_DATA_HOME", c.xdg, 1);
        EXPECT_EQ(hearingResultsDirectory(""), c.expected);
        struct stat info;
        EXPECT_EQ(stat(c.expected.c_str(), &info), 0);
    }
    setenv("HOME", savedHome.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
}

TEST_F(Store, ChosenDirectoryIsMadeWithItsParents) {
    EXPECT_EQ(hearingResultsDirectory(dir + "/a/b ü/c"), dir + "/a/b ü/c/");
    EXPECT_EQ(hearingResultsDirectory(dir + "/a/"), dir + "/a/");
    std::ofstream(dir + "/file") << "x";
    EXPECT_EQ(hearingResultsDirectory(dir + "/file"), "");
    EXPECT_NE(std::string(SDL_GetError()).find("Not a directory"), std::string::npos);
    EXPECT_EQ(hearingResultsDirectory(dir + "/file/below"), "");
}

TEST_F(Store, WholeFilesReplaceAndLeaveNoTemporary) {
    const std::string path = dir + "/hoertest-20260101-120000.csv";
    ASSERT_TRUE(writeWholeFile(path, "first\n"));
    ASSERT_TRUE(writeWholeFile(path, "second\n"));
    EXPECT_EQ(readFile(path), "second\n");
    EXPECT_FALSE(fileExists(partialPath(path)));
    EXPECT_EQ(directoryEntries(dir).size(), 1u);

    // A directory that is not there: nothing written, the reason kept.
    EXPECT_FALSE(writeWholeFile(dir + "/missing/x.csv", "text"));
    EXPECT_NE(std::string(SDL_GetError()).find("missing"), std::string::npos) << SDL_GetError();
    EXPECT_FALSE(fileExists(dir + "/missing"));

    // A rename that cannot happen (a directory stands at the name) leaves no temporary.
    ASSERT_TRUE(makeDirectories(dir + "/taken.csv/inside"));
    EXPECT_FALSE(writeWholeFile(dir + "/taken.csv", "text"));
    EXPECT_FALSE(fileExists(partialPath(dir + "/taken.csv")));
}

TEST_F(Store, NewResultsNeverTakeAnExistingName) {
    const std::string stem = "hoertest-20260101-120000";
    EXPECT_EQ(freshResultPath(dir + "/", stem), dir + "/" + stem);
    std::ofstream(dir + "/" + stem + ".csv") << "x";
    EXPECT_EQ(freshResultPath(dir + "/", stem), dir + "/" + stem + "-2");
    std::ofstream(dir + "/" + stem + "-2.png") << "x";
    EXPECT_EQ(freshResultPath(dir + "/", stem), dir + "/" + stem + "-3");
}

} // namespace
