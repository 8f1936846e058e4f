// Runs real processes for end-to-end tests: an Xvfb display (optionally with a window manager),
// the program under test with captured output, and xdotool/xwininfo/import helpers to drive it.
// Every wait is bounded; failures come back as false, 0 or empty values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "TempDir.h"

namespace KavoniTest {

using Environment = std::vector<std::pair<std::string, std::string>>;

struct CommandResult {
    int exitCode = -1;  // -1 when it could not start or ran past its timeout
    std::string output; // stdout and stderr together
};

// Runs `/bin/sh -c command` with the current environment plus `environment`.
CommandResult run(const std::string& command, const Environment& environment = {},
                  int timeoutMs = 10000);

struct ProgramOptions {
    std::string executable; // a path, or a name looked up on PATH
    std::vector<std::string> arguments;
    Environment environment;      // added to (or replacing) the test's own environment
    std::string workingDirectory; // empty keeps the current one
    std::string outputPath;       // stdout+stderr; empty uses a temporary file
};

class Program {
  public:
    Program() = default;
    ~Program(); // kills a child that is still running
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // False when the executable is missing or cannot be run.
    bool start(const ProgramOptions& options);
    pid_t pid() const { return childPid; }
    bool running();
    // Exit code, or 128 + signal number when a signal ended it; empty on timeout.
    std::optional<int> waitExit(int timeoutMs);
    int exitSignal() const { return endSignal; } // 0 unless a signal ended it
    bool signal(int signalNumber);
    void kill(); // SIGKILL to its process group, then reaps it

    std::string output() const;
    // True once the output contains `text`; false on timeout or when the program ended without it.
    bool waitForOutput(const std::string& text, int timeoutMs);
    const std::string& outputPath() const { return logPath; }

  private:
    pid_t childPid = -1;
    std::optional<int> status;
    int endSignal = 0;
    std::string logPath;
    std::optional<TempDir> scratch;
};

class XServer {
  public:
    XServer() = default;
    ~XServer() { stop(); }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // Starts Xvfb (1280x1024x24) on a display it picks itself; true once it accepts clients.
    bool start(int timeoutMs = 15000);
    // "fluxbox" or "openbox"; true once the manager has announced itself on the root window.
    bool startWindowManager(const std::string& name, int timeoutMs = 15000);
    void stop(); // ends the server and the window manager and waits for both

    const std::string& display() const { return displayName; } // ":N", empty when not running
    Environment environment() const { return {{"DISPLAY", displayName}}; }
    pid_t pid() const { return serverPid; }
    pid_t windowManagerPid() const { return managerPid; }

  private:
    std::string displayName;
    pid_t serverPid = -1;
    pid_t managerPid = -1;
    std::optional<TempDir> scratch;
};

using WindowId = unsigned long; // 0 means none

struct Geometry {
    int x = 0; // top-left on the root window
    int y = 0;
    int width = 0;
    int height = 0;
};

struct Image {
    int width = 0; // 0 when loading failed
    int height = 0;
    std::vector<std::uint8_t> rgba; // row-major, 4 bytes a pixel
    struct Pixel {
        std::uint8_t r, g, b, a;
    };
    Pixel pixel(int x, int y) const;
};

// A visible window of the process, or one whose title matches the regex; 0 on timeout.
WindowId findWindow(const std::string& display, pid_t pid, int timeoutMs);
WindowId findWindow(const std::string& display, const std::string& namePattern, int timeoutMs);
std::optional<Geometry> windowGeometry(const std::string& display, WindowId window);
// The UTF-8 title (_NET_WM_NAME); empty when it has none.
std::string windowTitle(const std::string& display, WindowId window);

bool focus(const std::string& display, WindowId window);
// Focuses the window, then types an X keysym name such as "space", "l", "Up", "Escape".
bool key(const std::string& display, WindowId window, const std::string& keysym);
// Coordinates are window pixels; the pointer is in place before the button goes down.
bool click(const std::string& display, WindowId window, int x, int y, int button = 1);
bool drag(const std::string& display, WindowId window, int x0, int y0, int x1, int y1,
          int button = 1);
// Positive notches scroll up (button 4, SDL wheel y > 0), negative down (button 5).
bool wheel(const std::string& display, WindowId window, int x, int y, int notches);

bool screenshot(const std::string& display, WindowId window, const std::string& pngPath);
Image readPng(const std::string& path);

// A whole file, empty when it cannot be read; a text cut at its line ends.
std::string readAll(const std::string& path);
std::vector<std::string> linesOf(const std::string& text);

} // namespace KavoniTest
