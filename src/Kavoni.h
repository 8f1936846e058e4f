// The instrument's application state and operations, shared by the program's entry and its tests.
#pragma once

#include "DeploymentRuntime.h"
#include "FrequencyEntry.h"
#include "HearingSession.h"
#include "KavoniAudio.h"
#include "KavoniWindow.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <string>

extern const double pi;
extern const int W;
extern const int H;
extern const SDL_Rect readoutRect;
extern const SDL_Rect websiteRect;
extern const SDL_Color ink;
extern const char* const websiteHost;

// A fixed text of the face with its centre and point size.
struct Caption {
    const char* text;
    int x;
    int y;
    int size;
};
extern const char* const windowTitle;
extern const double presets[7];
extern const int scaleHz[11];
extern const char* const scaleLabels[11];
extern const Caption captions[9];
extern const Caption presetLabels[3];
extern const char* const statusTexts[6];
// The status line while a typed frequency is open.
extern const char* const entryStatusText;

extern SDL_Window* window;
extern SDL_Renderer* renderer;
extern SDL_Texture* background;
extern SDL_Texture* readoutOverlay;
extern SDL_AudioDeviceID device;
extern KavoniAudio audio;
extern bool running;
extern bool shapedWindow;
// A window the compositor blends by its alpha, cut to the outline by drawing (native Wayland,
// where SDL cannot shape); set by createWindow when asked for, kept by useSeeThrough if granted.
extern bool seeThroughWindow;
// The outline as alpha (opaque inside), applied over each picture of a see-through window.
extern SDL_Texture* outlineAlpha;
extern KavoniWindow::PresetButton hoveredPreset;
extern KavoniWindow::PresetButton pressedPreset;
extern bool websiteHovered;
extern int drag;
extern float lastY;
extern std::string fontPath;
extern std::string assetDirectory;
extern TTF_Font* fonts[64];
extern DeploymentOptions options;
extern HearingSession hearing;
// The output device's name, taken once the device is open; empty without audio.
extern std::string outputDevice;
extern FrequencyEntry frequencyEntry;

// Tone engine.
void callback(void* userdata, Uint8* stream, int bytes);
void frequency(double v);
double fraction();
void stepPreset(int direction);

// Window.
bool createWindow(bool rectangular);
// The application icon, a 64 px PNG compiled into the program, for task bars and switchers.
extern const unsigned char kavoniIcon[];
extern const unsigned int kavoniIconSize;
// Gives the window that icon; a window without it works all the same, so failure is only logged.
void setWindowIcon();
// The window shape for a window of the given pixel size: opaque on the instrument, else clear.
SDL_Surface* instrumentMask(int width, int height);
bool setInstrumentShape(SDL_Window* target, int width, int height);
SDL_HitTestResult windowHitTest(SDL_Window* target, const SDL_Point* point, void* data);
// Why the window could not be shaped, for the log line useSeeThrough() writes.
extern std::string shapeRefusal;
// With the renderer in place: keeps the see-through window if it has 8 bits of alpha and the
// renderer can cut the picture to the outline, else the plain rectangle; logs which, and why.
bool useSeeThrough();

// Drawing.
void color(SDL_Color c);
void line(double x, double y, double xx, double yy, SDL_Color c);
void disc(int x, int y, int r, SDL_Color c);
// The cached font of a point size from 0 to 63; null when it cannot be opened.
TTF_Font* font(int size);
void text(const std::string& s, int x, int y, int size, SDL_Color c, double angle);
// Where the dial shows a frequency: the screen angle in radians, pi at 20 Hz, 2 pi at 20 kHz.
double dialAngle(double hz);
// The fixed parts of the face into the current target; without the scale the dial is blank for
// the audiogram. False when the housing picture is missing (logged); the rest is drawn.
bool drawFace(bool scale);
void makeBackground();
void makeReadoutOverlay();
std::string readoutText(double hz);
// The open entry in the readout's place: the digits as typed, a steady cursor, the unit.
void entryReadout();
const char* statusText();
// The level as the whole percent shown beside the volume knob.
int volumePercent(double volume);
SDL_Color statusColor();
void presetMark(KavoniWindow::PresetButton button, const char* label, int x, int y, double angle);
void pointer(int x, int y, int radius, double value);
void draw();

// Everything draw() reads: a picture is drawn again only when this changes or the window system
// asks for one.
struct Scene {
    double frequency;
    double volume;
    int channel;
    bool playing;
    KavoniWindow::PresetButton hovered;
    KavoniWindow::PresetButton pressed;
    bool websiteHovered;
    bool audioPresent;
    bool shaped;
    bool testing = false; // a hearing test or its results are up; then `test` is what shows
    HearingFaceValues test;
    bool entryOpen = false;
    std::string entryDigits;
};
Scene currentScene();
bool sameScene(const Scene& a, const Scene& b);
// Set when the window's content was lost or a new target is drawn into; the next frame draws.
extern bool pictureLost;
// Whether a window event means the picture must be drawn again.
bool losesPicture(const SDL_Event& event);
// Draws and presents a picture unless the last one presented still shows the scene; whether it
// drew.
bool drawWhenChanged();

// Controls.
bool near(float x, float y, int cx, int cy, int r);
bool websiteAt(float x, float y);
KavoniWindow::PresetButton presetAt(float x, float y);
void openWebsite();
void press(float x, float y);
void motion(float y);

// Loop and unattended modes.
// One turn of the loop: events, then the picture; `pace` adds a frame's pause after a new
// picture, so a drag draws at most about 60 pictures a second.
void frame(bool pace = true);
// When the test tour's current step ends (SDL_GetTicks64), 0 while none runs.
extern Uint64 tourStepDue;
// Milliseconds until the earliest pending deadline (a tour step's end, the hearing test's next
// step; 0 when one has passed), -1 when nothing is due and only input changes what is shown.
int nextWake();
// Sleeps until an event arrives or the next deadline comes; takes no event from the queue.
void sleepUntilDue();
// Switches the tone off, waits (briefly) for it to glide to silence and pauses the device.
void fadeOut();
bool previewCapture();
bool testTour();

// Closes every cached font and destroys the overlay, then the background.
void releaseFace();

// False when SDL found no display and fell back, unasked, to a driver that shows nothing.
bool displayPresent();

// The tone, ear and level asked for on the command line, before the audio device opens.
void applyStartState();

// Start-up, run and teardown; the process exit code.
int kavoniMain(int argc, char** argv);
