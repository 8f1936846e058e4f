// The instrument on a Wayland desktop: weston nested in a private Xvfb through its X11 back-end.
// SDL cannot shape a window there, so the program falls back to the rectangular window; with no
// decoration plug-in nobody draws a title bar, and the rim alone must move it. Input reaches
// weston as X events through xdotool; where weston shows the window is read off a screenshot
// of its output window, since Wayland tells no client where its window is.
#include "AudioCapture.h"
#include "XSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace KavoniTest;
using Clock = std::chrono::steady_clock;

const int windowWidth = 768;
const int windowHeight = 752;
// Window pixel on the lower rim, and one on the face that no control uses.
const int rimX = 377, rimY = 715;

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string xdotool(const std::string& display, const std::string& arguments) {
    CommandResult result = run("xdotool " + arguments, {{"DISPLAY", display}});
    return result.exitCode == 0 ? result.output : std::string("failed");
}

// Weston in the X server, with a runtime directory and a socket of its own and a desktop
// reduced to a black background: no panel, no animations, no screen lock.
struct NestedWeston {
    Program process;
    std::string runtime;
    std::string socket;
    WindowId output = 0; // weston's own X window, which shows its whole desktop

    Environment clientEnvironment() const {
        return {{"WAYLAND_DISPLAY", socket}, {"XDG_RUNTIME_DIR", runtime}};
    }
};

void startWeston(NestedWeston& weston, const XServer& server, const TempDir& scratch) {
    weston.runtime = scratch.file("runtime");
    ASSERT_EQ(mkdir(weston.runtime.c_str(), 0700), 0);
    weston.socket = "kavoni-test-" + std::to_string(getpid());
    const std::string config = scratch.file("weston.ini");
    std::ofstream(config) << "[core]\nidle-time=0\n"
                             "[shell]\nbackground-color=0xff000000\npanel-position=none\n"
                             "locking=false\nanimation=none\nclose-animation=none\n"
                             "startup-animation=none\nfocus-animation=none\n";
    // The pointer starts outside weston's window, so entering it is an X crossing event that
    // weston sees; one already inside when the window appears leaves weston unsure of it.
    ASSERT_EQ(run("xdotool mousemove --sync 1270 1015", server.environment()).exitCode, 0);
    ProgramOptions options;
    options.executable = "weston";
    options.arguments = {"--backend=x11-backend.so",
                         "--socket=" + weston.socket,
                         "--width=1100",
                         "--height=950",
                         "--use-pixman",
                         "--idle-time=0",
                         "--config=" + config};
    options.environment = server.environment();
    options.environment.push_back({"XDG_RUNTIME_DIR", weston.runtime});
    options.outputPath = scratch.file("weston.log");
    ASSERT_TRUE(weston.process.start(options)) << "weston is not installed";
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (weston.output == 0 && Clock::now() < deadline && weston.process.running()) {
        CommandResult found =
            run("xdotool search --onlyvisible --class 'Weston Compositor'", server.environment());
        weston.output = std::strtoul(found.output.c_str(), nullptr, 10);
        if (weston.output == 0) sleepMs(100);
    }
    ASSERT_NE(weston.output, 0u) << weston.process.output();
    // X focus goes to weston once, before any client: each change of it takes the keyboard
    // from weston's clients for a moment, and a key typed then is lost.
    ASSERT_TRUE(focus(server.display(), weston.output));
    const std::string socketPath = weston.runtime + "/" + weston.socket;
    while (access(socketPath.c_str(), F_OK) != 0 && Clock::now() < deadline)
        sleepMs(50);
    ASSERT_EQ(access(socketPath.c_str(), F_OK), 0) << weston.process.output();
}

// The instrument's window on weston's desktop: the box of coloured pixels. The background is
// black and the pointer grey, while the whole window, corners included, shows the tinted
// housing picture.
std::optional<Geometry> instrumentOn(const Image& desktop) {
    int x0 = desktop.width, y0 = desktop.height, x1 = -1, y1 = -1;
    for (int y = 0; y < desktop.height; ++y)
        for (int x = 0; x < desktop.width; ++x) {
            Image::Pixel p = desktop.pixel(x, y);
            int high = std::max({p.r, p.g, p.b}), low = std::min({p.r, p.g, p.b});
            if (high - low < 4) continue;
            x0 = std::min(x0, x);
            y0 = std::min(y0, y);
            x1 = std::max(x1, x);
            y1 = std::max(y1, y);
        }
    if (x1 < 0) return std::nullopt;
    return Geometry{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

class WaylandDesktop : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(scratch.path().empty());
        ASSERT_TRUE(server.start()) << "Xvfb did not start";
        ASSERT_NO_FATAL_FAILURE(startWeston(weston, server, scratch));
    }

    std::optional<Geometry> instrumentNow() {
        const std::string path = scratch.file("desktop.png");
        if (!screenshot(server.display(), weston.output, path)) return std::nullopt;
        return instrumentOn(readPng(path));
    }

    // Screenshots until the whole window is drawn at a place that satisfies `wanted`.
    std::optional<Geometry> waitForInstrument(const std::function<bool(const Geometry&)>& wanted) {
        auto deadline = Clock::now() + std::chrono::seconds(15);
        std::optional<Geometry> last;
        while (Clock::now() < deadline) {
            last = instrumentNow();
            if (last && last->width == windowWidth && last->height == windowHeight && wanted(*last))
                return last;
            sleepMs(100);
        }
        return last;
    }

    TempDir scratch;
    XServer server;
    NestedWeston weston;
};

TEST_F(WaylandDesktop, FallbackWindowPlaysMovesByItsRimAndQuits) {
    const std::string display = server.display();
    const std::string capture = scratch.file("capture.raw");
    const std::string emptyPlugins = scratch.file("no-decoration-plugins");
    ASSERT_EQ(mkdir(emptyPlugins.c_str(), 0700), 0);
    ProgramOptions options;
    options.executable = KAVONI_EXE;
    options.environment = weston.clientEnvironment();
    options.environment.push_back({"SDL_VIDEODRIVER", "wayland"});
    // No decoration plug-in: the desktop a user without one sees, with no title bar to drag.
    options.environment.push_back({"LIBDECOR_PLUGIN_DIR", emptyPlugins});
    options.environment.push_back({"SDL_AUDIODRIVER", "disk"});
    options.environment.push_back({"SDL_DISKAUDIOFILE", capture});
    options.environment.push_back({"DISPLAY", ""});
    options.workingDirectory = scratch.path();
    Program program;
    ASSERT_TRUE(program.start(options));

    auto placed = waitForInstrument([](const Geometry&) { return true; });
    ASSERT_TRUE(placed && placed->width == windowWidth && placed->height == windowHeight)
        << "no undecorated " << windowWidth << " x " << windowHeight << " window on the desktop\n"
        << program.output() << weston.process.output();
    ASSERT_TRUE(waitForCaptureFrames(capture, framesFor(0.3), 15000)) << program.output();

    // Space plays the tone at the start-up level.
    ASSERT_NE(xdotool(display, "key space"), "failed");
    AudioCapture heard;
    bool playing = false;
    double peak = 0, hz = 0;
    auto deadline = Clock::now() + std::chrono::seconds(15);
    while (!playing && Clock::now() < deadline) {
        sleepMs(100);
        if (!heard.load(capture) || heard.frames() < framesFor(0.2)) continue;
        std::size_t end = heard.frames(), begin = end - framesFor(0.1);
        peak = heard.peak(0, begin, end);
        hz = heard.frequency(0, begin, end);
        playing = std::fabs(peak - 0.02) < 5e-4 && std::fabs(hz - 1000) < 2;
    }
    EXPECT_TRUE(playing) << "no 1 kHz tone at 0.02 after Space: peak " << peak << " at " << hz
                         << " Hz in " << heard.seconds() << " s of sound"
                         << "\n"
                         << program.output();

    // A drag on the rim moves the window by the pointer's way, towards the desktop's middle.
    Geometry start = *placed;
    int dx = start.x + windowWidth / 2 < 550 ? 120 : -120;
    int dy = start.y + windowHeight / 2 < 475 ? 60 : -60;
    int x0 = start.x + rimX, y0 = start.y + rimY, x1 = x0 + dx, y1 = y0 + dy;
    auto at = [](int x, int y) { return std::to_string(x) + " " + std::to_string(y); };
    ASSERT_NE(xdotool(display, "mousemove --sync " + at(x0, y0)), "failed");
    ASSERT_NE(xdotool(display, "mousedown 1"), "failed");
    for (int i = 1; i <= 8; ++i) {
        sleepMs(15);
        xdotool(display, "mousemove --sync " + at(x0 + dx * i / 8, y0 + dy * i / 8));
    }
    // The move starts only once the program has answered the press; nudge the pointer until
    // the window has arrived, so a slow answer cannot be overtaken by the release.
    auto moved = [&](const Geometry& g) {
        return std::abs(g.x - (start.x + dx)) <= 2 && std::abs(g.y - (start.y + dy)) <= 2;
    };
    std::optional<Geometry> after;
    deadline = Clock::now() + std::chrono::seconds(10);
    for (int nudge = 1; Clock::now() < deadline; nudge = -nudge) {
        xdotool(display, "mousemove --sync " + at(x1 + (nudge > 0 ? 1 : 0), y1));
        after = instrumentNow();
        if (after && moved(*after)) break;
    }
    xdotool(display, "mousemove --sync " + at(x1, y1));
    ASSERT_NE(xdotool(display, "mouseup 1"), "failed");
    after = waitForInstrument(moved);
    ASSERT_TRUE(after);
    EXPECT_TRUE(moved(*after)) << "the rim drag by " << dx << "," << dy << " took the window from "
                               << start.x << "," << start.y << " to " << after->x << "," << after->y
                               << "\n"
                               << program.output();
    std::printf("window at %d,%d, dragged by %d,%d to %d,%d\n", start.x, start.y, dx, dy, after->x,
                after->y);

    ASSERT_NE(xdotool(display, "key Escape"), "failed");
    auto code = program.waitExit(5000);
    ASSERT_TRUE(code.has_value()) << "still running after Escape\n" << program.output();
    EXPECT_EQ(*code, 0) << program.output();

    // One fall-back line, naming why; nothing else went wrong.
    const std::string output = program.output();
    const std::string line = "Instrumentenfenster nicht verf\xC3\xBC"
                             "gbar (Videotreiber wayland kann keine geformten Fenster); "
                             "verwende normales Fenster";
    std::size_t first = output.find(line);
    EXPECT_NE(first, std::string::npos) << output;
    EXPECT_EQ(output.find("Instrumentenfenster", first + 1), std::string::npos) << output;
    EXPECT_EQ(output.find("Audio:"), std::string::npos) << output;
}

} // namespace
