// The pointer controls and the frame loop's event rules, driven through SDL's event queue so
// every position passes the renderer's mapping from window pixels to picture units.
#include "Kavoni.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

using KavoniTest::TempDir;
using KavoniWindow::PresetButton;

namespace {

// Holds every SDL log message once SetUpTestSuite installs capture. SetUp clears it before each
// test and each table row, so WebLink::failureLogged sees only the current case.
std::vector<std::string> logged;
// Has SDL's log output signature. It ignores the category and priority and keeps only the message
// text.
void capture(void*, int, SDL_LogPriority, const char* message) {
    logged.push_back(message);
}

// Audio callback that fills each buffer with zero bytes, so the opened device plays nothing while
// the controls change playback state.
void noAudio(void*, Uint8* stream, int bytes) {
    SDL_memset(stream, 0, bytes);
}

// One window, one software renderer and one audio device are made once for the whole suite and
// shared by every test. SetUp puts the control state back before each test, and again before each
// row of the table-driven tests.
class Controls : public ::testing::Test {
  protected:
    // Stays empty when suite setup succeeds. Otherwise it holds SDL's error text, and each SetUp
    // asserts on it, so a broken environment fails every test.
    static inline std::string setUpError;

    // Failures here are reported by each test's SetUp, so they count as failures, not skips.
    static void SetUpTestSuite() {
        // The dummy drivers let the suite run with no display or sound hardware. They must be set
        // before SDL_Init reads them.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        // SDL and SDL_ttf are started before the window, and the window must exist before the
        // renderer below is made for it.
        if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO) != 0 || TTF_Init() != 0 ||
            !createWindow(true)) {
            setUpError = SDL_GetError();
            return;
        }
        // A software renderer that also supports render targets, so drawing into textures works
        // under the dummy video driver.
        renderer =
            SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE | SDL_RENDERER_TARGETTEXTURE);
        if (!renderer) {
            setUpError = SDL_GetError();
            return;
        }
        // With the logical size fixed at W by H, SDL scales and letterboxes the picture. It also
        // maps window positions in pointer events back to logical units, which is what every
        // coordinate in these tests relies on.
        SDL_RenderSetLogicalSize(renderer, W, H);
        fontPath = std::string(KAVONI_DATA_DIR) + "InstrumentSerif.ttf";
        assetDirectory = KAVONI_DATA_DIR;
        makeBackground();
        // SDL_zero clears the fields not set below. The request is 48 kHz stereo 32-bit float in
        // 512-frame buffers.
        SDL_AudioSpec wanted;
        SDL_zero(wanted);
        wanted.freq = 48000;
        wanted.format = AUDIO_F32LSB;
        wanted.channels = 2;
        wanted.samples = 512;
        wanted.callback = noAudio;
        // A null name picks the default output. With no obtained spec and no allowed changes, SDL
        // converts to exactly this format.
        device = SDL_OpenAudioDevice(NULL, 0, &wanted, NULL, 0);
        // A missing device is reported as a setup error, but the log hook below is still
        // installed.
        if (device == 0) setUpError = SDL_GetError();
        SDL_LogSetOutputFunction(capture, nullptr);
    }
    // Releases in roughly the reverse of creation: the log hook, audio, the font face, the
    // renderer, the window, and then both libraries.
    static void TearDownTestSuite() {
        // Gives SDL back its default output, so later messages no longer go into the vector.
        SDL_LogSetOutputFunction(nullptr, nullptr);
        SDL_CloseAudioDevice(device);
        device = 0;
        releaseFace();
        SDL_DestroyRenderer(renderer);
        SDL_DestroyWindow(window);
        TTF_Quit();
        SDL_Quit();
    }
    // Table-driven tests also call this at the top of each row. Each case then starts the same
    // way: a 960x940 window, a fresh KavoniAudio, running, no drag, drag origin 0, nothing hovered
    // or pressed, and no open frequency entry.
    void SetUp() override {
        ASSERT_EQ(setUpError, "");
        resize(960, 940); // window pixels equal picture units
        audio = KavoniAudio();
        running = true;
        drag = 0;
        lastY = 0;
        hoveredPreset = pressedPreset = PresetButton::None;
        websiteHovered = false;
        // Closes any typed-frequency entry that a previous case left open.
        cancelEntry(frequencyEntry);
        // Empties the log so a case sees only its own messages.
        logged.clear();
    }

    // Pumping makes SDL queue the window events for the new size. The frame then handles them
    // before the test pushes its next event.
    static void resize(int w, int h) {
        SDL_SetWindowSize(window, w, h);
        SDL_PumpEvents();
        frame();
    }
    // SDL_PushEvent returns 1 only when the event was queued; 0 (filtered) and negative (error)
    // both fail here.
    static void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
    // Builds a left-button or motion event at window pixel x,y. which names the mouse, and
    // SDL_TOUCH_MOUSEID marks events SDL synthesised from a touch.
    static SDL_Event mouse(Uint32 type, int x, int y, Uint32 which = 0) {
        SDL_Event e;
        SDL_zero(e);
        e.type = type;
        // Motion and button events share SDL_Event's union but use different members, so the
        // fields are filled per type.
        if (type == SDL_MOUSEMOTION) {
            e.motion.windowID = SDL_GetWindowID(window);
            e.motion.which = which;
            e.motion.x = x;
            e.motion.y = y;
        } else {
            e.button.windowID = SDL_GetWindowID(window);
            e.button.which = which;
            e.button.button = SDL_BUTTON_LEFT;
            // The state follows the type: a down event reads as pressed, and an up event as
            // released.
            e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
            e.button.clicks = 1;
            e.button.x = x;
            e.button.y = y;
        }
        return e;
    }
    // Finger positions are normalised to the window, 0 to 1 on each axis, unlike mouse events in
    // pixels. For example, 0.5, 0.5 is the window's centre.
    static SDL_Event finger(Uint32 type, float x, float y) {
        SDL_Event e;
        SDL_zero(e);
        e.type = type;
        // Fixed touch and finger ids make down, motion and up events belong to one touch.
        e.tfinger.touchId = 1;
        e.tfinger.fingerId = 1;
        e.tfinger.x = x;
        e.tfinger.y = y;
        e.tfinger.pressure = 1;
        e.tfinger.windowID = SDL_GetWindowID(window);
        return e;
    }
    // A non-zero repeat marks an event generated by a held key.
    static SDL_Event keyDown(SDL_Keycode sym, Uint8 repeat = 0) {
        SDL_Event e;
        SDL_zero(e);
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = sym;
        e.key.repeat = repeat;
        e.key.windowID = SDL_GetWindowID(window);
        return e;
    }
    // Handles the press in its own frame before the test reads any state; release pairs with it
    // the same way.
    static void click(int x, int y) {
        push(mouse(SDL_MOUSEBUTTONDOWN, x, y));
        frame();
    }
    static void release(int x, int y) {
        push(mouse(SDL_MOUSEBUTTONUP, x, y));
        frame();
    }
    // The down event and all four motions are queued before a single frame, so that frame must
    // handle the whole gesture. For example, dy -200 moves to y-50, y-100, y-150 and y-200.
    static void dragBy(int x, int y, int dy) {
        push(mouse(SDL_MOUSEBUTTONDOWN, x, y));
        // Several small steps, as a real pointer sends them.
        for (int k = 1; k <= 4; ++k)
            push(mouse(SDL_MOUSEMOTION, x, y + dy * k / 4));
        frame();
    }
};

// Each row presses one point in a 960x940 window and checks frequency, playback, channel, pressed
// preset, drag mode and drag origin. Rows often come in pairs on either side of an edge: the play
// button, centred at 472,721, reacts 66 units above its centre but not 67 to the right.
TEST_F(Controls, PressesAtPoints) {
    // Expected frequency straight up on the dial: 20 times the square root of 1000 is about 632.46
    // Hz. That equals the square root of 20 times 20000, so the top of the ring is halfway between
    // 20 Hz and 20 kHz on a log scale.
    const double ringTop = 20 * std::pow(1000.0, 0.5);
    struct Case {
        const char* what;
        int x, y;
        double frequency; // expected afterwards, from 1000 Hz
        bool playing;
        int channel;
        PresetButton pressed;
        // 0 means no drag, 1 the volume knob and 2 the frequency knob, as KnobDrags also uses.
        int drag;
    } cases[] = {
        {"lower button", 201, 147, 500, false, 0, PresetButton::Lower, 0},
        {"reference button", 477, 83, 1000, false, 0, PresetButton::Reference, 0},
        {"higher button", 746, 147, 2000, false, 0, PresetButton::Higher, 0},
        {"play button centre", 472, 721, 1000, true, 0, PresetButton::None, 0},
        {"play button just inside", 472, 655, 1000, true, 0, PresetButton::None, 0},
        {"play button at radius 67", 539, 721, 1000, false, 0, PresetButton::None, 0},
        {"volume knob", 307, 709, 1000, false, 0, PresetButton::None, 1},
        {"frequency knob", 637, 709, 1000, false, 0, PresetButton::None, 2},
        {"knob edge at radius 55", 307, 654, 1000, false, 0, PresetButton::None, 0},
        {"left lamp", 359, 595, 1000, false, -1, PresetButton::None, 0},
        {"right lamp", 585, 595, 1000, false, 1, PresetButton::None, 0},
        {"band between lamps", 420, 595, 1000, false, 0, PresetButton::None, 0},
        {"lamp outside the band", 359, 623, 1000, false, 0, PresetButton::None, 0},
        {"dial ring straight up", 472, 250, ringTop, false, 0, PresetButton::None, 0},
        {"dial ring outer edge", 472, 185, 1000, false, 0, PresetButton::None, 0},
        {"dial ring just inside outer", 472, 186, ringTop, false, 0, PresetButton::None, 0},
        {"dial ring inner edge", 222, 510, 1000, false, 0, PresetButton::None, 0},
        {"dial ring inner edge above", 472, 260, 1000, false, 0, PresetButton::None, 0},
        {"dial ring left end, on the centre line", 172, 510, 20, false, 0, PresetButton::None, 0},
        {"dial ring left end, below the line", 172, 518, 20, false, 0, PresetButton::None, 0},
        {"dial ring right end, below the line", 772, 518, 20000, false, 0, PresetButton::None, 0},
        {"dial ring right end, on the line", 772, 510, 20000, false, 0, PresetButton::None, 0},
        {"dial ring below y 520", 172, 521, 1000, false, 0, PresetButton::None, 0},
        {"link's right edge", 543, 795, 1000, false, 0, PresetButton::None, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        // Lamp rows start on channel 0, so the press must move it to -1 or 1. Every other row
        // starts at its expected channel and checks that the press keeps it.
        audio.channel = c.channel == -1 || c.channel == 1 ? 0 : c.channel;
        click(c.x, c.y);
        // A 0.01 Hz tolerance absorbs floating-point error in the angle-to-frequency mapping.
        EXPECT_NEAR(audio.frequency, c.frequency, 0.01) << c.what;
        EXPECT_EQ(audio.playing, c.playing) << c.what;
        EXPECT_EQ(audio.channel, c.channel) << c.what;
        EXPECT_EQ(pressedPreset, c.pressed) << c.what;
        EXPECT_EQ(drag, c.drag) << c.what;
        // In every row, including presses that hit no control, the press's y becomes the drag
        // origin.
        EXPECT_EQ(lastY, (float)c.y) << c.what;
        // Ends the press before the next row starts.
        release(c.x, c.y);
    }
}

// Around the outline (the corners a see-through window leaves clear) a press does nothing.
TEST_F(Controls, PressesOutsideTheOutlineDoNothing) {
    // The four window corners, a point above the top edge and one at the bottom middle, in pixels
    // of the 960x940 window.
    const int points[][2] = {{5, 5}, {955, 5}, {5, 935}, {955, 935}, {300, 40}, {472, 935}};
    for (const auto& p : points) {
        SetUp();
        // Scales the point by 1268.0/W and 1241.0/H into the outline's own units, to confirm the
        // point really lies outside it before pressing.
        ASSERT_FALSE(KavoniWindow::contains(1268.0 * p[0] / W, 1241.0 * p[1] / H));
        click(p[0], p[1]);
        EXPECT_EQ(audio.frequency, 1000.0) << p[0] << "," << p[1];
        EXPECT_FALSE(audio.playing) << p[0] << "," << p[1];
        EXPECT_EQ(drag, 0) << p[0] << "," << p[1];
        EXPECT_EQ(pressedPreset, PresetButton::None) << p[0] << "," << p[1];
        // The same point, scaled with integer division into the 768x752 window that resize sets
        // next.
        SDL_Point at = {p[0] * 768 / W, p[1] * 752 / H};
        resize(768, 752);
        // The window's hit-test callback must treat the point as ordinary, not as a region with a
        // special role.
        EXPECT_EQ(windowHitTest(window, &at, NULL), SDL_HITTEST_NORMAL) << p[0] << "," << p[1];
        release(p[0], p[1]);
    }
}

// y 505 is five units above the centre line at y 510. At that height the ring's ends sit at x 172
// and x 772, where the rows of PressesAtPoints expect exactly 20 Hz and 20 kHz.
TEST_F(Controls, DialRingAboveTheCentreLineFollowsTheAngle) {
    // Just above the line the angle formula holds: near the ends, near 20 Hz and 20 kHz.
    click(172, 505);
    EXPECT_GT(audio.frequency, 20);
    EXPECT_LT(audio.frequency, 22);
    click(772, 505);
    EXPECT_GT(audio.frequency, 18000);
    EXPECT_LT(audio.frequency, 20000);
}

// Each row drags one knob in one frame, starting from volume 0.08 and 1000 Hz. The rows imply 100
// units up adds 0.50 to volume, clamped to 0 and 1 (10 down gives 0.03). They also imply 80 units
// up is one octave, so 800 down falls past 20 Hz and clamps there.
TEST_F(Controls, KnobDrags) {
    struct Case {
        int knob; // 1 volume, 2 frequency
        int dy;   // pointer movement in picture units, negative is up
        double volume;
        double frequency;
    } cases[] = {
        {1, -200, 1.0, 1000}, {1, -100, 0.58, 1000}, {1, 100, 0.0, 1000},   {1, 10, 0.03, 1000},
        {2, -80, 0.08, 2000}, {2, 80, 0.08, 500},    {2, -160, 0.08, 4000}, {2, 800, 0.08, 20},
    };
    for (const Case& c : cases) {
        SetUp();
        // The volume knob is centred at 307,709 and the frequency knob at 637,709.
        dragBy(c.knob == 1 ? 307 : 637, 709, c.dy);
        EXPECT_NEAR(audio.volume, c.volume, 1e-9) << c.knob << " " << c.dy;
        EXPECT_NEAR(audio.frequency, c.frequency, 1e-6) << c.knob << " " << c.dy;
        // Releases far from both knobs, so a release anywhere must end the drag.
        release(300, 300);
        EXPECT_EQ(drag, 0);
    }
}

// The press lands on the play button and starts playback. The motion that follows in the same
// frame must neither start a drag nor change volume or frequency.
TEST_F(Controls, PlayThenDragIsNoDrag) {
    dragBy(472, 721, -100);
    EXPECT_TRUE(audio.playing);
    EXPECT_EQ(drag, 0);
    EXPECT_EQ(audio.volume, 0.08);
    EXPECT_EQ(audio.frequency, 1000);
}

// Each ending event is tried twice: on a held preset press, and on a volume drag. In the second,
// the ending is queued before a motion in the same frame, so the motion must no longer move the
// knob.
TEST_F(Controls, ReleaseAndFocusLossEndDragAndPress) {
    struct Case {
        const char* what;
        SDL_Event ending;
    } cases[] = {
        {"button up", mouse(SDL_MOUSEBUTTONUP, 0, 0)},
        {"button up from touch", mouse(SDL_MOUSEBUTTONUP, 0, 0, SDL_TOUCH_MOUSEID)},
        {"finger up", finger(SDL_FINGERUP, 0.5f, 0.5f)},
        {"focus lost",
         [] {
             SDL_Event e;
             SDL_zero(e);
             e.type = SDL_WINDOWEVENT;
             e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
             e.window.windowID = SDL_GetWindowID(window);
             return e;
         }()},
    };
    for (const Case& c : cases) {
        SetUp();
        click(201, 147);
        ASSERT_EQ(pressedPreset, PresetButton::Lower) << c.what;
        push(c.ending);
        frame();
        EXPECT_EQ(pressedPreset, PresetButton::None) << c.what;
        click(307, 709);
        ASSERT_EQ(drag, 1) << c.what;
        push(c.ending);
        push(mouse(SDL_MOUSEMOTION, 307, 600));
        frame();
        EXPECT_EQ(drag, 0) << c.what;
        // Volume still at its starting 0.08 shows the motion to y 600 was ignored.
        EXPECT_EQ(audio.volume, 0.08) << c.what;
    }
}

// Motion with no button held, over each preset button, over the link and just past its edges, and
// over an empty spot. For example, x 542 still hovers the link but x 543 does not, and y 816 does
// but y 817 does not.
TEST_F(Controls, HoverAndLeaving) {
    struct Case {
        int x, y;
        PresetButton preset;
        bool website;
    } cases[] = {{201, 147, PresetButton::Lower, false},  {477, 83, PresetButton::Reference, false},
                 {746, 147, PresetButton::Higher, false}, {472, 805, PresetButton::None, true},
                 {401, 795, PresetButton::None, true},    {542, 816, PresetButton::None, true},
                 {543, 805, PresetButton::None, false},   {472, 817, PresetButton::None, false},
                 {472, 600, PresetButton::None, false}};
    for (const Case& c : cases) {
        push(mouse(SDL_MOUSEMOTION, c.x, c.y));
        frame();
        EXPECT_EQ(hoveredPreset, c.preset) << c.x << "," << c.y;
        EXPECT_EQ(websiteHovered, c.website) << c.x << "," << c.y;
    }
    // The real mouse hovers Lower, then touch-synthesised motions go to the same place and to the
    // link. Hover must stay on Lower and the link stay unhovered, so touch motion leaves hover
    // state as it is.
    push(mouse(SDL_MOUSEMOTION, 201, 147));
    push(mouse(SDL_MOUSEMOTION, 201, 147, SDL_TOUCH_MOUSEID)); // touch does not hover
    frame();
    push(mouse(SDL_MOUSEMOTION, 472, 805, SDL_TOUCH_MOUSEID));
    frame();
    EXPECT_EQ(hoveredPreset, PresetButton::Lower);
    EXPECT_FALSE(websiteHovered);
    push(mouse(SDL_MOUSEMOTION, 472, 805));
    frame();
    // Leaving the window must clear both the preset hover and the link hover.
    SDL_Event leave;
    SDL_zero(leave);
    leave.type = SDL_WINDOWEVENT;
    leave.window.event = SDL_WINDOWEVENT_LEAVE;
    leave.window.windowID = SDL_GetWindowID(window);
    push(leave);
    frame();
    EXPECT_EQ(hoveredPreset, PresetButton::None);
    EXPECT_FALSE(websiteHovered);
}

// Both events are handled in one frame. If both acted, the second press would toggle playback off
// again.
TEST_F(Controls, TouchPressesOnce) {
    // A touch arrives as a finger event and as a synthesised mouse press; only one may act.
    push(finger(SDL_FINGERDOWN, 472.0f / 960, 721.0f / 940));
    push(mouse(SDL_MOUSEBUTTONDOWN, 472, 721, SDL_TOUCH_MOUSEID));
    frame();
    EXPECT_TRUE(audio.playing);
}

TEST_F(Controls, TouchInAResizedWindow) {
    // Wider and taller than the picture's aspect: the picture is letterboxed inside.
    struct Case {
        int w, h;
    } cases[] = {{768, 752}, {1200, 752}, {768, 1100}, {1000, 1000}};
    for (const Case& c : cases) {
        SetUp();
        resize(c.w, c.h);
        // The letterbox scale is the smaller ratio. For 1200x752 that is min(1.25, 0.8) = 0.8, so
        // the picture is 768 wide, offsetX is (1200 - 768) / 2 = 216, and offsetY is 0.
        float scale = std::min(c.w / 960.0f, c.h / 940.0f);
        float offsetX = (c.w - 960 * scale) / 2, offsetY = (c.h - 940 * scale) / 2;
        // Maps a picture point to normalised finger coordinates through that scale and offset.
        auto at = [&](Uint32 type, float lx, float ly) {
            return finger(type, (offsetX + lx * scale) / c.w, (offsetY + ly * scale) / c.h);
        };
        push(at(SDL_FINGERDOWN, 472, 721)); // the play button
        frame();
        EXPECT_TRUE(audio.playing) << c.w << "x" << c.h;
        // Lifts the first finger in the same frame in which the next touch begins.
        push(at(SDL_FINGERUP, 472, 721));
        push(at(SDL_FINGERDOWN, 637, 709)); // the frequency knob, dragged up one octave
        push(at(SDL_FINGERMOTION, 637, 669));
        push(at(SDL_FINGERMOTION, 637, 629));
        frame();
        // 80 units up is one octave from 1000 Hz. The 40 Hz tolerance allows for positions lost
        // when scaling into a smaller window and back.
        EXPECT_NEAR(audio.frequency, 2000, 40) << c.w << "x" << c.h;
        push(at(SDL_FINGERUP, 637, 629));
        frame();
        EXPECT_EQ(drag, 0);
    }
}

// The wheel acts where the pointer is, so the pointer is warped there first. Over the volume knob
// or its percentage, each notch changes volume by 0.01, clamped at 0: -10 from 0.08 ends at 0.0.
// Elsewhere each notch tunes by a twenty-fourth of an octave.
TEST_F(Controls, WheelOverTheVolumeKnobSetsTheLevel) {
    struct Case {
        int w, h;
        float lx, ly; // pointer in picture units
        int notches;
        double volume;
        double frequency;
    } cases[] = {
        {768, 752, 307, 709, 3, 0.11, 1000},                           // over the knob
        {768, 752, 307, 777, -2, 0.06, 1000},                          // over its percentage
        {768, 752, 637, 709, 1, 0.08, 1000 * std::pow(2.0, 1.0 / 24)}, // frequency knob
        {768, 752, 300, 600, 3, 0.08, 1000 * std::pow(2.0, 3.0 / 24)}, // above the strip
        {1200, 752, 307, 709, 2, 0.10, 1000},
        {960, 940, 307, 709, -10, 0.0, 1000},
        {960, 940, 480, 709, 1, 0.08, 1000 * std::pow(2.0, 1.0 / 24)},
    };
    for (const Case& c : cases) {
        SetUp();
        resize(c.w, c.h);
        float scale = std::min(c.w / 960.0f, c.h / 940.0f);
        // Same letterbox mapping as above, rounded to whole window pixels for
        // SDL_WarpMouseInWindow.
        int wx = (int)std::lround((c.w - 960 * scale) / 2 + c.lx * scale);
        int wy = (int)std::lround((c.h - 940 * scale) / 2 + c.ly * scale);
        // The wheel event pushed below carries no position of its own, so the position comes from
        // this warped pointer.
        SDL_WarpMouseInWindow(window, wx, wy);
        SDL_Event e;
        SDL_zero(e);
        e.type = SDL_MOUSEWHEEL;
        e.wheel.windowID = SDL_GetWindowID(window);
        // Both the integer and the float amount are set, so the handler gets the same notches
        // whichever it reads.
        e.wheel.y = c.notches;
        e.wheel.preciseY = (float)c.notches;
        push(e);
        frame();
        EXPECT_NEAR(audio.volume, c.volume, 1e-9)
            << c.w << "x" << c.h << " at " << c.lx << "," << c.ly;
        EXPECT_NEAR(audio.frequency, c.frequency, 1e-9)
            << c.w << "x" << c.h << " at " << c.lx << "," << c.ly;
    }
}

// Repeats of a held key are ignored, and L, R and B pick left, right and both. Each Right tunes by
// a twenty-fourth of an octave, so 24 presses take 1000 Hz to 2000 Hz. Down and Up change volume,
// clamped at 0 and 1, and Escape stops playback and ends the loop.
TEST_F(Controls, KeysAndRepeats) {
    auto key = [](SDL_Keycode sym, Uint8 repeat = 0) { push(keyDown(sym, repeat)); };
    key(SDLK_SPACE);
    key(SDLK_SPACE, 1);
    key(SDLK_SPACE, 1);
    frame();
    EXPECT_TRUE(audio.playing); // held Space toggles once
    key(SDLK_l);
    frame();
    EXPECT_EQ(audio.channel, -1);
    key(SDLK_r);
    frame();
    EXPECT_EQ(audio.channel, 1);
    key(SDLK_b);
    frame();
    EXPECT_EQ(audio.channel, 0);
    for (int i = 0; i < 24; ++i)
        key(SDLK_RIGHT);
    frame();
    EXPECT_NEAR(audio.frequency, 2000, 1e-9);
    key(SDLK_LEFT);
    frame();
    EXPECT_NEAR(audio.frequency, 2000 / std::pow(2.0, 1.0 / 24), 1e-9);
    for (int i = 0; i < 10; ++i)
        key(SDLK_DOWN);
    frame();
    EXPECT_EQ(audio.volume, 0.0);
    for (int i = 0; i < 120; ++i)
        key(SDLK_UP);
    frame();
    EXPECT_EQ(audio.volume, 1.0);
    key(SDLK_ESCAPE);
    frame();
    EXPECT_FALSE(audio.playing);
    EXPECT_FALSE(running);
    // Unpauses the shared audio device before the next test.
    SDL_PauseAudioDevice(device, 0);
}

// Typing a frequency: digits from the main row and the keypad, Enter, Backspace, Escape, and
// what the other keys and the pointer do meanwhile.
TEST_F(Controls, TypedFrequency) {
    // Turns a string into key-down events: '\n' becomes Return, '<' Backspace, and any other
    // character its own code. SDL keycodes for digits equal their ASCII codes.
    auto typed = [&](const std::string& keys) {
        std::vector<SDL_Event> events;
        for (char k : keys)
            events.push_back(keyDown(k == '\n'  ? SDLK_RETURN
                                     : k == '<' ? SDLK_BACKSPACE
                                                : (SDL_Keycode)k));
        return events;
    };
    // Concatenates event lists for rows that mix typing with other input.
    auto join = [](std::vector<std::vector<SDL_Event>> parts) {
        std::vector<SDL_Event> all;
        for (auto& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    // A right-button press at the same point as the left click, to show that either button cancels
    // an entry.
    SDL_Event rightClick = mouse(SDL_MOUSEBUTTONDOWN, 472, 300);
    rightClick.button.button = SDL_BUTTON_RIGHT;
    // Each row's events are handled in one frame, then frequency, entry state, playback, running
    // and channel are checked. The rows show that Enter clamps the value to 20 to 20000 Hz (15 and
    // 0 give 20), that digits past the fifth are dropped, and that an empty entry leaves 1000 Hz.
    struct Case {
        const char* what;
        std::vector<SDL_Event> events;
        double hz;
        bool open;
        const char* digits;
        bool playing = false;
        bool running = true;
        int channel = 0;
    } cases[] = {
        {"6000 Enter", typed("6000\n"), 6000, false, ""},
        {"below the range", typed("15\n"), 20, false, ""},
        {"above the range", typed("25000\n"), 20000, false, ""},
        {"zero", typed("0\n"), 20, false, ""},
        {"a sixth digit is dropped", typed("123456\n"), 12345, false, ""},
        {"typing shows, sets nothing yet", typed("440"), 1000, true, "440"},
        {"Backspace", typed("4400<\n"), 440, false, ""},
        {"Backspace to empty, Enter", typed("4<\n"), 1000, false, ""},
        {"Enter without an entry", typed("\n"), 1000, false, ""},
        {"Backspace without an entry", typed("<"), 1000, false, ""},
        {"keypad",
         {keyDown(SDLK_KP_1), keyDown(SDLK_KP_2), keyDown(SDLK_KP_5), keyDown(SDLK_KP_0),
          keyDown(SDLK_KP_ENTER)},
         1250,
         false,
         ""},
        {"keypad digits 3 to 9",
         {keyDown(SDLK_KP_3), keyDown(SDLK_KP_4), keyDown(SDLK_KP_6), keyDown(SDLK_KP_7),
          keyDown(SDLK_KP_8), keyDown(SDLK_KP_9)},
         1000,
         true,
         "34678"},
        {"Escape cancels and stays", join({typed("50"), {keyDown(SDLK_ESCAPE)}}), 1000, false, ""},
        {"a second Escape quits", join({typed("50"), {keyDown(SDLK_ESCAPE), keyDown(SDLK_ESCAPE)}}),
         1000, false, "", false, false},
        {"a held digit types once",
         {keyDown(SDLK_7), keyDown(SDLK_7, 1), keyDown(SDLK_7, 1)},
         1000,
         true,
         "7"},
        {"Space still plays", join({typed("2"), {keyDown(SDLK_SPACE)}, typed("00\n")}), 200, false,
         "", true},
        {"L still chooses the ear", join({typed("3"), {keyDown(SDLK_l)}}), 1000, true, "3", false,
         true, -1},
        {"Right still tunes, the entry stays", join({typed("8"), {keyDown(SDLK_RIGHT)}}),
         1000 * std::pow(2.0, 1.0 / 24), true, "8"},
        {"a click cancels",
         join({typed("300"), {mouse(SDL_MOUSEBUTTONDOWN, 472, 300)}, typed("\n")}), 1000, false,
         ""},
        {"a right click cancels", join({typed("300"), {rightClick}}), 1000, false, ""},
        {"a touch cancels", join({typed("300"), {finger(SDL_FINGERDOWN, 0.5f, 0.3f)}}), 1000, false,
         ""},
        {"the click does its own job too",
         join({typed("300"), {mouse(SDL_MOUSEBUTTONDOWN, 472, 721)}}), 1000, false, "", true},
    };
    // Every row starts from SetUp's state, with 1000 Hz and no open entry.
    for (const Case& c : cases) {
        SetUp();
        for (const SDL_Event& e : c.events)
            push(e);
        frame();
        EXPECT_NEAR(audio.frequency, c.hz, 1e-9) << c.what;
        EXPECT_EQ(frequencyEntry.open, c.open) << c.what;
        // Compared as text: empty after Enter, Escape or a cancel, otherwise the digits typed so
        // far.
        EXPECT_EQ(frequencyEntry.digits, c.digits) << c.what;
        EXPECT_EQ(audio.playing, c.playing) << c.what;
        EXPECT_EQ(running, c.running) << c.what;
        EXPECT_EQ(audio.channel, c.channel) << c.what;
        // Releases any button and finger the row pressed, in a frame of its own, before the next
        // row.
        push(mouse(SDL_MOUSEBUTTONUP, 0, 0));
        push(finger(SDL_FINGERUP, 0.5f, 0.3f));
        frame();
        SDL_PauseAudioDevice(device, 0);
    }
}

// The loop sleeps until input or the next deadline; the sleep must not swallow the input.
TEST_F(Controls, SleepEndsAtTheDeadlineOrAtInputAndKeepsTheInput) {
    // A due time of 0 means no tour step is pending, and nextWake must then return -1.
    tourStepDue = 0;
    EXPECT_EQ(nextWake(), -1) << "nothing is due, yet the loop would wake";
    struct Case {
        Sint64 dueInMs;
        int low, high;
    } cases[] = {{300, 250, 300}, {0, 0, 0}, {-40, 0, 0}};
    for (const Case& c : cases) {
        tourStepDue = SDL_GetTicks64() + c.dueInMs;
        int wait = nextWake();
        EXPECT_GE(wait, c.low) << c.dueInMs;
        EXPECT_LE(wait, c.high) << c.dueInMs;
    }

    tourStepDue = SDL_GetTicks64() + 120;
    Uint64 start = SDL_GetTicks64();
    // With a step due in 120 ms, the sleep must last at least 119 ms; one less than 120 allows for
    // how ticks round.
    sleepUntilDue();
    EXPECT_GE(SDL_GetTicks64() - start, 119u) << "woke before the step was over";
    tourStepDue = 0;

    // Nothing due: a key pressed later ends the sleep and reaches the controls.
    std::thread typist([] {
        SDL_Delay(100);
        SDL_Event e;
        SDL_zero(e);
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = SDLK_r;
        e.key.windowID = SDL_GetWindowID(window);
        SDL_PushEvent(&e);
    });
    sleepUntilDue();
    typist.join();
    // The key that woke the sleep must still be queued for this frame, which applies R and sets
    // channel 1.
    frame();
    EXPECT_EQ(audio.channel, 1);
}

// The hearing test takes the keys while it is up: starting it ends a typed frequency, and digits
// typed during it open none.
TEST_F(Controls, HearingTestAndTypedFrequency) {
    // 1 and 2 open an entry, T starts the hearing test and closes the entry, and 3 arrives while
    // the test runs and must open no new entry.
    for (SDL_Keycode k : {SDLK_1, SDLK_2, SDLK_t, SDLK_3})
        push(keyDown(k));
    frame();
    EXPECT_EQ(hearing.view, HearingView::Running);
    EXPECT_FALSE(frequencyEntry.open);
    // Escape closes only the hearing test. The Return after it finds no entry open, so the
    // frequency stays at 1000 Hz.
    push(keyDown(SDLK_ESCAPE));
    push(keyDown(SDLK_RETURN));
    frame();
    EXPECT_EQ(hearing.view, HearingView::Off);
    EXPECT_TRUE(running) << "Escape left the test, not the program";
    EXPECT_FALSE(frequencyEntry.open);
    EXPECT_EQ(audio.frequency, 1000);
}

// With device 0, neither the play button nor Space may start playback. The device is put back
// before the check, so later tests still have it.
TEST_F(Controls, NoDeviceMeansNoTone) {
    SDL_AudioDeviceID saved = device;
    device = 0;
    click(472, 721);
    SDL_Event e;
    SDL_zero(e);
    // Unlike keyDown's events, this one carries no window ID.
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = SDLK_SPACE;
    push(e);
    frame();
    device = saved;
    EXPECT_FALSE(audio.playing);
}

// A picture is drawn only when something it shows changed or the window lost its content; after
// any sequence of events the window must still show what a full redraw gives.
TEST_F(Controls, PresentedPictureEqualsAFullRedraw) {
    // Static, so the table's lambdas without captures can restore the device.
    static SDL_AudioDeviceID openDevice;
    openDevice = device;
    auto windowEvent = [](Uint8 what) {
        SDL_Event e;
        SDL_zero(e);
        e.type = SDL_WINDOWEVENT;
        e.window.event = what;
        e.window.windowID = SDL_GetWindowID(window);
        return e;
    };
    // What the window system does to a window whose content it dropped.
    auto lose = [](SDL_Event e) {
        SDL_Surface* shown = SDL_GetWindowSurface(window);
        ASSERT_NE(shown, nullptr) << SDL_GetError();
        SDL_FillRect(shown, NULL, SDL_MapRGB(shown->format, 255, 0, 255));
        push(e);
    };
    // A one-notch wheel event with no window ID and no position.
    SDL_Event wheel;
    SDL_zero(wheel);
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = 1;
    SDL_Event targetsReset;
    SDL_zero(targetsReset);
    // SDL sends this event when the contents of render-target textures are lost.
    targetsReset.type = SDL_RENDER_TARGETS_RESET;
    struct Action {
        const char* what;
        std::function<void()> act;
    };
    // Every step changes something the picture may show, or makes the window lose its content:
    // hover, presses, drags, keys, wheel, focus, audio device loss and return, window mode and
    // resizes.
    const Action actions[] = {
        {"nothing", [] {}},
        {"hover the lower button", [] { push(mouse(SDL_MOUSEMOTION, 201, 147)); }},
        {"hover the link", [] { push(mouse(SDL_MOUSEMOTION, 472, 805)); }},
        {"hover nothing", [] { push(mouse(SDL_MOUSEMOTION, 100, 900)); }},
        {"press the higher button", [] { push(mouse(SDL_MOUSEBUTTONDOWN, 746, 147)); }},
        {"press the lower button", [] { push(mouse(SDL_MOUSEBUTTONDOWN, 201, 147)); }},
        {"press the play button", [] { push(mouse(SDL_MOUSEBUTTONDOWN, 472, 721)); }},
        {"drag the volume knob",
         [] {
             push(mouse(SDL_MOUSEBUTTONDOWN, 307, 709));
             push(mouse(SDL_MOUSEMOTION, 307, 690));
         }},
        {"release", [] { push(mouse(SDL_MOUSEBUTTONUP, 0, 0)); }},
        {"key L", [&] { push(keyDown(SDLK_l)); }},
        {"key R", [&] { push(keyDown(SDLK_r)); }},
        {"key B", [&] { push(keyDown(SDLK_b)); }},
        {"key Up", [&] { push(keyDown(SDLK_UP)); }},
        {"key Down", [&] { push(keyDown(SDLK_DOWN)); }},
        {"key Right", [&] { push(keyDown(SDLK_RIGHT)); }},
        {"key Space", [&] { push(keyDown(SDLK_SPACE)); }},
        {"key 7", [&] { push(keyDown(SDLK_7)); }},
        {"keypad 3", [&] { push(keyDown(SDLK_KP_3)); }},
        {"key Backspace", [&] { push(keyDown(SDLK_BACKSPACE)); }},
        {"key Enter", [&] { push(keyDown(SDLK_RETURN)); }},
        {"wheel", [&] { push(wheel); }},
        {"pointer leaves", [&] { push(windowEvent(SDL_WINDOWEVENT_LEAVE)); }},
        {"focus lost", [&] { push(windowEvent(SDL_WINDOWEVENT_FOCUS_LOST)); }},
        {"audio device gone", [] { device = 0; }},
        {"audio device back", [] { device = openDevice; }},
        {"window mode changes", [] { shapedWindow = !shapedWindow; }},
        {"exposed", [&] { lose(windowEvent(SDL_WINDOWEVENT_EXPOSED)); }},
        {"shown", [&] { lose(windowEvent(SDL_WINDOWEVENT_SHOWN)); }},
        {"restored", [&] { lose(windowEvent(SDL_WINDOWEVENT_RESTORED)); }},
        {"render targets reset", [&] { lose(targetsReset); }},
        {"resized", [] { SDL_SetWindowSize(window, 700, 820); }},
        {"resized back", [] { SDL_SetWindowSize(window, 960, 940); }},
    };
    // Copies the window surface as 32-bit pixels row by row, skipping each row's padding beyond
    // its width. Returns an empty vector when there is no surface.
    auto shown = [] {
        SDL_Surface* surface = SDL_GetWindowSurface(window);
        std::vector<Uint32> pixels;
        if (!surface) return pixels;
        for (int y = 0; y < surface->h; ++y) {
            const Uint32* row = (const Uint32*)((const Uint8*)surface->pixels + y * surface->pitch);
            pixels.insert(pixels.end(), row, row + surface->w);
        }
        return pixels;
    };
    const int count = sizeof actions / sizeof actions[0];
    // A fixed seed makes the random order, and so any failing history, the same on every run.
    std::mt19937 pick(2026);
    std::vector<int> order;
    // Each action runs once in table order, then 100 more are picked at random, so actions also
    // follow each other in mixed orders.
    for (int i = 0; i < count; ++i)
        order.push_back(i);
    for (int i = 0; i < 100; ++i)
        order.push_back((int)(pick() % count));
    std::string history;
    for (int i : order) {
        history += std::string(history.empty() ? "" : ", ") + actions[i].what;
        actions[i].act();
        // frame() decides for itself whether to draw. draw() then forces a full redraw, and the
        // picture frame() left must equal it.
        frame();
        std::vector<Uint32> presented = shown();
        draw();
        std::vector<Uint32> redrawn = shown();
        ASSERT_FALSE(redrawn.empty()) << SDL_GetError();
        // The history names every action so far, so a failing sequence can be replayed.
        ASSERT_TRUE(presented == redrawn) << "stale picture after: " << history;
    }
    // Restores the device and window mode that the random actions may have changed.
    device = openDevice;
    shapedWindow = false;
}

// Website link tests that put a shell-script xdg-open first on PATH, which records its argument or
// fails on purpose.
class WebLink : public Controls {
  protected:
    // One directory for the whole test, removed with the fixture however the test ends.
    TempDir scratch;
    // Initialised after scratch, because members are initialised in declaration order and scratch
    // is declared first.
    const std::string dir = scratch.path();
    // PATH as it was when the fixture was built, or empty when unset. SetUp and TearDown restore
    // it.
    const std::string savedPath = getenv("PATH") ? getenv("PATH") : "";
    // Also run by a table's cases: each starts without an opener and with the saved PATH.
    void SetUp() override {
        Controls::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_FALSE(dir.empty()) << "no scratch directory";
        // Removes any opener a previous row left; when there is none, the failed remove is
        // ignored.
        std::remove((dir + "/xdg-open").c_str());
        setenv("PATH", savedPath.c_str(), 1);
    }
    // Also called by table rows between cases, so each row ends with the saved PATH.
    void TearDown() override { setenv("PATH", savedPath.c_str(), 1); }
    // Writes body as a /bin/sh script, makes it executable, and puts the scratch directory first
    // on PATH. /usr/bin and /bin follow so the script can still find ordinary commands.
    void opener(const std::string& body) {
        std::string path = dir + "/xdg-open";
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        chmod(path.c_str(), 0755);
        setenv("PATH", (dir + ":/usr/bin:/bin").c_str(), 1);
    }
    // Polls every 10 ms, up to 300 times or about three seconds, because the link's result appears
    // some time after the frame that handled the click.
    bool waitFor(const std::function<bool()>& done) {
        for (int i = 0; i < 300; ++i) {
            if (done()) return true;
            SDL_Delay(10);
        }
        return false;
    }
    // Looks for the exact failure message among the lines logged since SetUp last cleared the log.
    bool failureLogged() {
        for (const std::string& line : logged)
            if (line == "Webseite konnte nicht geöffnet werden") return true;
        return false;
    }
};

TEST_F(WebLink, OpensTheAddress) {
    // The script writes its first argument, the address, into the file opened in the scratch
    // directory.
    opener("echo \"$1\" > '" + dir + "/opened'");
    click(401, 795);
    std::string opened;
    // getline succeeds once the script has written its line.
    ASSERT_TRUE(waitFor([&] {
        std::ifstream in(dir + "/opened");
        return bool(std::getline(in, opened));
    }));
    EXPECT_EQ(opened, std::string("https://") + KAVONI_WEBSITE_HOST);
    // Waits a further 100 ms, so a failure message that arrived late would be in the log before
    // the check.
    SDL_Delay(100);
    EXPECT_FALSE(failureLogged());
    EXPECT_EQ(lastY, 0.0f); // the link press leaves the drag origin alone
    EXPECT_TRUE(running);
}

// Three ways the opener can fail; each must log the failure message and keep the program running.
TEST_F(WebLink, FailuresAreLogged) {
    struct Case {
        const char* what;
        const char* body; // null: no opener on PATH
    } cases[] = {
        {"failing opener", "exit 3"}, {"no opener", nullptr}, {"opener killed", "kill -9 $$"}};
    for (const Case& c : cases) {
        SetUp();
        if (c.body)
            opener(c.body);
        else
            setenv("PATH", dir.c_str(), 1);
        // 472,805 lies on the link, as the hover test shows.
        click(472, 805);
        EXPECT_TRUE(waitFor([&] { return failureLogged(); })) << c.what;
        EXPECT_TRUE(running) << c.what;
        // Restores PATH between rows; the framework calls TearDown once more after the test.
        TearDown();
    }
}

} // namespace
