// Installing the program: `cmake --install` into a private prefix gives the standard layout and
// nothing else, the program there draws the build tree's preview from an unrelated directory,
// the desktop entry and metainfo pass their validators; the Debian package passes lintian and,
// as root, installs with apt, runs from /usr/bin and purges without leaving a file behind.
#include "TempDir.h"
#include "XSession.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace KavoniTest;
namespace fs = std::filesystem;

const std::string appId = KAVONI_APP_ID;

std::string quoted(const std::string& path) {
    return "'" + path + "'";
}

struct Preview {
    int exitCode = -1;
    std::string output;
    std::string bytes; // the BMP file, empty when none was written
};

// Runs `executable --smoke-test` on the display in a fresh working directory of its own.
Preview smokePreview(const XServer& x, const std::string& executable) {
    Preview preview;
    TempDir work;
    ProgramOptions options;
    options.executable = executable;
    options.arguments = {"--smoke-test"};
    options.environment = x.environment();
    options.environment.push_back({"SDL_AUDIODRIVER", "dummy"});
    options.workingDirectory = work.path();
    Program program;
    if (work.path().empty() || !program.start(options)) return preview;
    preview.exitCode = program.waitExit(20000).value_or(-1);
    preview.output = program.output();
    preview.bytes = readAll(work.file("kavoni-preview.bmp"));
    return preview;
}

// The build tree's program and the one under test draw the same preview, byte for byte.
void expectSamePreview(const std::string& executable) {
    XServer x;
    ASSERT_TRUE(x.start());
    const Preview reference = smokePreview(x, KAVONI_EXE);
    ASSERT_EQ(reference.exitCode, 0) << reference.output;
    ASSERT_FALSE(reference.bytes.empty());
    const Preview preview = smokePreview(x, executable);
    EXPECT_EQ(preview.exitCode, 0) << preview.output;
    EXPECT_EQ(preview.bytes.size(), reference.bytes.size());
    EXPECT_TRUE(preview.bytes == reference.bytes) << "the previews differ";
}

// Regular files and links below `root`, as paths relative to it.
std::set<std::string> filesUnder(const fs::path& root) {
    std::set<std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory()) files.insert(fs::relative(entry.path(), root).string());
    return files;
}

bool install(const std::string& prefix, std::string& output) {
    const CommandResult result = run(quoted(KAVONI_CMAKE) + " --install " +
                                         quoted(KAVONI_BUILD_DIR) + " --prefix " + quoted(prefix),
                                     {}, 60000);
    output = result.output;
    return result.exitCode == 0;
}

// The value of `key=` in a desktop entry's text, empty when it has none.
std::string desktopValue(const std::string& entry, const std::string& key) {
    for (const std::string& line : linesOf(entry))
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "";
}

// ---------------------------------------------------------------------------------------------
// cmake --install

TEST(Installed, StandardLayoutAndNothingElse) {
    TempDir prefix;
    std::string output;
    ASSERT_TRUE(install(prefix.path(), output)) << output;

    std::set<std::string> expected = {
        "bin/kavoni",
        "share/kavoni/InstrumentSerif.ttf",
        "share/kavoni/InstrumentSerif-OFL.txt",
        "share/kavoni/instrument-brass.png",
        "share/applications/" + appId + ".desktop",
        "share/metainfo/" + appId + ".metainfo.xml",
        "share/icons/hicolor/scalable/apps/" + appId + ".svg",
        "share/man/man1/kavoni.1.gz",
        "share/doc/kavoni/copyright",
        "share/doc/kavoni/changelog.gz",
        "share/doc/kavoni/README.md",
    };
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        expected.insert("share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) +
                        "/apps/" + appId + ".png");
    const std::set<std::string> installed = filesUnder(prefix.path());
    for (const std::string& file : expected)
        EXPECT_TRUE(installed.count(file)) << "missing: " << file;
    for (const std::string& file : installed)
        EXPECT_TRUE(expected.count(file)) << "not expected: " << file;
    EXPECT_FALSE(fs::exists(fs::path(prefix.path()) / "lib")) << "nothing of ours belongs in lib";
    EXPECT_EQ(access(prefix.file("bin/kavoni").c_str(), X_OK), 0);
}

TEST(Installed, RunsFromAnUnrelatedDirectoryOnItsOwnData) {
    TempDir prefix;
    std::string output;
    ASSERT_TRUE(install(prefix.path(), output)) << output;
    const std::string program = prefix.file("bin/kavoni");
    expectSamePreview(program);

    // Without the installed font nothing else stands in for it: the data came from share/.
    fs::remove(prefix.file("share/kavoni/InstrumentSerif.ttf"));
    XServer x;
    ASSERT_TRUE(x.start());
    const Preview missing = smokePreview(x, program);
    EXPECT_EQ(missing.exitCode, 1) << missing.output;
    EXPECT_NE(missing.output.find("Schrift data/InstrumentSerif.ttf fehlt"), std::string::npos)
        << missing.output;
}

TEST(Installed, DesktopEntryAndMetainfoPassTheirValidatorsAndNameWhatIsInstalled) {
    TempDir prefix;
    std::string output;
    ASSERT_TRUE(install(prefix.path(), output)) << output;
    const std::string desktop = prefix.file("share/applications/" + appId + ".desktop");
    const std::string metainfo = prefix.file("share/metainfo/" + appId + ".metainfo.xml");

    struct Validator {
        std::string command;
    };
    const Validator validators[] = {
        {"desktop-file-validate " + quoted(desktop)},
        {"appstreamcli validate --no-net --no-color " + quoted(metainfo)},
    };
    for (const Validator& v : validators) {
        SCOPED_TRACE(v.command);
        const CommandResult result = run(v.command, {}, 60000);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        for (const std::string& line : linesOf(result.output)) {
            EXPECT_EQ(line.rfind("E:", 0), std::string::npos) << line;
            EXPECT_EQ(line.rfind("W:", 0), std::string::npos) << line;
            EXPECT_EQ(line.find("error"), std::string::npos) << line;
            EXPECT_EQ(line.find("warning"), std::string::npos) << line;
        }
    }

    // A launcher that names another program or icon shows nothing or starts nothing.
    const std::string entry = readAll(desktop);
    EXPECT_TRUE(fs::exists(prefix.file("bin/" + desktopValue(entry, "Exec"))))
        << "Exec=" << desktopValue(entry, "Exec");
    EXPECT_TRUE(fs::exists(
        prefix.file("share/icons/hicolor/scalable/apps/" + desktopValue(entry, "Icon") + ".svg")))
        << "Icon=" << desktopValue(entry, "Icon");
    // The second action starts the hearing test with the same program.
    const size_t action = entry.find("\n[Desktop Action hearing-test]\n");
    ASSERT_NE(action, std::string::npos) << entry;
    EXPECT_EQ(desktopValue(entry.substr(action), "Exec"),
              desktopValue(entry, "Exec") + " --hearing-test");
    EXPECT_EQ(desktopValue(entry.substr(action), "Name[de]"), "Hörtest starten");
    const std::string meta = readAll(metainfo);
    EXPECT_NE(meta.find("<id>" + appId + "</id>"), std::string::npos);
    EXPECT_NE(meta.find("<launchable type=\"desktop-id\">" + appId + ".desktop</launchable>"),
              std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// The Debian package, built by the test that sets up this group

const std::string package =
    std::string(KAVONI_PACKAGE_DIR) + "/kavoni_" + KAVONI_DEBIAN_VERSION + "_amd64.deb";

TEST(DebianPackage, NamedForItsVersionAndDependsOnTheLibrariesItLinks) {
    ASSERT_TRUE(fs::is_regular_file(package)) << package;
    const CommandResult version = run("dpkg-deb -f " + quoted(package) + " Version");
    EXPECT_EQ(version.output, std::string(KAVONI_DEBIAN_VERSION) + "\n");
    const CommandResult depends = run("dpkg-deb -f " + quoted(package) + " Depends");
    for (const char* library : {"libsdl2-2.0-0", "libsdl2-image-2.0-0", "libsdl2-ttf-2.0-0"})
        EXPECT_NE(depends.output.find(library), std::string::npos) << depends.output;
}

TEST(DebianPackage, LintianShowsNoErrorOrWarning) {
    ASSERT_TRUE(fs::is_regular_file(package)) << package;
    // Lintian leaves a temporary file of its own behind; it goes with this directory.
    TempDir scratch;
    const CommandResult lintian =
        run("lintian " + quoted(package), {{"TMPDIR", scratch.path()}}, 300000);
    EXPECT_EQ(lintian.exitCode, 0) << lintian.output;
    for (const std::string& line : linesOf(lintian.output)) {
        EXPECT_EQ(line.rfind("E:", 0), std::string::npos) << line;
        EXPECT_EQ(line.rfind("W:", 0), std::string::npos) << line;
    }
}

// Holds an exclusive lock for its lifetime, so test runs sharing a machine take turns with dpkg.
// The lock file goes with the lock, so nothing stays behind: a waiter that then holds a file no
// longer under that name opens the name again.
class MachineLock {
  public:
    explicit MachineLock(std::string name) : path(std::move(name)) {
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            const int candidate = open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
            if (candidate < 0) return;
            struct stat held, named;
            if (flock(candidate, LOCK_EX) == 0 && fstat(candidate, &held) == 0 &&
                stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
                held.st_ino == named.st_ino)
                fd = candidate;
            else
                close(candidate);
        }
    }
    ~MachineLock() {
        if (fd < 0) return;
        unlink(path.c_str());
        close(fd);
    }
    MachineLock(const MachineLock&) = delete;
    MachineLock& operator=(const MachineLock&) = delete;
    bool held() const { return fd >= 0; }

  private:
    std::string path;
    int fd = -1;
};

TEST(DebianPackage, InstallsWithAptRunsAndPurgesWithoutATrace) {
    if (geteuid() != 0) GTEST_SKIP() << "installing a package needs root";
    ASSERT_TRUE(fs::is_regular_file(package)) << package;
    MachineLock lock("/tmp/kavoni-package-test.lock");
    ASSERT_TRUE(lock.held());
    const Environment apt = {{"DEBIAN_FRONTEND", "noninteractive"}};
    const std::string aptGet = "apt-get -y -q -o DPkg::Lock::Timeout=300 ";

    const CommandResult installed =
        run(aptGet + "install --allow-downgrades " + quoted(package), apt, 600000);
    ASSERT_EQ(installed.exitCode, 0) << installed.output;
    const CommandResult listing = run("dpkg-query -L kavoni");
    std::vector<std::string> files;
    std::vector<std::string> ownDirectories;
    for (const std::string& path : linesOf(listing.output)) {
        if (fs::is_regular_file(path) || fs::is_symlink(path))
            files.push_back(path);
        else if (fs::is_directory(path) && path.find("kavoni") != std::string::npos)
            ownDirectories.push_back(path);
    }
    EXPECT_TRUE(std::find(files.begin(), files.end(), "/usr/bin/kavoni") != files.end());

    expectSamePreview("/usr/bin/kavoni");

    const CommandResult purged = run(aptGet + "purge kavoni", apt, 600000);
    EXPECT_EQ(purged.exitCode, 0) << purged.output;
    for (const std::string& path : files)
        EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << "left behind: " << path;
    for (const std::string& path : ownDirectories)
        EXPECT_FALSE(fs::exists(path)) << "left behind: " << path;
    const CommandResult status = run("dpkg-query -W -f='${Status}' kavoni");
    EXPECT_EQ(status.output.find("ok installed"), std::string::npos) << status.output;
}

} // namespace
