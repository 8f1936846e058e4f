// Self-tests for the process and X helpers, against real Xvfb, window managers and clients.
#include "XSession.h"
#include "AudioCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#ifndef KAVONI_RIG_PROBE
#error "KAVONI_RIG_PROBE must name the probe executable"
#endif

namespace KavoniTest {
namespace {

using Clock = std::chrono::steady_clock;

bool fileExists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// A reaped process is gone; one SIGKILLed whose parent has not reaped it yet is a zombie.
bool processGone(pid_t pid) {
    // kill with signal 0 only checks that the pid exists. The state letter sits two characters
    // after the last ')', because the command name in parentheses may itself hold ')' or spaces;
    // "123 (sleep) Z …" reads as a zombie.
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // Searching again from at + 1 counts overlapping matches: "aa" occurs twice in "aaa".
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

ProgramOptions shell(const std::string& script) {
    ProgramOptions options;
    // Looked up on PATH, which is the findExecutable branch for names without a slash.
    options.executable = "sh";
    options.arguments = {"-c", script};
    return options;
}

TEST(ProgramTest, CapturesBothStreamsWithEnvironmentAndDirectory) {
    TempDir dir;
    // Exit code 3, both streams, an environment value and pwd are checked together from one run.
    ProgramOptions options = shell("echo out-$KAVONI_RIG_VALUE; echo err-line >&2; pwd; exit 3");
    options.environment = {{"KAVONI_RIG_VALUE", "seven"}};
    options.workingDirectory = dir.path();
    options.outputPath = dir.file("log.txt");
    Program program;
    ASSERT_TRUE(program.start(options));
    EXPECT_EQ(program.waitExit(5000), 3);
    EXPECT_EQ(program.exitSignal(), 0);
    const std::string output = program.output();
    EXPECT_NE(output.find("out-seven"), std::string::npos) << output;
    EXPECT_NE(output.find("err-line"), std::string::npos) << output;
    EXPECT_NE(output.find(dir.path()), std::string::npos) << output;
    EXPECT_EQ(program.outputPath(), dir.file("log.txt"));
}

TEST(ProgramTest, StartFailsForMissingExecutableOrDirectory) {
    Program missing;
    ProgramOptions absent;
    absent.executable = "/no/such/program";
    EXPECT_FALSE(missing.start(absent));
    absent.executable = "no-such-program-on-path";
    Program notOnPath;
    EXPECT_FALSE(notOnPath.start(absent));
    // A missing directory shows up through the errno pipe, not through the PATH lookup.
    ProgramOptions badDirectory = shell("true");
    badDirectory.workingDirectory = "/no/such/directory";
    Program inMissingDirectory;
    EXPECT_FALSE(inMissingDirectory.start(badDirectory));
}

TEST(ProgramTest, WaitTimesOutThenKillAndSignalEndIt) {
    Program program;
    ASSERT_TRUE(program.start(shell("exec sleep 30")));
    auto before = Clock::now();
    EXPECT_FALSE(program.waitExit(200).has_value());
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(3));
    EXPECT_TRUE(program.running());
    program.kill();
    // Once reaped, the status comes back at once even with a zero timeout.
    EXPECT_EQ(program.waitExit(0), 128 + SIGKILL);
    EXPECT_EQ(program.exitSignal(), SIGKILL);
    EXPECT_FALSE(program.running());

    Program terminated;
    ASSERT_TRUE(terminated.start(shell("exec sleep 30")));
    EXPECT_TRUE(terminated.signal(SIGTERM));
    EXPECT_EQ(terminated.waitExit(5000), 128 + SIGTERM);
    EXPECT_FALSE(terminated.signal(SIGTERM)); // nothing left to signal
}

TEST(ProgramTest, DestructorKillsTheChildAndWhatItStarted) {
    pid_t child = -1, grandchild = -1;
    {
        Program program;
        // The background sleep shares the shell's process group, so only a group kill reaches it.
        ASSERT_TRUE(program.start(shell("sleep 30 & echo bg=$!; wait")));
        ASSERT_TRUE(program.waitForOutput("\n", 5000));
        child = program.pid();
        // Skips the "bg=" prefix of the first output line to read the grandchild's pid.
        grandchild = std::atoi(program.output().c_str() + 3);
        ASSERT_GT(grandchild, 0);
    }
    EXPECT_TRUE(processGone(child));
    auto deadline = Clock::now() + std::chrono::seconds(5);
    // The orphaned grandchild is reaped by its new parent at some later moment, so this polls
    // every 20 ms for up to 5 s.
    while (!processGone(grandchild) && Clock::now() < deadline)
        usleep(20000);
    EXPECT_TRUE(processGone(grandchild));
}

TEST(ProgramTest, WaitForOutputSeesLateTextAndGivesUpWhenItCannotCome) {
    Program talker;
    ASSERT_TRUE(talker.start(shell("sleep 0.3; echo hello-late; exec sleep 30")));
    EXPECT_TRUE(talker.waitForOutput("hello-late", 5000));
    auto before = Clock::now();
    EXPECT_FALSE(talker.waitForOutput("never-said", 300));
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(3));

    // One that exits without the text is not waited on until the timeout.
    Program quitter;
    ASSERT_TRUE(quitter.start(shell("echo something-else")));
    before = Clock::now();
    // A generous timeout with a short bound shows the wait ends when the process ends, not at the
    // deadline.
    EXPECT_FALSE(quitter.waitForOutput("never-said", 20000));
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(5));
    // Text written just before exit still counts.
    Program lastWords;
    ASSERT_TRUE(lastWords.start(shell("echo final-words")));
    EXPECT_TRUE(lastWords.waitForOutput("final-words", 5000));
}

TEST(RunTest, ReturnsExitCodeAndOutputAndIsBounded) {
    auto result = run("echo to-out; echo to-err >&2; echo $KAVONI_RIG_VALUE; exit 4",
                      {{"KAVONI_RIG_VALUE", "passed"}});
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_NE(result.output.find("to-out"), std::string::npos);
    EXPECT_NE(result.output.find("to-err"), std::string::npos);
    EXPECT_NE(result.output.find("passed"), std::string::npos);

    auto before = Clock::now();
    // The script outlives its 300 ms timeout, so it is killed and reported as -1.
    EXPECT_EQ(run("echo started; sleep 30", {}, 300).exitCode, -1);
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(3));
}

TEST(XServerTest, StartsOnItsOwnDisplayAndStopsCleanly) {
    XServer first, second;
    ASSERT_TRUE(first.start());
    // -displayfd lets each server pick its own display, so two servers must get different numbers.
    ASSERT_TRUE(second.start());
    ASSERT_EQ(first.display().substr(0, 1), ":");
    EXPECT_NE(first.display(), second.display());
    // The local socket path is built from the display number after the colon.
    const std::string socket = "/tmp/.X11-unix/X" + first.display().substr(1);
    EXPECT_TRUE(fileExists(socket));

    auto root = run("xwininfo -root", first.environment());
    EXPECT_EQ(root.exitCode, 0);
    EXPECT_NE(root.output.find("Width: 1280"), std::string::npos) << root.output;
    EXPECT_NE(root.output.find("Height: 1024"), std::string::npos) << root.output;
    EXPECT_NE(root.output.find("Depth: 24"), std::string::npos) << root.output;

    const pid_t pid = first.pid();
    const std::string display = first.display();
    first.stop();
    EXPECT_TRUE(processGone(pid));
    EXPECT_TRUE(first.display().empty());
    // Other tests running alongside may take the freed display number at once, so the socket
    // and the display are only checked when nobody has.
    if (!fileExists(socket)) {
        EXPECT_NE(run("xwininfo -root", {{"DISPLAY", display}}).exitCode, 0);
    }
    // The other server is untouched.
    EXPECT_EQ(run("xwininfo -root", second.environment()).exitCode, 0);
}

TEST(XServerTest, DestructorStopsTheServer) {
    pid_t pid = -1;
    {
        XServer server;
        ASSERT_TRUE(server.start());
        pid = server.pid();
    }
    EXPECT_TRUE(processGone(pid));
}

class WindowManagerTest : public ::testing::TestWithParam<const char*> {};

TEST_P(WindowManagerTest, ComesUpAndGoesDownWithTheServer) {
    XServer server;
    ASSERT_TRUE(server.start());
    // No manager yet, so the root window carries no supporting-WM property.
    EXPECT_EQ(run("xprop -root _NET_SUPPORTING_WM_CHECK", server.environment())
                  .output.find("window id #"),
              std::string::npos);
    ASSERT_TRUE(server.startWindowManager(GetParam()));
    auto check = run("xprop -root _NET_SUPPORTING_WM_CHECK", server.environment());
    EXPECT_NE(check.output.find("window id #"), std::string::npos) << check.output;
    // A second manager is refused while managerPid is set.
    EXPECT_FALSE(server.startWindowManager(GetParam())); // one at a time
    const pid_t manager = server.windowManagerPid(), xvfb = server.pid();
    server.stop();
    EXPECT_TRUE(processGone(manager));
    EXPECT_TRUE(processGone(xvfb));
}

// Whatever a manager puts up of its own (a wallpaper helper's complaint) is something
// a dragged window snaps to; the rig's managers show nothing.
TEST_P(WindowManagerTest, ShowsNoWindowOfItsOwn) {
    XServer server;
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.startWindowManager(GetParam()));
    // fluxbox's wallpaper helper used to put its message up about 0.1 s after start.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    auto shown = run("xprop -root _NET_CLIENT_LIST", server.environment());
    // xprop lists managed windows as hex ids, so no "0x" means the client list is empty.
    EXPECT_EQ(shown.output.find("0x"), std::string::npos)
        << GetParam() << " manages a window of its own: " << shown.output;
}

INSTANTIATE_TEST_SUITE_P(Managers, WindowManagerTest, ::testing::Values("fluxbox", "openbox"));

TEST(XServerTest, UnknownWindowManagerFailsPromptly) {
    XServer server;
    ASSERT_TRUE(server.start());
    auto before = Clock::now();
    // The executable cannot be found, so spawn fails at once and no readiness polling happens.
    EXPECT_FALSE(server.startWindowManager("no-such-window-manager", 5000));
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(2));
    XServer notStarted;
    // Without a running server there is no display to start a manager on.
    EXPECT_FALSE(notStarted.startWindowManager("fluxbox", 1000));
}

TEST(XClientTest, FindsMeasuresAndPhotographsAnX11Client) {
    XServer server;
    ASSERT_TRUE(server.start());
    ProgramOptions options;
    options.executable = "xlogo";
    // No window manager runs here, so the requested position +10+20 is kept exactly.
    options.arguments = {"-geometry", "200x150+10+20"};
    options.environment = server.environment();
    Program xlogo;
    ASSERT_TRUE(xlogo.start(options));
    WindowId window = findWindow(server.display(), "^xlogo$", 10000);
    ASSERT_NE(window, 0u) << xlogo.output();
    auto geometry = windowGeometry(server.display(), window);
    ASSERT_TRUE(geometry.has_value());
    EXPECT_EQ(geometry->x, 10);
    EXPECT_EQ(geometry->y, 20);
    EXPECT_EQ(geometry->width, 200);
    EXPECT_EQ(geometry->height, 150);

    TempDir dir;
    ASSERT_TRUE(screenshot(server.display(), window, dir.file("xlogo.png")));
    Image image = readPng(dir.file("xlogo.png"));
    EXPECT_EQ(image.width, 200);
    EXPECT_EQ(image.height, 150);
    EXPECT_EQ(image.rgba.size(), 200u * 150u * 4u);

    EXPECT_EQ(findWindow(server.display(), "^no such window$", 300), 0u);
    // The test expects no window under this id, so xwininfo fails and no geometry comes back.
    EXPECT_FALSE(windowGeometry(server.display(), 0x7fffff0).has_value());
    EXPECT_FALSE(screenshot(server.display(), 0x7fffff0, dir.file("none.png")));
    // screenshot removed any earlier none.png, so there is nothing to load and the width stays 0.
    EXPECT_EQ(readPng(dir.file("none.png")).width, 0);
}

// The probe runs with no window manager and under fluxbox, whose frame moves the window.
class ProbeFixture : public ::testing::Test {
  protected:
    // The default is no window manager; ProbeTest supplies one per parameter.
    virtual std::string windowManager() const { return ""; }
    void SetUp() override {
        ASSERT_TRUE(server.start());
        if (!windowManager().empty()) {
            ASSERT_TRUE(server.startWindowManager(windowManager()));
        }
        display = server.display();
    }
    // Waits for the probe to print "ready" before searching for its window by pid.
    void launch(Environment extra = {}, std::vector<std::string> arguments = {}) {
        ProgramOptions options;
        options.executable = KAVONI_RIG_PROBE;
        options.arguments = {"--title", title};
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        options.environment = server.environment();
        options.environment.insert(options.environment.end(), extra.begin(), extra.end());
        ASSERT_TRUE(probe.start(options));
        ASSERT_TRUE(probe.waitForOutput("ready", 15000)) << probe.output();
        window = findWindow(display, probe.pid(), 10000);
        ASSERT_NE(window, 0u) << probe.output();
    }
    // The title has non-ASCII characters, so windowTitle must restore the UTF-8 bytes from xprop's
    // escapes.
    const std::string title = "Rig Probe \u00b7 H\u00f6rtest";
    XServer server;
    std::string display;
    Program probe;
    WindowId window = 0;
};

class ProbeTest : public ProbeFixture, public ::testing::WithParamInterface<const char*> {
    std::string windowManager() const override { return GetParam(); }
};

using ProbeAudioTest = ProbeFixture;

TEST_P(ProbeTest, TitleGeometryAndPicture) {
    launch();
    EXPECT_EQ(windowTitle(display, window), title);
    // The name pattern is a regex matched as a substring, so part of the title finds the same
    // window.
    EXPECT_EQ(findWindow(display, "Rig Probe", 5000), window);
    auto geometry = windowGeometry(display, window);
    ASSERT_TRUE(geometry.has_value());
    // Geometry is checked under each manager; the position moves with a frame but the size must
    // not.
    EXPECT_EQ(geometry->width, 320);
    EXPECT_EQ(geometry->height, 240);

    TempDir dir;
    ASSERT_TRUE(screenshot(display, window, dir.file("probe.png")));
    Image image = readPng(dir.file("probe.png"));
    ASSERT_EQ(image.width, 320);
    ASSERT_EQ(image.height, 240);
    struct Spot {
        int x, y;
        std::uint8_t r, g, b;
    };
    // Expected colours at sample points of the probe's picture, as window pixels of the
    // screenshot.
    for (Spot spot : {Spot{2, 2, 255, 0, 0}, Spot{150, 230, 255, 0, 0}, Spot{170, 10, 0, 0, 255},
                      Spot{317, 237, 0, 0, 255}}) {
        auto p = image.pixel(spot.x, spot.y);
        EXPECT_EQ(p.r, spot.r) << spot.x << "," << spot.y;
        EXPECT_EQ(p.g, spot.g) << spot.x << "," << spot.y;
        EXPECT_EQ(p.b, spot.b) << spot.x << "," << spot.y;
        EXPECT_EQ(p.a, 255) << spot.x << "," << spot.y;
    }
}

TEST_P(ProbeTest, KeysArriveAsTheirKeysyms) {
    launch();
    const std::pair<const char*, const char*> keys[] = {
        {"space", "key Space"}, {"l", "key L"}, {"Up", "key Up"}, {"Down", "key Down"}};
    for (auto [keysym, line] : keys) {
        ASSERT_TRUE(key(display, window, keysym)) << keysym;
        EXPECT_TRUE(probe.waitForOutput(line, 5000)) << keysym << "\n" << probe.output();
    }
    ASSERT_TRUE(key(display, window, "Escape"));
    // The test expects the probe to exit with code 7 after Escape.
    EXPECT_EQ(probe.waitExit(5000), 7) << probe.output();
}

TEST_P(ProbeTest, PointerActionsLandOnWindowPixels) {
    launch();
    // The probe reports window-relative coordinates, which must match even when a frame has moved
    // the window.
    ASSERT_TRUE(click(display, window, 30, 40));
    EXPECT_TRUE(probe.waitForOutput("up 1 30 40", 5000)) << probe.output();
    // Same spot again: the pointer is already there and the click must still land.
    ASSERT_TRUE(click(display, window, 30, 40));
    ASSERT_TRUE(click(display, window, 300, 200, 3));
    EXPECT_TRUE(probe.waitForOutput("up 3 300 200", 5000)) << probe.output();
    // Two presses at 30, 40 show the second click landed although the pointer was already in
    // place.
    EXPECT_EQ(count(probe.output(), "down 1 30 40"), 2u) << probe.output();

    ASSERT_TRUE(drag(display, window, 20, 20, 200, 100));
    EXPECT_TRUE(probe.waitForOutput("up 1 200 100", 5000)) << probe.output();
    const std::string output = probe.output();
    auto down = output.find("down 1 20 20"), moved = output.find("drag 200 100"),
         up = output.find("up 1 200 100");
    ASSERT_NE(down, std::string::npos) << output;
    ASSERT_NE(moved, std::string::npos) << output;
    EXPECT_LT(down, moved);
    EXPECT_LT(moved, up);
    // Identical positions are skipped among the 8 steps, so this test asks for at least 4 drag
    // lines.
    EXPECT_GE(count(output, "drag "), 4u) << output;

    ASSERT_TRUE(wheel(display, window, 100, 100, 2));
    ASSERT_TRUE(wheel(display, window, 100, 100, -1));
    EXPECT_TRUE(probe.waitForOutput("wheel -1", 5000)) << probe.output();
    // The newline keeps a longer line such as "wheel 10" from being counted.
    EXPECT_EQ(count(probe.output(), "wheel 1\n"), 2u) << probe.output();
    EXPECT_EQ(count(probe.output(), "wheel -1\n"), 1u) << probe.output();
}

TEST_F(ProbeAudioTest, DiskAudioCaptureHoldsTheTone) {
    TempDir dir;
    const std::string path = dir.file("capture.raw");
    // The disk audio driver writes the samples to `path` instead of a sound device.
    launch({{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", path}}, {"--tone", "1000"});
    // Read while the driver is still writing.
    ASSERT_TRUE(waitForCaptureFrames(path, framesFor(0.5), 15000));
    AudioCapture capture;
    ASSERT_TRUE(capture.load(path));
    auto onset = capture.firstAbove(0, 0.01f);
    ASSERT_TRUE(onset.has_value());
    ASSERT_GE(capture.frames(), *onset + framesFor(0.3));
    const std::size_t begin = *onset + framesFor(0.1), end = begin + framesFor(0.1);
    EXPECT_NEAR(capture.frequency(0, begin, end), 1000.0, 1.0);
    // A sine of amplitude 0.5 has an RMS of 0.5/√2 ≈ 0.354.
    EXPECT_NEAR(capture.rms(0, begin, end), 0.5 / std::sqrt(2.0), 1e-3);
    EXPECT_LE(capture.maxStep(0, *onset, capture.frames()), sineMaxStep(0.5, 1000) + 1e-4);
    EXPECT_TRUE(capture.silent(1, 0, capture.frames()));
    // The tone would keep going, so the probe is killed before the fixture is torn down.
    probe.kill();
}

INSTANTIATE_TEST_SUITE_P(Managers, ProbeTest, ::testing::Values("", "fluxbox"),
                         [](const auto& info) {
                             // An empty parameter becomes "none" so every instantiation gets a
                             // non-empty test name.
                             return std::string(*info.param ? info.param : "none");
                         });

} // namespace
} // namespace KavoniTest
