// Process control and X helpers for the end-to-end test rig.
#include "XSession.h"

#include "ManagerConfig.h"

#include <SDL.h>
#include <SDL_image.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The process's own environment array, walked by mergedEnvironment so every child inherits it
// before the requested overrides are applied.
extern char** environ;

namespace KavoniTest {

namespace {

using Clock = std::chrono::steady_clock;

// Every deadline here uses the steady clock, so a wall-clock change during a test cannot stretch
// or cut short a wait.
Clock::time_point deadlineIn(int ms) {
    return Clock::now() + std::chrono::milliseconds(ms);
}

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Clamps to 0 once the deadline has passed, so callers can test for zero and hand the value
// straight to poll without it going negative.
int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

// Follows a shell's PATH search. A name with a slash is checked as given; otherwise each PATH
// entry is tried in order and the first regular, executable file wins, and an empty entry stands
// for the current directory (PATH ":/bin" tries "./name", then "/bin/name"). An empty result makes
// spawn return -1.
std::string findExecutable(const std::string& name) {
    if (name.empty()) return "";
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        struct stat info;
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

// Each inherited variable whose name appears in `extra` is dropped, and the extra pairs are
// appended after the rest. So environ DISPLAY=:0 with extra {DISPLAY, :5} yields only DISPLAY=:5,
// which makes extra an override rather than a second copy.
std::vector<std::string> mergedEnvironment(const Environment& extra) {
    std::vector<std::string> result;
    bool bus = false;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string text = *entry;
        // An entry with no '=' gives npos here, so the whole entry is taken as its name.
        std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& pair : extra)
            replaced = replaced || pair.first == name;
        if (!replaced) result.push_back(text);
        // Set even for an entry that extra replaces, because extra then supplies the variable
        // itself.
        bus = bus || name == "DBUS_SESSION_BUS_ADDRESS";
    }
    for (const auto& pair : extra) {
        result.push_back(pair.first + "=" + pair.second);
        bus = bus || pair.first == "DBUS_SESSION_BUS_ADDRESS";
    }
    // Without a session bus, libdbus (in SDL, and in the desktop's tools) starts one for the X
    // display that outlives the test; a bus that cannot be reached starts nothing.
    if (!bus) result.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/kavoni-test-bus");
    return result;
}

// Everything spawn needs for one child; `executable` is resolved through findExecutable but passed
// to the child as argv[0] unchanged.
struct SpawnRequest {
    std::string executable;
    std::vector<std::string> arguments;
    Environment environment;
    std::string workingDirectory;
    int outputFd = -1;         // -1 discards the output
    int keepFd = -1;           // left open across exec
    int deathSignal = SIGKILL; // sent if the test process dies first
};

// Starts the child in its own process group so a kill reaches everything it started.
// Returns -1 when the executable cannot be found or exec fails.
pid_t spawn(const SpawnRequest& request) {
    std::string path = findExecutable(request.executable);
    if (path.empty()) return -1;
    std::vector<std::string> argStrings{request.executable};
    argStrings.insert(argStrings.end(), request.arguments.begin(), request.arguments.end());
    std::vector<std::string> envStrings = mergedEnvironment(request.environment);
    // These pointers point into argStrings and envStrings, which stay alive until execve; building
    // them before fork keeps the child from allocating.
    std::vector<char*> argv, envp;
    for (auto& s : argStrings)
        argv.push_back(s.data());
    for (auto& s : envStrings)
        envp.push_back(s.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    // /dev/null is always the child's stdin, and also its stdout and stderr when no outputFd is
    // given; O_CLOEXEC keeps the original descriptor out of the exec'd program.
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    // Both ends are close-on-exec, so a successful execve closes the child's write end and the
    // parent's read sees end of file; on failure the child writes its errno instead.
    int errorPipe[2];
    if (devNull < 0 || pipe2(errorPipe, O_CLOEXEC) != 0) {
        if (devNull >= 0) close(devNull);
        return -1;
    }
    // Taken before fork so the child can tell whether the test process is already gone.
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        setpgid(0, 0);
        // PR_SET_PDEATHSIG only covers a parent that dies after this call; the getppid check
        // catches one that died between fork and here, whose signal would never come.
        prctl(PR_SET_PDEATHSIG, request.deathSignal);
        if (getppid() != parent) _exit(127);
        // stdout and stderr share one descriptor, so both streams land interleaved in one file or
        // pipe.
        int out = request.outputFd >= 0 ? request.outputFd : devNull;
        dup2(devNull, 0);
        dup2(out, 1);
        dup2(out, 2);
        // Clearing FD_CLOEXEC lets just this descriptor survive execve, as Xvfb's -displayfd
        // needs; the dup2 copies on 0–2 already survive because dup2 leaves them without the flag.
        if (request.keepFd >= 0) fcntl(request.keepFd, F_SETFD, 0);
        // A failed chdir skips execve and is reported through the pipe like an exec failure, so
        // start returns false for a missing working directory.
        int error = 0;
        if (!request.workingDirectory.empty() && chdir(request.workingDirectory.c_str()) != 0)
            error = errno;
        else {
            execve(path.c_str(), argv.data(), envp.data());
            error = errno;
        }
        ssize_t ignored = write(errorPipe[1], &error, sizeof error);
        (void)ignored;
        _exit(127);
    }
    // The parent must close its write end, otherwise the read below would never see end of file
    // after a successful exec.
    close(devNull);
    close(errorPipe[1]);
    if (pid < 0) {
        close(errorPipe[0]);
        return -1;
    }
    // Parent and child both call setpgid, so the group exists before the parent can signal -pid,
    // whichever of them runs first.
    setpgid(pid, pid); // whichever side runs first sets it
    // The pipe closes on a successful exec; an errno arrives when it failed.
    int error = 0;
    ssize_t got;
    // Blocks until the child either execs (0 bytes) or writes its errno; an interrupted read is
    // retried.
    do
        got = read(errorPipe[0], &error, sizeof error);
    while (got < 0 && errno == EINTR);
    close(errorPipe[0]);
    // A whole int means exec failed; the child is reaped at once so no zombie is left.
    if (got == ssize_t(sizeof error)) {
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

// Raw wait status, or empty when the child is still running at the deadline.
std::optional<int> reap(pid_t pid, Clock::time_point deadline) {
    // Polls with WNOHANG and doubles the sleep up to 20 ms (2, 4, 8, 16, 20, 20 …), so a quick
    // child is caught early without busy-waiting on a slow one.
    int delay = 2;
    while (true) {
        int status = 0;
        pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid) return status;
        // The raw status 0 returned here reads as a normal exit with code 0 to WIFEXITED.
        if (got < 0 && errno != EINTR) return 0; // not our child any more
        // The deadline is checked after waitpid, so a zero timeout still gets one try.
        if (Clock::now() >= deadline) return std::nullopt;
        sleepMs(delay);
        delay = std::min(delay * 2, 20);
    }
}

// Sends `first` to the group, escalates to SIGKILL after the grace period, and reaps.
std::optional<int> stopProcess(pid_t pid, int first, int graceMs) {
    // A missing pid gives nothing to reap.
    if (pid <= 0) return std::nullopt;
    // A negative pid signals the whole process group; if that fails, the single process is
    // signalled instead.
    if (::kill(-pid, first) != 0) ::kill(pid, first);
    if (auto status = reap(pid, deadlineIn(graceMs))) return status;
    if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
    // After SIGKILL the child gets up to 5 s more to be reaped before the result is left empty.
    return reap(pid, deadlineIn(5000));
}

// Wraps text in single quotes for /bin/sh; each embedded quote becomes '\'' (close, escaped quote,
// reopen), so it's turns into 'it'\''s'.
std::string quote(const std::string& text) {
    std::string result = "'";
    for (char c : text)
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

Environment displayEnvironment(const std::string& display) {
    return {{"DISPLAY", display}};
}

CommandResult xRun(const std::string& display, const std::string& command, int timeoutMs = 5000) {
    return run(command, displayEnvironment(display), timeoutMs);
}

// Takes the first line that is wholly a nonzero decimal number; a line with trailing text fails
// the end check. 0 means no window was listed.
WindowId firstWindow(const std::string& output) {
    std::stringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        char* end = nullptr;
        unsigned long id = std::strtoul(line.c_str(), &end, 10);
        if (id != 0 && end && *end == '\0') return id;
    }
    return 0;
}

// Repeats the search every 50 ms until a window shows up or the deadline passes. Each search gets
// at least 1 s even near the deadline, so the whole call can run up to one search past timeoutMs.
WindowId pollWindow(const std::string& display, const std::string& searchArgs, int timeoutMs) {
    auto deadline = deadlineIn(timeoutMs);
    while (true) {
        auto result = xRun(display, "xdotool search --onlyvisible " + searchArgs,
                           std::max(1000, remainingMs(deadline)));
        if (WindowId id = firstWindow(result.output)) return id;
        if (Clock::now() >= deadline) return 0;
        sleepMs(50);
    }
}

// --shell prints X=…, Y=… lines; atoi reads the digits after each label.
std::optional<std::pair<int, int>> pointerPosition(const std::string& display) {
    auto result = xRun(display, "xdotool getmouselocation --shell");
    int x = 0, y = 0;
    const char* text = result.output.c_str();
    const char* xs = std::strstr(text, "X=");
    const char* ys = std::strstr(text, "Y=");
    if (result.exitCode != 0 || !xs || !ys) return std::nullopt;
    x = std::atoi(xs + 2);
    y = std::atoi(ys + 2);
    return std::make_pair(x, y);
}

bool moveTo(const std::string& display, int x, int y) {
    return xRun(display, "xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y))
               .exitCode == 0;
}

// Moves the pointer to a root position and makes sure a motion event is generated there, so
// a program that tracks the pointer from motion events sees the right spot before a button.
bool placePointer(const std::string& display, int x, int y) {
    // Without a readable position the move-away step below cannot be chosen, so placement fails.
    auto now = pointerPosition(display);
    if (!now) return false;
    // --sync waits for the pointer to move, so it must not be told to stay put.
    if (*now == std::make_pair(x, y) && !moveTo(display, x > 0 ? x - 1 : x + 1, y)) return false;
    return moveTo(display, x, y);
}

// Window-relative coordinates become root coordinates by adding the window's absolute top-left.
bool placeInWindow(const std::string& display, WindowId window, int x, int y) {
    auto geometry = windowGeometry(display, window);
    return geometry && placePointer(display, geometry->x + x, geometry->y + y);
}

// `ok` is only ever cleared, so one flag gathers failures over several calls; atoi skips the blank
// after the label.
int fieldAfter(const std::string& text, const std::string& label, bool& ok) {
    auto at = text.find(label);
    if (at == std::string::npos) {
        ok = false;
        return 0;
    }
    return std::atoi(text.c_str() + at + label.size());
}

// xprop escapes bytes it will not print as \ooo, and quotes and backslashes with a backslash.
std::string unescapeXprop(const std::string& text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A lone backslash at the very end is kept as a literal character.
        if (text[i] != '\\' || i + 1 >= text.size()) {
            result += text[i];
            continue;
        }
        // Three characters must follow the backslash; only the first is checked as an octal digit,
        // then strtol reads all three in base 8, so \101 becomes 'A'.
        if (i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7') {
            result += char(std::strtol(text.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else {
            result += text[++i];
        }
    }
    return result;
}

} // namespace

// The child's stdout and stderr both go into one pipe, read here until end of file or the
// deadline.
CommandResult run(const std::string& command, const Environment& environment, int timeoutMs) {
    CommandResult result;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return result;
    SpawnRequest request;
    request.executable = "/bin/sh";
    request.arguments = {"-c", command};
    request.environment = environment;
    request.outputFd = fds[1];
    pid_t pid = spawn(request);
    // The parent closes its write end, so end of file comes only once the child and everything
    // that inherited its stdout have closed it; a lingering background process keeps the loop
    // going until the deadline.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return result;
    }
    auto deadline = deadlineIn(timeoutMs);
    bool timedOut = false;
    while (true) {
        int left = remainingMs(deadline);
        if (left == 0) {
            timedOut = true;
            break;
        }
        pollfd waitFor{fds[0], POLLIN, 0};
        int ready = poll(&waitFor, 1, left);
        if (ready < 0 && errno == EINTR) continue;
        // A poll timeout returns 0; the loop then computes `left` again, finds 0 and ends as a
        // timeout.
        if (ready <= 0) continue;
        char buffer[4096];
        ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        result.output.append(buffer, std::size_t(got));
    }
    close(fds[0]);
    // On timeout the group is killed, exitCode stays -1 and the output read so far is kept.
    if (timedOut) {
        stopProcess(pid, SIGKILL, 0);
        return result;
    }
    // After end of file the child gets whatever time is left, but at least 1 s, to exit.
    auto status = reap(pid, deadlineIn(std::max(remainingMs(deadline), 1000)));
    if (!status) {
        stopProcess(pid, SIGKILL, 0);
        return result;
    }
    // A child ended by a signal leaves exitCode at -1.
    if (WIFEXITED(*status)) result.exitCode = WEXITSTATUS(*status);
    return result;
}

Program::~Program() {
    kill();
}

// childPid keeps its value after the child exits, so a Program that started once refuses a second
// start; after a failed spawn it is -1 and start may be called again.
bool Program::start(const ProgramOptions& options) {
    if (childPid > 0) return false;
    logPath = options.outputPath;
    if (logPath.empty()) {
        // The scratch directory holds the log file and lives as long as this Program.
        scratch.emplace();
        if (scratch->path().empty()) return false;
        logPath = scratch->file("output.txt");
    }
    int out = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return false;
    SpawnRequest request;
    request.executable = options.executable;
    request.arguments = options.arguments;
    request.environment = options.environment;
    request.workingDirectory = options.workingDirectory;
    request.outputFd = out;
    childPid = spawn(request);
    // The child holds its own dup2 copy, so closing the parent's descriptor does not cut off its
    // output.
    close(out);
    status.reset();
    endSignal = 0;
    return childPid > 0;
}

// A zero-timeout waitExit reaps a child that has already exited and records its status.
bool Program::running() {
    if (childPid <= 0 || status) return false;
    return !waitExit(0);
}

std::optional<int> Program::waitExit(int timeoutMs) {
    // Status is kept once reaped, because the same pid cannot be waited for twice.
    if (status || childPid <= 0) return status;
    auto raw = reap(childPid, deadlineIn(timeoutMs));
    if (!raw) return std::nullopt;
    if (WIFSIGNALED(*raw)) {
        endSignal = WTERMSIG(*raw);
        // Follows the shell convention: SIGKILL (9) becomes 137.
        status = 128 + endSignal;
    } else {
        // A status that is neither an exit nor a signal is recorded as -1.
        status = WIFEXITED(*raw) ? WEXITSTATUS(*raw) : -1;
    }
    return status;
}

bool Program::signal(int signalNumber) {
    // Unlike kill(), this reaches only the child itself, not the rest of its process group.
    return childPid > 0 && !status && ::kill(childPid, signalNumber) == 0;
}

void Program::kill() {
    if (childPid <= 0 || status) return;
    ::kill(-childPid, SIGKILL);
    ::kill(childPid, SIGKILL);
    // Reaping here records the 128 + SIGKILL status and stops a zombie from staying behind.
    waitExit(5000);
}

// The log file is read again on every call, so it reflects output written since the last call.
std::string Program::output() const {
    return logPath.empty() ? "" : readAll(logPath);
}

bool Program::waitForOutput(const std::string& text, int timeoutMs) {
    // Polls every 20 ms; `alive` is sampled before the output is read so the final check after
    // exit sees everything.
    auto deadline = deadlineIn(timeoutMs);
    while (true) {
        bool alive = running();
        if (output().find(text) != std::string::npos) return true;
        // Read once more after it ended: its last words may have landed in between.
        if (!alive) return output().find(text) != std::string::npos;
        if (Clock::now() >= deadline) return false;
        sleepMs(20);
    }
}

bool XServer::start(int timeoutMs) {
    if (serverPid > 0) return false;
    // Each server gets a new scratch directory for its log and the window manager's home.
    scratch.emplace();
    if (scratch->path().empty()) return false;
    int fds[2];
    // Xvfb writes its display number and a newline to the write end of this pipe once it is
    // listening.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    // If the log cannot be opened, log is -1 and spawn sends the server's output to /dev/null.
    int log =
        open(scratch->file("xvfb.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    SpawnRequest request;
    request.executable = "Xvfb";
    // -displayfd lets the server pick a free display and say which one once it is listening.
    request.arguments = {
        "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
        "-noreset"};
    request.outputFd = log;
    request.keepFd = fds[1];
    // If the test process dies first, Xvfb gets SIGTERM rather than the default SIGKILL.
    request.deathSignal = SIGTERM;
    serverPid = spawn(request);
    // With the parent's write end closed, end of file on the read end means Xvfb exited before
    // answering.
    close(fds[1]);
    if (log >= 0) close(log);
    std::string text;
    auto deadline = deadlineIn(timeoutMs);
    while (serverPid > 0 && text.find('\n') == std::string::npos) {
        int left = remainingMs(deadline);
        if (left == 0) break;
        pollfd waitFor{fds[0], POLLIN, 0};
        int ready = poll(&waitFor, 1, left);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        char buffer[64];
        ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break; // it died before becoming ready
        text.append(buffer, std::size_t(got));
    }
    close(fds[0]);
    // A newline and a leading digit are both required; `text[0]` exists because a newline was
    // found. "3\n" gives display ":3".
    if (text.find('\n') == std::string::npos || text[0] < '0' || text[0] > '9') {
        stop();
        return false;
    }
    displayName = ":" + std::to_string(std::atoi(text.c_str()));
    return true;
}

bool XServer::startWindowManager(const std::string& name, int timeoutMs) {
    if (serverPid <= 0 || managerPid > 0) return false;
    // scratch is set here, because serverPid > 0 only after start created it.
    std::string home = scratch->file("home");
    mkdir(home.c_str(), 0700);
    // A fresh HOME each time, filled with a complete configuration: nothing of a first run or
    // of the machine's own files decides where windows land.
    ManagerLaunch pinned;
    // pinManagerConfig fills `pinned` with the arguments and environment; a false return stops
    // before anything is spawned.
    if (!pinManagerConfig(name, home, pinned)) return false;
    int log =
        open(scratch->file(name + ".log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    SpawnRequest request;
    request.executable = name;
    request.arguments = pinned.arguments;
    request.environment = pinned.environment;
    request.environment.push_back({"DISPLAY", displayName});
    request.outputFd = log;
    request.deathSignal = SIGTERM;
    managerPid = spawn(request);
    if (log >= 0) close(log);
    if (managerPid <= 0) return false;
    auto deadline = deadlineIn(timeoutMs);
    while (true) {
        // A running manager sets _NET_SUPPORTING_WM_CHECK on the root window, and xprop then
        // prints "window id #".
        auto check = xRun(displayName, "xprop -root _NET_SUPPORTING_WM_CHECK",
                          std::max(1000, remainingMs(deadline)));
        if (check.exitCode == 0 && check.output.find("window id #") != std::string::npos)
            return true;
        int status = 0;
        // A manager that already exited is reaped here, so it must not be stopped again below.
        bool ended = waitpid(managerPid, &status, WNOHANG) == managerPid;
        if (ended) managerPid = -1;
        if (ended || Clock::now() >= deadline) break;
        sleepMs(50);
    }
    if (managerPid > 0) stopProcess(managerPid, SIGTERM, 3000);
    managerPid = -1;
    return false;
}

void XServer::stop() {
    // Server first: fluxbox only notices SIGTERM on its next X event, but a lost display
    // ends any manager at once.
    if (serverPid > 0) stopProcess(serverPid, SIGTERM, 5000);
    // The manager is stopped after the server, with a 3 s grace before SIGKILL.
    if (managerPid > 0) stopProcess(managerPid, SIGTERM, 3000);
    managerPid = -1;
    serverPid = -1;
    displayName.clear();
    // Dropping the scratch directory also drops the logs and the manager's home.
    scratch.reset();
}

Image::Pixel Image::pixel(int x, int y) const {
    // Out-of-range coordinates give transparent black instead of reading outside the buffer.
    if (x < 0 || y < 0 || x >= width || y >= height) return {0, 0, 0, 0};
    // Rows are width*4 bytes apart: (2, 1) in a 10-wide image starts at byte (1*10 + 2)*4 = 48.
    const std::uint8_t* p = &rgba[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
    return {p[0], p[1], p[2], p[3]};
}

WindowId findWindow(const std::string& display, pid_t pid, int timeoutMs) {
    return pollWindow(display, "--pid " + std::to_string(pid), timeoutMs);
}

WindowId findWindow(const std::string& display, const std::string& namePattern, int timeoutMs) {
    // The pattern is quoted for the shell; xdotool treats it as a regex matched against window
    // names.
    return pollWindow(display, "--name " + quote(namePattern), timeoutMs);
}

// Parses xwininfo's text; a missing label in any of the four fields gives an empty result.
std::optional<Geometry> windowGeometry(const std::string& display, WindowId window) {
    auto result = xRun(display, "xwininfo -id " + std::to_string(window));
    if (result.exitCode != 0) return std::nullopt;
    bool ok = true;
    Geometry g;
    g.x = fieldAfter(result.output, "Absolute upper-left X:", ok);
    g.y = fieldAfter(result.output, "Absolute upper-left Y:", ok);
    g.width = fieldAfter(result.output, "Width:", ok);
    g.height = fieldAfter(result.output, "Height:", ok);
    if (!ok) return std::nullopt;
    return g;
}

std::string windowTitle(const std::string& display, WindowId window) {
    // In the C locale bytes above ASCII are not printable, so xprop emits them as octal escapes
    // that unescapeXprop turns back into the raw UTF-8 bytes.
    auto result = run("xprop -notype -id " + std::to_string(window) + " _NET_WM_NAME",
                      {{"DISPLAY", display}, {"LC_ALL", "C"}}, 5000);
    // First and last quote mark the value, so quotes escaped inside the title stay inside it.
    auto open = result.output.find('"');
    auto close = result.output.rfind('"');
    if (result.exitCode != 0 || open == std::string::npos || close <= open) return "";
    return unescapeXprop(result.output.substr(open + 1, close - open - 1));
}

bool focus(const std::string& display, WindowId window) {
    return xRun(display, "xdotool windowfocus --sync " + std::to_string(window)).exitCode == 0;
}

bool key(const std::string& display, WindowId window, const std::string& keysym) {
    return focus(display, window) && xRun(display, "xdotool key " + quote(keysym)).exitCode == 0;
}

bool click(const std::string& display, WindowId window, int x, int y, int button) {
    return placeInWindow(display, window, x, y) &&
           xRun(display, "xdotool click " + std::to_string(button)).exitCode == 0;
}

// The button goes down at the start point, the pointer moves in 8 steps, and the button is
// released at the end.
bool drag(const std::string& display, WindowId window, int x0, int y0, int x1, int y1, int button) {
    auto geometry = windowGeometry(display, window);
    if (!geometry || !placePointer(display, geometry->x + x0, geometry->y + y0)) return false;
    if (xRun(display, "xdotool mousedown " + std::to_string(button)).exitCode != 0) return false;
    bool ok = true;
    const int steps = 8;
    int lastX = x0, lastY = y0;
    for (int i = 1; i <= steps && ok; ++i) {
        sleepMs(15);
        // Integer interpolation: from x 20 to 200 the steps are 42, 65, 87, 110, 132, 155, 177,
        // 200.
        int x = x0 + (x1 - x0) * i / steps, y = y0 + (y1 - y0) * i / steps;
        // A step that lands on the previous position is skipped, because a --sync move to the same
        // spot would wait for motion that never comes.
        if (x == lastX && y == lastY) continue;
        ok = moveTo(display, geometry->x + x, geometry->y + y);
        lastX = x;
        lastY = y;
    }
    sleepMs(15);
    // Release even after a failed move so the button is never left down.
    bool released = xRun(display, "xdotool mouseup " + std::to_string(button)).exitCode == 0;
    return ok && released;
}

bool wheel(const std::string& display, WindowId window, int x, int y, int notches) {
    // The pointer is placed even for zero notches, and a failed placement fails the call.
    if (!placeInWindow(display, window, x, y)) return false;
    if (notches == 0) return true;
    int button = notches > 0 ? 4 : 5;
    // -3 notches become three clicks of button 5, 30 ms apart.
    int count = notches > 0 ? notches : -notches;
    return xRun(display, "xdotool click --repeat " + std::to_string(count) + " --delay 30 " +
                             std::to_string(button))
               .exitCode == 0;
}

bool screenshot(const std::string& display, WindowId window, const std::string& pngPath) {
    // The old file is removed so a leftover PNG cannot pass the size check below.
    std::remove(pngPath.c_str());
    // Not `import -window`: given a window that is gone it falls back to waiting for a mouse pick.
    const std::string dump = pngPath + ".xwd";
    const char* convert = access("/usr/bin/convert", X_OK) == 0 ? "/usr/bin/convert" : "convert";
    auto result =
        xRun(display,
             "xwd -silent -nobdrs -id " + std::to_string(window) + " -out " + quote(dump) + " && " +
                 convert + " xwd:" + quote(dump) + " png:" + quote(pngPath),
             15000);
    // The intermediate dump is removed whether the conversion worked or not.
    std::remove(dump.c_str());
    struct stat info;
    return result.exitCode == 0 && stat(pngPath.c_str(), &info) == 0 && info.st_size > 0;
}

Image readPng(const std::string& path) {
    Image image;
    SDL_Surface* loaded = IMG_Load(path.c_str());
    if (!loaded) return image;
    // Any format IMG_Load reads is converted to RGBA32, whose byte order is R, G, B, A in memory
    // whatever the host's endianness.
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(loaded);
    if (!rgba) return image;
    image.width = rgba->w;
    image.height = rgba->h;
    image.rgba.resize(std::size_t(rgba->w) * std::size_t(rgba->h) * 4);
    // Rows are copied one by one because the surface pitch may be wider than width*4.
    SDL_LockSurface(rgba);
    for (int y = 0; y < rgba->h; ++y)
        std::memcpy(&image.rgba[std::size_t(y) * std::size_t(rgba->w) * 4],
                    static_cast<const std::uint8_t*>(rgba->pixels) + std::size_t(y) * rgba->pitch,
                    std::size_t(rgba->w) * 4);
    SDL_UnlockSurface(rgba);
    SDL_FreeSurface(rgba);
    return image;
}

// A file that cannot be opened gives an empty string.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A trailing newline adds no empty last line: "a\nb\n" gives {"a", "b"}.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace KavoniTest
