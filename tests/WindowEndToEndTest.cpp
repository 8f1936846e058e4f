// The instrument's window as the X server and window managers see it: the silhouette cut into
// the real top-level window, where clicks land, dragging by the rim, centring under fluxbox and
// openbox, the rectangular window of "--windowed" and of drivers without shaped windows, and
// the start-up that ends when the shape cannot be applied again.
#include "AudioCapture.h"
#include "Kavoni.h"
#include "ProgramMask.h"
#include "TempDir.h"
#include "XSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) would otherwise rewrite the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace {

using KavoniTest::Geometry;
using KavoniTest::WindowId;

const int windowWidth = 768;
const int windowHeight = 752;
// Centred on the rig's 1280 x 1024 screen.
const int centredX = (1280 - windowWidth) / 2;
const int centredY = (1024 - windowHeight) / 2;
const char* const expectedTitle = "Kavoni \xC2\xB7 H\xC3\xB6rtest";

// Window pixels: a corner off the silhouette, the lower rim, a plain spot on the face (the
// engraved caption, which no control uses) and the play button.
const int cornerX = 2, cornerY = 2;
const int rimX = 377, rimY = 715;
const int faceX = 377, faceY = 300;
const int playX = 378, playY = 577;

const long netWmMoveResizeMove = 8;

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int xErrors = 0;
int countXError(Display*, XErrorEvent*) {
    ++xErrors;
    return 0;
}

// The test's own connection to the display, for what the command-line tools cannot tell.
// X errors are counted instead of ending the test process.
class XConnection {
  public:
    explicit XConnection(const std::string& name) : dpy(XOpenDisplay(name.c_str())) {
        XSetErrorHandler(countXError);
        xErrors = 0;
    }
    ~XConnection() {
        if (dpy) XCloseDisplay(dpy);
    }
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    Display* get() const { return dpy; }
    Window root() const { return DefaultRootWindow(dpy); }

    Window parent(Window w) const {
        Window rootReturn = 0, parentReturn = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(dpy, w, &rootReturn, &parentReturn, &children, &count)) return 0;
        if (children) XFree(children);
        return parentReturn;
    }

    // The child of the root that holds the window: itself, or a window manager's frame.
    Window topLevel(Window w) const {
        for (Window up = parent(w); up != 0 && up != root(); up = parent(up))
            w = up;
        return w;
    }

    // The child of the root under the pointer; 0 when the pointer is over the root itself.
    Window childUnderPointer() const {
        Window rootReturn = 0, child = 0;
        int rootX, rootY, winX, winY;
        unsigned int buttons;
        XQueryPointer(dpy, root(), &rootReturn, &child, &rootX, &rootY, &winX, &winY, &buttons);
        return child;
    }

    bool boundingShaped(Window w) const {
        Bool bounding = False, clip = False;
        int bx, by, cx, cy;
        unsigned int bw, bh, cw, ch;
        XShapeQueryExtents(dpy, w, &bounding, &bx, &by, &bw, &bh, &clip, &cx, &cy, &cw, &ch);
        return bounding;
    }

    std::vector<XRectangle> boundingRectangles(Window w) const {
        int count = 0, ordering = 0;
        XRectangle* rects = XShapeGetRectangles(dpy, w, ShapeBounding, &count, &ordering);
        std::vector<XRectangle> result(rects, rects + (rects ? count : 0));
        if (rects) XFree(rects);
        return result;
    }

    std::vector<long> cardinals(Window w, const char* property) const {
        Atom name = XInternAtom(dpy, property, False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<long> result;
        if (XGetWindowProperty(dpy, w, name, 0, 16, False, XA_CARDINAL, &type, &format, &count,
                               &after, &data) == Success &&
            data && format == 32)
            result.assign((long*)data, (long*)data + count);
        if (data) XFree(data);
        return result;
    }

    // Waits for an event the predicate accepts, dropping the others.
    std::optional<XEvent> waitFor(const std::function<bool(const XEvent&)>& wanted, int timeoutMs) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (true) {
            XSync(dpy, False);
            while (XPending(dpy)) {
                XEvent event;
                XNextEvent(dpy, &event);
                if (wanted(event)) return event;
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            sleepMs(10);
        }
    }

    void discardEvents() { XSync(dpy, True); }

  private:
    Display* dpy;
};

// SDL starts a window-manager move by sending _NET_WM_MOVERESIZE to the root, with the
// pointer's root position where the press happened; a listener on the root hears it.
struct MoveRequest {
    long x = 0;
    long y = 0;
    long direction = -1;
};

std::function<bool(const XEvent&)> isMoveRequestFrom(XConnection& x, Window client) {
    Atom moveResize = XInternAtom(x.get(), "_NET_WM_MOVERESIZE", False);
    return [moveResize, client](const XEvent& e) {
        return e.type == ClientMessage && e.xclient.message_type == moveResize &&
               e.xclient.window == client;
    };
}

MoveRequest moveRequest(const XEvent& e) {
    return {e.xclient.data.l[0], e.xclient.data.l[1], e.xclient.data.l[2]};
}

bool pointerTo(const std::string& display, int x, int y) {
    return KavoniTest::run("xdotool mousemove --sync " + std::to_string(x) + " " +
                               std::to_string(y),
                           {{"DISPLAY", display}})
               .exitCode == 0;
}

bool button(const std::string& display, bool down) {
    return KavoniTest::run(std::string("xdotool ") + (down ? "mousedown 1" : "mouseup 1"),
                           {{"DISPLAY", display}})
               .exitCode == 0;
}

// Which pixels of a width x height window the rectangles cover, and how often.
struct Coverage {
    std::vector<std::uint8_t> hits;
    long area = 0;       // sum of the rectangles' areas
    long overlapped = 0; // pixels covered more than once
    long outside = 0;    // rectangle pixels beyond the window
};

Coverage rasterise(const std::vector<XRectangle>& rects, int width, int height) {
    Coverage c;
    c.hits.assign(std::size_t(width) * std::size_t(height), 0);
    for (const XRectangle& r : rects) {
        c.area += long(r.width) * long(r.height);
        for (int y = r.y; y < r.y + r.height; ++y)
            for (int x = r.x; x < r.x + r.width; ++x) {
                if (x < 0 || y < 0 || x >= width || y >= height) {
                    ++c.outside;
                    continue;
                }
                if (++c.hits[std::size_t(y) * std::size_t(width) + std::size_t(x)] == 2)
                    ++c.overlapped;
            }
    }
    return c;
}

long count(const std::vector<std::uint8_t>& cells) {
    long n = 0;
    for (std::uint8_t c : cells)
        n += c != 0;
    return n;
}

// Pixels where the window's shape and the program's mask disagree.
long mismatches(const Coverage& shape, const std::vector<std::uint8_t>& mask) {
    long n = 0;
    for (std::size_t i = 0; i < mask.size() && i < shape.hits.size(); ++i)
        n += (shape.hits[i] != 0) != (mask[i] != 0);
    return n;
}

void expectShapeIsMask(XConnection& x, Window w, const std::vector<std::uint8_t>& mask,
                       const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_TRUE(x.boundingShaped(w));
    std::vector<XRectangle> rects = x.boundingRectangles(w);
    Coverage cover = rasterise(rects, windowWidth, windowHeight);
    EXPECT_GT(rects.size(), 1u);
    EXPECT_EQ(cover.overlapped, 0);
    EXPECT_EQ(cover.outside, 0);
    EXPECT_EQ(cover.area, count(mask));
    EXPECT_EQ(mismatches(cover, mask), 0);
    ::testing::Test::RecordProperty(what + "Rectangles", int(rects.size()));
    ::testing::Test::RecordProperty(what + "Area", int(cover.area));
}

// An X server, optionally a window manager, and the program on it.
struct Instrument {
    KavoniTest::XServer server;
    KavoniTest::TempDir scratch;
    KavoniTest::Program program;
    WindowId window = 0;

    std::string display() const { return server.display(); }
    std::string capturePath() const { return scratch.file("capture.raw"); }
    std::optional<Geometry> geometry() const {
        return KavoniTest::windowGeometry(display(), window);
    }
};

// Audio goes to the disk driver so a test can tell that the tone started.
void launch(Instrument& in, const std::string& manager, std::vector<std::string> arguments,
            KavoniTest::Environment extra = {}) {
    ASSERT_FALSE(in.scratch.path().empty());
    ASSERT_TRUE(in.server.start());
    if (!manager.empty()) {
        ASSERT_TRUE(in.server.startWindowManager(manager)) << manager;
    }
    KavoniTest::ProgramOptions options;
    options.executable = KAVONI_EXE;
    options.arguments = std::move(arguments);
    options.environment = in.server.environment();
    options.environment.push_back({"SDL_AUDIODRIVER", "disk"});
    options.environment.push_back({"SDL_DISKAUDIOFILE", in.capturePath()});
    for (auto& pair : extra)
        options.environment.push_back(pair);
    options.workingDirectory = in.scratch.path();
    ASSERT_TRUE(in.program.start(options));
    in.window = KavoniTest::findWindow(in.display(), in.program.pid(), 20000);
    ASSERT_NE(in.window, 0u) << in.program.output();
}

bool within(int got, int want, int slack) {
    return got >= want - slack && got <= want + slack;
}

// Polls the window's position until it is where it should be; the window manager moves it
// after the pointer, so the last step may land a moment after the button is up.
Geometry settleAt(const Instrument& in, int x, int y, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    Geometry last;
    while (true) {
        if (auto g = in.geometry()) {
            last = *g;
            if (within(last.x, x, 2) && within(last.y, y, 2)) return last;
        }
        if (std::chrono::steady_clock::now() >= deadline) return last;
        sleepMs(30);
    }
}

// Presses at a window pixel of a window at `at`, moves the pointer by (dx, dy) in steps and
// lets go. With `awaitMove` the pointer stays put until SDL has handed the press to the window
// manager, so a program slowed down by a busy machine cannot let the release overtake the move
// it starts; `move` receives that request (or stays empty without `awaitMove`).
void dragBy(Instrument& in, XConnection& x, const Geometry& at, int wx, int wy, int dx, int dy,
            bool awaitMove, std::optional<MoveRequest>& move) {
    move.reset();
    x.discardEvents();
    int x0 = at.x + wx, y0 = at.y + wy;
    ASSERT_TRUE(pointerTo(in.display(), x0, y0));
    ASSERT_TRUE(button(in.display(), true));
    if (awaitMove) {
        if (auto e = x.waitFor(isMoveRequestFrom(x, in.window), 10000)) move = moveRequest(*e);
    }
    const int steps = 8;
    bool moved = true;
    for (int i = 1; i <= steps && moved; ++i) {
        sleepMs(15);
        moved = pointerTo(in.display(), x0 + dx * i / steps, y0 + dy * i / steps);
    }
    sleepMs(15);
    // Released even after a failed step so the button is never left down.
    ASSERT_TRUE(button(in.display(), false));
    ASSERT_TRUE(moved);
}

void endWithTerm(Instrument& in) {
    ASSERT_TRUE(in.program.signal(SIGTERM));
    auto code = in.program.waitExit(10000);
    ASSERT_TRUE(code.has_value()) << in.program.output();
    EXPECT_EQ(*code, 0) << in.program.output();
}

// Without a window manager SDL's own top-level window (the one with _NET_WM_PID, straight
// under the root) carries the bounding shape.
TEST(WindowShape, TopLevelWindowIsCutToTheInstrument) {
    std::vector<std::uint8_t> mask = KavoniTest::programMask(windowWidth, windowHeight);
    ASSERT_EQ(mask.size(), std::size_t(windowWidth) * windowHeight);
    long onInstrument = 0;
    for (int y = 0; y < windowHeight; ++y)
        for (int x = 0; x < windowWidth; ++x)
            onInstrument += KavoniWindow::contains(1268.0 * (x + 0.5) / windowWidth,
                                                   1241.0 * (y + 0.5) / windowHeight);
    EXPECT_EQ(count(mask), onInstrument);

    Instrument in;
    ASSERT_NO_FATAL_FAILURE(launch(in, "", {}));
    XConnection x(in.display());
    ASSERT_NE(x.get(), nullptr);
    EXPECT_EQ(x.parent(in.window), x.root());

    auto g = in.geometry();
    ASSERT_TRUE(g);
    EXPECT_EQ(g->width, windowWidth);
    EXPECT_EQ(g->height, windowHeight);
    EXPECT_TRUE(within(g->x, centredX, 3) && within(g->y, centredY, 3)) << g->x << "," << g->y;
    EXPECT_EQ(KavoniTest::windowTitle(in.display(), in.window), expectedTitle);

    expectShapeIsMask(x, in.window, mask, "window");
    EXPECT_EQ(xErrors, 0);
    EXPECT_EQ(in.program.output().find("Instrumentenfenster"), std::string::npos);
    endWithTerm(in);
}

// Off the silhouette the pointer is over the root, so a press goes there and not to the
// program; on the face it reaches the program, which starts the tone; on the rim SDL's hit
// test turns the press into a move request instead of a click.
TEST(WindowInput, ShapeAndHitTestDecideWhereAPressGoes) {
    Instrument in;
    ASSERT_NO_FATAL_FAILURE(launch(in, "", {}));
    XConnection x(in.display());
    ASSERT_NE(x.get(), nullptr);
    auto g = in.geometry();
    ASSERT_TRUE(g);
    // Only the root's own presses and the client messages sent to it.
    XSelectInput(x.get(), x.root(), ButtonPressMask | SubstructureNotifyMask);
    XSync(x.get(), False);
    ASSERT_EQ(xErrors, 0) << "another client already takes the root's button presses";

    ASSERT_TRUE(pointerTo(in.display(), g->x + cornerX, g->y + cornerY));
    EXPECT_EQ(x.childUnderPointer(), 0u);
    ASSERT_TRUE(pointerTo(in.display(), g->x + playX, g->y + playY));
    EXPECT_EQ(x.childUnderPointer(), in.window);

    x.discardEvents();
    ASSERT_TRUE(KavoniTest::click(in.display(), in.window, cornerX, cornerY));
    auto isRootPress = [](const XEvent& e) { return e.type == ButtonPress; };
    auto press = x.waitFor(isRootPress, 5000);
    ASSERT_TRUE(press) << "the corner press went somewhere other than the root";
    EXPECT_EQ(press->xbutton.window, x.root());
    EXPECT_EQ(press->xbutton.subwindow, 0u);
    EXPECT_EQ(press->xbutton.x_root, g->x + cornerX);
    EXPECT_EQ(press->xbutton.y_root, g->y + cornerY);

    // The program's output so far is silence; the click on the play button starts the tone.
    ASSERT_TRUE(
        KavoniTest::waitForCaptureFrames(in.capturePath(), KavoniTest::framesFor(0.3), 10000));
    KavoniTest::AudioCapture before;
    ASSERT_TRUE(before.load(in.capturePath()));
    EXPECT_TRUE(before.silent(0, 0, before.frames()));
    std::size_t clickedAt = before.frames();
    ASSERT_TRUE(KavoniTest::click(in.display(), in.window, playX, playY));
    std::size_t until = clickedAt + KavoniTest::framesFor(1.5);
    ASSERT_TRUE(KavoniTest::waitForCaptureFrames(in.capturePath(), until, 15000));
    KavoniTest::AudioCapture after;
    ASSERT_TRUE(after.load(in.capturePath()));
    auto toneAt = after.firstAbove(0, 0.005f, clickedAt);
    ASSERT_TRUE(toneAt) << "no tone after clicking the play button";
    EXPECT_GT(after.rms(0, until - KavoniTest::framesFor(0.2), until), 0.01);
    // The same press would have reached the root first had it fallen through.
    EXPECT_FALSE(x.waitFor(isRootPress, 0)) << "the face press fell through to the root";

    // A face press and then a rim press: only the rim asks for a move, from the pointer's spot.
    x.discardEvents();
    auto isMove = isMoveRequestFrom(x, in.window);
    for (auto spot : {std::make_pair(faceX, faceY), std::make_pair(rimX, rimY)}) {
        ASSERT_TRUE(pointerTo(in.display(), g->x + spot.first, g->y + spot.second));
        ASSERT_TRUE(button(in.display(), true));
        ASSERT_TRUE(button(in.display(), false));
    }
    auto move = x.waitFor(isMove, 5000);
    ASSERT_TRUE(move) << "the rim press did not start a move";
    MoveRequest request = moveRequest(*move);
    EXPECT_EQ(request.x, g->x + rimX);
    EXPECT_EQ(request.y, g->y + rimY);
    EXPECT_EQ(request.direction, netWmMoveResizeMove);
    EXPECT_FALSE(x.waitFor(isMove, 300)) << "more than one move request";
    EXPECT_EQ(xErrors, 0);
    endWithTerm(in);
}

class WindowManaged : public ::testing::TestWithParam<const char*> {};

// A shaped SDL window is borderless: the manager's frame is exactly the window, carries the
// same silhouette, sits centred, and follows the rim from the very first drag.
TEST_P(WindowManaged, CentredUnframedAndDraggedByTheRim) {
    std::vector<std::uint8_t> mask = KavoniTest::programMask(windowWidth, windowHeight);
    Instrument in;
    ASSERT_NO_FATAL_FAILURE(launch(in, GetParam(), {}, {{"SDL_AUDIODRIVER", "dummy"}}));
    XConnection x(in.display());
    ASSERT_NE(x.get(), nullptr);
    Window frame = x.topLevel(in.window);

    auto start = in.geometry();
    ASSERT_TRUE(start);
    EXPECT_TRUE(within(start->x, centredX, 3) && within(start->y, centredY, 3))
        << start->x << "," << start->y;
    EXPECT_EQ(start->width, windowWidth);
    EXPECT_EQ(start->height, windowHeight);
    auto frameGeometry = KavoniTest::windowGeometry(in.display(), frame);
    ASSERT_TRUE(frameGeometry);
    EXPECT_EQ(frameGeometry->x, start->x);
    EXPECT_EQ(frameGeometry->y, start->y);
    EXPECT_EQ(frameGeometry->width, windowWidth);
    EXPECT_EQ(frameGeometry->height, windowHeight);
    for (long extent : x.cardinals(in.window, "_NET_FRAME_EXTENTS"))
        EXPECT_EQ(extent, 0);
    if (frame != in.window) expectShapeIsMask(x, frame, mask, "frame");
    ASSERT_TRUE(pointerTo(in.display(), start->x + cornerX, start->y + cornerY));
    EXPECT_NE(x.childUnderPointer(), frame);
    ASSERT_TRUE(pointerTo(in.display(), start->x + faceX, start->y + faceY));
    EXPECT_EQ(x.childUnderPointer(), frame);

    XSelectInput(x.get(), x.root(), SubstructureNotifyMask);
    x.discardEvents();

    // First drag on the rim: the move starts where the pointer really is and follows it.
    std::optional<MoveRequest> move;
    ASSERT_NO_FATAL_FAILURE(dragBy(in, x, *start, rimX, rimY, 80, -40, true, move));
    ASSERT_TRUE(move) << "the rim press did not start a move";
    EXPECT_EQ(move->x, start->x + rimX);
    EXPECT_EQ(move->y, start->y + rimY);
    EXPECT_EQ(move->direction, netWmMoveResizeMove);
    Geometry first = settleAt(in, start->x + 80, start->y - 40, 5000);
    EXPECT_TRUE(within(first.x, start->x + 80, 2) && within(first.y, start->y - 40, 2))
        << "first drag took the window to " << first.x << "," << first.y;

    // A drag across the face leaves the window where it is ...
    ASSERT_NO_FATAL_FAILURE(dragBy(in, x, first, faceX, faceY, 90, 50, false, move));
    auto still = in.geometry();
    ASSERT_TRUE(still);
    EXPECT_EQ(still->x, first.x);
    EXPECT_EQ(still->y, first.y);

    // ... and the next rim drag moves it by its own distance only. Had the face press asked
    // for a move too, that request would be the first to arrive here.
    ASSERT_NO_FATAL_FAILURE(dragBy(in, x, first, rimX, rimY, -120, 60, true, move));
    ASSERT_TRUE(move) << "the second rim press did not start a move";
    EXPECT_EQ(move->x, first.x + rimX);
    EXPECT_EQ(move->y, first.y + rimY);
    Geometry second = settleAt(in, first.x - 120, first.y + 60, 5000);
    EXPECT_TRUE(within(second.x, first.x - 120, 2) && within(second.y, first.y + 60, 2))
        << "second drag took the window to " << second.x << "," << second.y;
    EXPECT_EQ(second.width, windowWidth);
    EXPECT_EQ(second.height, windowHeight);
    EXPECT_EQ(xErrors, 0);
    endWithTerm(in);
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, WindowManaged, ::testing::Values("fluxbox", "openbox"),
                         [](const auto& info) { return std::string(info.param); });

class WindowRectangular : public ::testing::TestWithParam<const char*> {};

// "--windowed": no shape, a resizable window, the manager's frame with a title bar, and the
// corner that the shaped window leaves to the root belongs to the program.
TEST_P(WindowRectangular, WindowedIsAPlainFramedWindow) {
    const std::string manager = GetParam();
    Instrument in;
    ASSERT_NO_FATAL_FAILURE(launch(in, manager, {"--windowed"}, {{"SDL_AUDIODRIVER", "dummy"}}));
    XConnection x(in.display());
    ASSERT_NE(x.get(), nullptr);

    auto g = in.geometry();
    ASSERT_TRUE(g);
    EXPECT_EQ(g->width, windowWidth);
    EXPECT_EQ(g->height, windowHeight);
    EXPECT_EQ(KavoniTest::windowTitle(in.display(), in.window), expectedTitle);
    EXPECT_FALSE(x.boundingShaped(in.window));
    std::vector<XRectangle> rects = x.boundingRectangles(in.window);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].x, 0);
    EXPECT_EQ(rects[0].y, 0);
    EXPECT_EQ(rects[0].width, windowWidth);
    EXPECT_EQ(rects[0].height, windowHeight);

    XSizeHints hints;
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(x.get(), in.window, &hints, &supplied));
    bool fixed = (hints.flags & PMinSize) && (hints.flags & PMaxSize) &&
                 hints.min_width == hints.max_width && hints.min_height == hints.max_height;
    EXPECT_FALSE(fixed) << "the window tells the manager it cannot be resized";

    Window top = x.topLevel(in.window);
    if (manager.empty()) {
        EXPECT_EQ(top, in.window);
    } else {
        EXPECT_NE(top, in.window) << "no frame from " << manager;
        std::vector<long> extents = x.cardinals(in.window, "_NET_FRAME_EXTENTS");
        ASSERT_EQ(extents.size(), 4u);
        EXPECT_GT(extents[2], 0) << "no title bar";
        ASSERT_EQ(
            KavoniTest::run("xdotool windowsize --sync " + std::to_string(in.window) + " 900 700",
                            in.server.environment())
                .exitCode,
            0);
        auto resized = in.geometry();
        ASSERT_TRUE(resized);
        EXPECT_EQ(resized->width, 900);
        EXPECT_EQ(resized->height, 700);
    }
    auto now = in.geometry();
    ASSERT_TRUE(now);
    ASSERT_TRUE(pointerTo(in.display(), now->x + cornerX, now->y + cornerY));
    EXPECT_EQ(x.childUnderPointer(), top);

    EXPECT_TRUE(in.program.running());
    EXPECT_EQ(in.program.output().find("Instrumentenfenster"), std::string::npos)
        << in.program.output();
    EXPECT_EQ(xErrors, 0);
    endWithTerm(in);
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, WindowRectangular,
                         ::testing::Values("", "fluxbox", "openbox"), [](const auto& info) {
                             return std::string(*info.param ? info.param : "none");
                         });

class WindowFallback : public ::testing::TestWithParam<const char*> {};

// Video drivers without shaped windows: one line saying so, then the instrument runs in a
// plain window until SDL turns SIGTERM into a quit.
TEST_P(WindowFallback, DriverWithoutShapesFallsBackOnce) {
    KavoniTest::TempDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::string capture = scratch.file("capture.raw");
    KavoniTest::ProgramOptions options;
    options.executable = KAVONI_EXE;
    options.environment = {{"SDL_VIDEODRIVER", GetParam()},
                           {"SDL_AUDIODRIVER", "disk"},
                           {"SDL_DISKAUDIOFILE", capture}};
    options.workingDirectory = scratch.path();
    KavoniTest::Program program;
    ASSERT_TRUE(program.start(options));

    const std::string head = "Instrumentenfenster nicht verf\xC3\xBC"
                             "gbar (";
    const std::string tail = "); verwende normales Fenster";
    ASSERT_TRUE(program.waitForOutput(tail, 15000)) << program.output();
    // Half a second of sound means start-up went past the window and renderer and stayed up.
    ASSERT_TRUE(KavoniTest::waitForCaptureFrames(capture, KavoniTest::framesFor(0.5), 15000))
        << program.output();
    EXPECT_TRUE(program.running());

    ASSERT_TRUE(program.signal(SIGTERM));
    auto code = program.waitExit(10000);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << program.output();

    std::string output = program.output();
    std::size_t at = output.find(head);
    ASSERT_NE(at, std::string::npos) << output;
    std::size_t lineEnd = output.find('\n', at);
    std::string line = output.substr(at, lineEnd == std::string::npos ? lineEnd : lineEnd - at);
    EXPECT_EQ(line.substr(line.size() - std::min(line.size(), tail.size())), tail) << line;
    // The reason is this driver's own, never empty and never an older, unrelated error.
    EXPECT_EQ(line, head + "Videotreiber " + GetParam() + " kann keine geformten Fenster" + tail);
    EXPECT_EQ(output.find(head, at + 1), std::string::npos) << "logged more than once";
    EXPECT_EQ(output.find("Fensterkontur"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(WindowDrivers, WindowFallback, ::testing::Values("dummy", "offscreen"),
                         [](const auto& info) { return std::string(info.param); });

// An OpenGL renderer, asked for through SDL's own environment hint, recreates the X window
// after the first shaping; shaping it again then fails and the start-up ends.
TEST(WindowFailure, ShapeRefusedTheSecondTimeEndsTheStart) {
    KavoniTest::XServer server;
    ASSERT_TRUE(server.start());
    KavoniTest::TempDir scratch;
    KavoniTest::ProgramOptions options;
    options.executable = KAVONI_EXE;
    options.environment = server.environment();
    options.environment.push_back({"SDL_RENDER_DRIVER", "opengl"});
    options.environment.push_back({"SDL_AUDIODRIVER", "dummy"});
    options.workingDirectory = scratch.path();
    KavoniTest::Program program;
    ASSERT_TRUE(program.start(options));
    auto code = program.waitExit(20000);
    ASSERT_TRUE(code.has_value()) << "still running: " << program.output();
    EXPECT_EQ(*code, 1) << program.output();
    std::string output = program.output();
    EXPECT_NE(output.find("Fensterkontur konnte nicht gesetzt werden: "), std::string::npos)
        << output;
    // The first shaping worked: this is not the fall-back to a plain window.
    EXPECT_EQ(output.find("Instrumentenfenster"), std::string::npos) << output;
}

} // namespace
