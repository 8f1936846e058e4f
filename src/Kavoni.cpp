// The instrument: application state, drawing, face and live display, pointer controls,
// frame loop, window set-up, the unattended checks, and start-up and teardown.
#include "Kavoni.h"

#include "HearingFace.h"

#include <SDL_image.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
// shellapi.h needs the declarations of windows.h first.
#include <shellapi.h>
// windows.h defines near as an empty macro; the control helper of that name needs it gone.
#undef near
#else
#include <cerrno>
#include <cstdint>
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

#ifndef KAVONI_WEBSITE
#define KAVONI_WEBSITE "kavoni.example"
#endif

using KavoniWindow::PresetButton;

const double pi = 3.14159265358979323846;
const int W = 960;
const int H = 940;
const SDL_Rect readoutRect = {268, 423, 410, 104};
const SDL_Rect websiteRect = {401, 795, 142, 22};
const SDL_Color ink = {49, 31, 15, 255};
const char* const websiteHost = KAVONI_WEBSITE;

SDL_Window* window = NULL;
SDL_Renderer* renderer = NULL;
SDL_Texture* background = NULL;
SDL_Texture* readoutOverlay = NULL;
SDL_AudioDeviceID device = 0;
KavoniAudio audio;
bool running = true;
bool shapedWindow = false;
bool seeThroughWindow = false;
SDL_Texture* outlineAlpha = NULL;
PresetButton hoveredPreset = PresetButton::None;
PresetButton pressedPreset = PresetButton::None;
bool websiteHovered = false;
int drag = 0;
float lastY = 0;
std::string fontPath;
std::string assetDirectory;
TTF_Font* fonts[64] = {};
DeploymentOptions options;
HearingSession hearing;
std::string outputDevice;
FrequencyEntry frequencyEntry;

const char* const windowTitle = "Kavoni · Hörtest";
const double presets[7] = {125, 250, 500, 1000, 2000, 4000, 8000};
const int scaleHz[11] = {20, 50, 100, 200, 500, 1000, 2000, 4000, 8000, 16000, 20000};
const char* const scaleLabels[11] = {"20", "50", "100", "200", "500", "1k",
                                     "2k", "4k", "8k",  "16k", "20k"};
const Caption captions[9] = {{"K A V O N I", 472, 334, 35},
                             {"H Ö R T E S T", 472, 375, 18},
                             {"Links", 359, 554, 21},
                             {"Beide", 472, 554, 21},
                             {"Rechts", 585, 554, 21},
                             {"Lautstärke", 307, 650, 22},
                             {"Frequenz", 637, 650, 22},
                             {"−                +", 307, 675, 20},
                             {"−                +", 637, 675, 20}};
const Caption presetLabels[3] = {{"−", 202, 140, 18}, {"1k", 477, 68, 18}, {"+", 746, 140, 18}};
const char* const statusTexts[6] = {
    "Audio nicht verfügbar",        "TON AKTIV",          "BEREIT",
    "Nächste tiefere Prüffrequenz", "Referenz: 1.000 Hz", "Nächste höhere Prüffrequenz"};
const char* const entryStatusText = "Enter setzt · Esc bricht ab";

// ---------------------------------------------------------------------------------------------
// Tone engine

void callback(void*, Uint8* stream, int bytes) {
    audio.render((float*)stream, bytes / 8, 48000);
}

void frequency(double v) {
    audio.frequency = std::max(20.0, std::min(20000.0, v));
}

double fraction() {
    return std::log(audio.frequency / 20) / std::log(1000);
}

void stepPreset(int direction) {
    if (direction < 0) {
        for (int i = 6; i >= 0; --i) {
            if (presets[i] < audio.frequency - 1e-6) {
                frequency(presets[i]);
                return;
            }
        }
        return;
    }
    for (int i = 0; i < 7; ++i) {
        if (presets[i] > audio.frequency + 1e-6) {
            frequency(presets[i]);
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Window

SDL_Surface* instrumentMask(int width, int height) {
    SDL_Surface* mask =
        SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA8888);
    if (!mask) return NULL;
    Uint32 opaque = SDL_MapRGBA(mask->format, 255, 255, 255, 255);
    Uint32 transparent = SDL_MapRGBA(mask->format, 0, 0, 0, 0);
    for (int y = 0; y < height; ++y) {
        Uint32* row = (Uint32*)((Uint8*)mask->pixels + y * mask->pitch);
        double ay = 1241.0 * (y + 0.5) / height;
        for (int x = 0; x < width; ++x)
            row[x] = KavoniWindow::contains(1268.0 * (x + 0.5) / width, ay) ? opaque : transparent;
    }
    return mask;
}

bool setInstrumentShape(SDL_Window* target, int width, int height) {
    SDL_Surface* mask = instrumentMask(width, height);
    if (!mask) return false;
    SDL_WindowShapeMode mode;
    mode.mode = ShapeModeBinarizeAlpha;
    mode.parameters.binarizationCutoff = 128;
    bool ok = SDL_SetWindowShape(target, mask, &mode) == 0;
    SDL_FreeSurface(mask);
    return ok;
}

SDL_HitTestResult windowHitTest(SDL_Window* target, const SDL_Point* point, void*) {
    int w = 0, h = 0;
    SDL_GetWindowSize(target, &w, &h);
    if (w <= 0 || h <= 0) return SDL_HITTEST_NORMAL;
    // The picture keeps its aspect inside the window (the resizable fall-back may have another),
    // so the rim is looked for where the picture is drawn.
    double scale = std::min(w / double(W), h / double(H));
    double pictureW = W * scale, pictureH = H * scale;
    double x = point->x + 0.5 - (w - pictureW) / 2, y = point->y + 0.5 - (h - pictureH) / 2;
    bool rim = KavoniWindow::draggable(1268.0 * x / pictureW, 1241.0 * y / pictureH);
    return rim ? SDL_HITTEST_DRAGGABLE : SDL_HITTEST_NORMAL;
}

bool createWindow(bool rectangular) {
    if (!rectangular) {
        // Whatever an earlier call left behind is not the reason for this failure.
        SDL_ClearError();
        window = SDL_CreateShapedWindow(windowTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                        768, 752, SDL_WINDOW_HIDDEN);
        if (window && setInstrumentShape(window, 768, 752) &&
            SDL_SetWindowHitTest(window, windowHitTest, NULL) == 0) {
            shapedWindow = true;
            return true;
        }
        std::string reason = SDL_GetError();
        if (reason.empty()) {
            // Some drivers refuse shaped windows without a word.
            const char* driver = SDL_GetCurrentVideoDriver();
            reason = std::string("Videotreiber ") + (driver ? driver : "?") +
                     " kann keine geformten Fenster";
        }
        if (window) SDL_DestroyWindow(window);
        window = NULL;
        // A Wayland compositor blends a window by its alpha (X11 and XWayland do not: SDL makes
        // 24-bit windows there), so an OpenGL window with an alpha channel can show the
        // instrument's outline instead of a rectangle. Whether the alpha was granted is known
        // only once the renderer has a context; useSeeThrough() decides and logs then.
        const char* driver = SDL_GetCurrentVideoDriver();
        if (driver && SDL_strcmp(driver, "wayland") == 0) {
            // Otherwise SDL marks the whole surface opaque, and a compositor may take it at
            // its word (weston does) and never look at the alpha.
            SDL_SetHint(SDL_HINT_VIDEO_EGL_ALLOW_TRANSPARENCY, "1");
            SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
            window = SDL_CreateWindow(
                windowTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 768, 752,
                SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_OPENGL);
            if (window) {
                shapeRefusal = reason;
                seeThroughWindow = true;
                SDL_SetWindowHitTest(window, windowHitTest, NULL);
                return true;
            }
            reason += std::string("; kein OpenGL-Fenster: ") + SDL_GetError();
            SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 0);
            SDL_SetHint(SDL_HINT_VIDEO_EGL_ALLOW_TRANSPARENCY, "0");
        }
        SDL_Log("Instrumentenfenster nicht verfügbar (%s); verwende normales Fenster",
                reason.c_str());
    }
    window = SDL_CreateWindow(windowTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 768, 752,
                              SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    // The fall-back stands in for the instrument: its rim moves it too, which matters where the
    // desktop draws no title bar. "--windowed" asks for an ordinary window and gets one.
    if (window && !rectangular) SDL_SetWindowHitTest(window, windowHitTest, NULL);
    return window != NULL;
}

std::string shapeRefusal;

bool useSeeThrough() {
    std::string missing;
    SDL_RendererInfo info;
    int alphaBits = 0;
    if (SDL_GetRendererInfo(renderer, &info) != 0 || !(info.flags & SDL_RENDERER_ACCELERATED))
        missing = "kein OpenGL-Renderer";
    else if (SDL_GL_GetAttribute(SDL_GL_ALPHA_SIZE, &alphaBits) != 0 || alphaBits < 8)
        missing = "OpenGL gibt " + std::to_string(alphaBits) + " Bit Alpha";
    if (missing.empty()) {
        SDL_Surface* mask = instrumentMask(W, H);
        outlineAlpha = mask ? SDL_CreateTextureFromSurface(renderer, mask) : NULL;
        if (mask) SDL_FreeSurface(mask);
        // Keeps the picture's colour inside the outline and clears it outside, premultiplied
        // as compositors expect: colour times the mask's alpha, alpha from the mask.
        SDL_BlendMode cut = SDL_ComposeCustomBlendMode(
            SDL_BLENDFACTOR_ZERO, SDL_BLENDFACTOR_SRC_ALPHA, SDL_BLENDOPERATION_ADD,
            SDL_BLENDFACTOR_ONE, SDL_BLENDFACTOR_ZERO, SDL_BLENDOPERATION_ADD);
        if (!outlineAlpha || SDL_SetTextureBlendMode(outlineAlpha, cut) != 0) {
            missing = std::string("Maske: ") + SDL_GetError();
            if (outlineAlpha) SDL_DestroyTexture(outlineAlpha);
            outlineAlpha = NULL;
        }
    }
    seeThroughWindow = missing.empty();
    if (seeThroughWindow)
        SDL_Log("Instrumentenfenster nicht formbar (%s); verwende durchsichtiges Fenster mit "
                "der Kontur des Instruments",
                shapeRefusal.c_str());
    else
        SDL_Log("Instrumentenfenster nicht verfügbar (%s; %s); verwende normales Fenster",
                shapeRefusal.c_str(), missing.c_str());
    return seeThroughWindow;
}

void setWindowIcon() {
    SDL_Surface* icon = IMG_Load_RW(SDL_RWFromConstMem(kavoniIcon, (int)kavoniIconSize), 1);
    if (!icon) {
        SDL_Log("Programmsymbol nicht lesbar: %s", SDL_GetError());
        return;
    }
    SDL_SetWindowIcon(window, icon);
    SDL_FreeSurface(icon);
}

// ---------------------------------------------------------------------------------------------
// Drawing primitives

void color(SDL_Color c) {
    SDL_SetRenderDrawColor(renderer, c.r, c.g, c.b, c.a);
}

void line(double x, double y, double xx, double yy, SDL_Color c) {
    color(c);
    SDL_RenderDrawLine(renderer, (int)x, (int)y, (int)xx, (int)yy);
}

void disc(int x, int y, int r, SDL_Color c) {
    color(c);
    for (int dy = -r; dy <= r; ++dy) {
        int dx = (int)std::sqrt((double)(r * r - dy * dy));
        // SDL's software renderer drops zero-length lines when blending; a point is kept.
        if (dx == 0)
            SDL_RenderDrawPoint(renderer, x, y + dy);
        else
            SDL_RenderDrawLine(renderer, x - dx, y + dy, x + dx, y + dy);
    }
}

TTF_Font* font(int size) {
    if (size < 0 || size >= 64) return NULL;
    if (!fonts[size]) fonts[size] = TTF_OpenFont(fontPath.c_str(), size);
    return fonts[size];
}

void text(const std::string& s, int x, int y, int size, SDL_Color c, double angle) {
    TTF_Font* cached = font(size);
    if (!cached) return;
    SDL_Surface* surface = TTF_RenderUTF8_Blended(cached, s.c_str(), c);
    if (!surface) return;
    SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer, surface);
    if (texture) {
        SDL_Rect dst = {x - surface->w / 2, y - surface->h / 2, surface->w, surface->h};
        SDL_RenderCopyEx(renderer, texture, NULL, &dst, angle, NULL, SDL_FLIP_NONE);
        SDL_DestroyTexture(texture);
    }
    SDL_FreeSurface(surface);
}

// ---------------------------------------------------------------------------------------------
// The face, composed once

void makeReadoutOverlay() {
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, readoutRect.w, readoutRect.h, 32,
                                                          SDL_PIXELFORMAT_RGBA8888);
    if (!surface) {
        SDL_Log("%s", SDL_GetError());
        running = false;
        return;
    }
    if (SDL_RenderReadPixels(renderer, &readoutRect, surface->format->format, surface->pixels,
                             surface->pitch) != 0) {
        SDL_Log("%s", SDL_GetError());
        SDL_FreeSurface(surface);
        running = false;
        return;
    }
    // Four samples a pixel, each on the plate by the even-odd rule of readoutContains; the
    // outline's crossings are found once for each row of samples instead of for every sample.
    const int edges = sizeof KavoniWindow::outline / sizeof KavoniWindow::outline[0];
    double xs[2][edges];
    int counts[2];
    const SDL_PixelFormat* format = surface->format;
    for (int y = 0; y < surface->h; ++y) {
        for (int sy = 0; sy < 2; ++sy) {
            double ly = readoutRect.y + y + (0.5 + sy) / 2;
            counts[sy] = KavoniWindow::crossings(1241 * ly / 940, KavoniWindow::outline, xs[sy]);
        }
        Uint32* row = (Uint32*)((Uint8*)surface->pixels + y * surface->pitch);
        for (int x = 0; x < surface->w; ++x) {
            int coverage = 0;
            for (int sx = 0; sx < 2; ++sx) {
                double lx = readoutRect.x + x + (0.5 + sx) / 2;
                double ax = 1268 * lx / 960;
                for (int sy = 0; sy < 2; ++sy) {
                    int beyond = 0;
                    for (int k = 0; k < counts[sy]; ++k)
                        beyond += ax < xs[sy][k];
                    coverage += beyond % 2;
                }
            }
            Uint32 alpha = (Uint32)(coverage * 255 / 4) << format->Ashift;
            row[x] = (row[x] & ~format->Amask) | alpha;
        }
    }
    readoutOverlay = SDL_CreateTextureFromSurface(renderer, surface);
    SDL_FreeSurface(surface);
    if (readoutOverlay) {
        SDL_SetTextureBlendMode(readoutOverlay, SDL_BLENDMODE_BLEND);
    } else {
        SDL_Log("%s", SDL_GetError());
        running = false;
    }
}

double dialAngle(double hz) {
    return pi + pi * std::log(hz / 20) / std::log(1000);
}

bool drawFace(bool scale) {
    std::string housing = assetDirectory + "instrument-brass.png";
    SDL_Texture* picture = IMG_LoadTexture(renderer, housing.c_str());
    bool complete = picture != NULL;
    if (picture) {
        SDL_RenderCopy(renderer, picture, NULL, NULL);
        SDL_DestroyTexture(picture);
    } else {
        SDL_Log("Instrumentengrafik fehlt: %s", SDL_GetError());
    }
    for (int i = 0; scale && i <= 120; ++i) {
        double a = pi + pi * i / 120;
        int len = i % 10 == 0 ? 21 : i % 5 == 0 ? 13 : 7;
        line(472 + 310 * std::cos(a), 510 + 310 * std::sin(a), 472 + (310 - len) * std::cos(a),
             510 + (310 - len) * std::sin(a), ink);
    }
    for (int k = 0; scale && k < 11; ++k) {
        double a = dialAngle(scaleHz[k]);
        line(472 + 310 * std::cos(a), 510 + 310 * std::sin(a), 472 + 292 * std::cos(a),
             510 + 292 * std::sin(a), ink);
        text(scaleLabels[k], (int)(472 + 275 * std::cos(a)), (int)(510 + 275 * std::sin(a)), 24,
             ink, 0);
    }
    for (int k = 0; k < 2; ++k)
        text(captions[k].text, captions[k].x, captions[k].y, captions[k].size, ink, 0);
    auto wave = [](int i) {
        return 407 + std::sin(0.53 * i) * std::sin(0.1 * i) * 10 *
                         std::exp(-std::pow((i - 80) / 52.0, 2));
    };
    for (int i = 0; i < 160; ++i)
        line(400 + i, wave(i), 401 + i, wave(i + 1), ink);
    for (int k = 2; k < 9; ++k)
        text(captions[k].text, captions[k].x, captions[k].y, captions[k].size, ink, 0);
    return complete;
}

void makeBackground() {
    background =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA8888, SDL_TEXTUREACCESS_TARGET, W, H);
    if (!background || SDL_SetRenderTarget(renderer, background) != 0) {
        // Without a target there is no face to build; the run must not go on.
        SDL_Log("%s", SDL_GetError());
        if (background) SDL_DestroyTexture(background);
        background = NULL;
        running = false;
        return;
    }
    if (!drawFace(true)) running = false;
    makeReadoutOverlay();
    SDL_SetRenderTarget(renderer, NULL);
}

// ---------------------------------------------------------------------------------------------
// The live display

std::string readoutText(double hz) {
    long value = std::lround(hz);
    char buffer[32];
    if (value < 1000)
        snprintf(buffer, sizeof buffer, "%ld Hz", value);
    else
        snprintf(buffer, sizeof buffer, "%ld.%03ld Hz", value / 1000, value % 1000);
    return buffer;
}

void entryReadout() {
    TTF_Font* digitsFont = font(44);
    if (!digitsFont) return;
    const std::string unit = " Hz";
    int digitsW = 0, unitW = 0, h = 0;
    if (!frequencyEntry.digits.empty())
        TTF_SizeUTF8(digitsFont, frequencyEntry.digits.c_str(), &digitsW, &h);
    TTF_SizeUTF8(digitsFont, unit.c_str(), &unitW, &h);
    const int gap = 3, cursorW = 4;
    int left = 472 - (digitsW + gap + cursorW + unitW) / 2;
    if (digitsW > 0) text(frequencyEntry.digits, left + digitsW / 2, 472, 44, ink, 0);
    // The cursor stands as tall as a digit, on the digits' base line.
    int minX = 0, maxX = 0, minY = 0, maxY = 0, advance = 0;
    TTF_GlyphMetrics32(digitsFont, '0', &minX, &maxX, &minY, &maxY, &advance);
    int baseLine = 472 - h / 2 + TTF_FontAscent(digitsFont);
    SDL_Rect cursor = {left + digitsW + gap, baseLine - maxY, cursorW, maxY - minY};
    color(ink);
    SDL_RenderFillRect(renderer, &cursor);
    text(unit, left + digitsW + gap + cursorW + unitW / 2, 472, 44, ink, 0);
}

const char* statusText() {
    const char* s = device == 0 ? statusTexts[0] : audio.playing ? statusTexts[1] : statusTexts[2];
    if (hoveredPreset == PresetButton::Lower) s = statusTexts[3];
    if (hoveredPreset == PresetButton::Reference) s = statusTexts[4];
    if (hoveredPreset == PresetButton::Higher) s = statusTexts[5];
    // What the keys do now matters more than a hint for the pointer.
    if (frequencyEntry.open) s = entryStatusText;
    return s;
}

int volumePercent(double volume) {
    // Steps of 0.01 add up to values a hair below the hundredth they stand for; those count as
    // that hundredth, so the figure shows the level that was set and reads 0 only at silence.
    double percent = 100 * volume;
    double whole = std::round(percent);
    return (int)(std::fabs(percent - whole) <= 1e-9 ? whole : percent);
}

SDL_Color statusColor() {
    return audio.playing ? SDL_Color{255, 207, 97, 255} : SDL_Color{211, 185, 137, 255};
}

void presetMark(PresetButton button, const char* label, int x, int y, double angle) {
    int pressed = button == pressedPreset ? 1 : 0;
    text(label, x + 1, y + pressed + 1, 18, {235, 199, 125, 255}, angle);
    text(label, x, y + pressed, 18, pressed ? SDL_Color{24, 15, 7, 255} : ink, angle);
}

void pointer(int x, int y, int radius, double value) {
    double a = pi * (value * 270 + 135) / 180;
    double endX = x + std::cos(a) * (radius - 10);
    double endY = y + std::sin(a) * (radius - 10);
    for (int d = -2; d <= 2; ++d)
        line(x + d, y, endX + d, endY, {48, 29, 12, 255});
    line(x - 2, y - 1, endX - 2, endY - 1, {246, 219, 157, 255});
}

void draw() {
    // Clear first: when the window's aspect differs from the picture's, the letterbox bars
    // lie outside the face and would otherwise keep whatever was there before.
    // Into the window a see-through instrument's bars are clear like its corners.
    bool cut = seeThroughWindow && outlineAlpha && !SDL_GetRenderTarget(renderer);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, cut ? 0 : 255);
    SDL_RenderClear(renderer);
    // A hearing test shows its own frequency, ear, level and instruction on the same face, and
    // its results on the dial in place of the scale.
    HearingFaceValues test;
    bool testing = hearingFace(hearing, test);
    SDL_RenderCopy(renderer, testing && test.audiogram ? test.audiogram : background, NULL, NULL);
    if (testing)
        text(test.hint, 472, hintY, 14, {250, 221, 165, 255}, 0);
    else
        text(websiteHost, 472, 805, websiteHovered ? 18 : 14, {250, 221, 165, 255}, 0);
    presetMark(PresetButton::Lower, presetLabels[0].text, presetLabels[0].x, presetLabels[0].y,
               -30);
    presetMark(PresetButton::Reference, presetLabels[1].text, presetLabels[1].x, presetLabels[1].y,
               0);
    presetMark(PresetButton::Higher, presetLabels[2].text, presetLabels[2].x, presetLabels[2].y,
               30);

    double hz = testing ? test.frequency : audio.frequency;
    double a = dialAngle(hz);
    double c = std::cos(a), s = std::sin(a);
    // The audiogram has the dial to itself.
    if (!(testing && test.audiogram)) {
        for (int i = -3; i <= 3; ++i)
            line(475 + i, 513, 475 + 291 * c + i, 513 + 291 * s, {98, 77, 49, 255});
        for (int i = -2; i <= 2; ++i)
            line(472 + i, 510, 472 + 298 * c + i, 510 + 298 * s, {51, 30, 14, 255});
        line(471, 509, 471 + 297 * c, 509 + 297 * s, {220, 164, 85, 255});
    }

    SDL_RenderCopy(renderer, readoutOverlay, NULL, &readoutRect);
    if (frequencyEntry.open && !testing)
        entryReadout();
    else
        text(readoutText(hz), 472, 472, 44, ink, 0);

    for (int i = -1; i <= 1; ++i) {
        if (i != (testing ? test.lamp : audio.channel)) continue;
        int cx = 472 + 113 * i;
        SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
        for (int r = 23; r >= 1; --r)
            disc(cx, 595, r, r >= 16 ? SDL_Color{255, 179, 35, 12} : SDL_Color{255, 179, 35, 45});
        disc(cx - 3, 591, 5, {255, 231, 161, 255});
        SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
    }

    pointer(307, 709, 40, testing ? test.knob : audio.volume);
    pointer(637, 709, 40, std::log(hz / 20) / std::log(1000));
    text(testing ? test.level : std::to_string(volumePercent(audio.volume)) + " %", 307, 777, 17,
         ink, 0);

    // During a test the button stays a play mark: one that changed with each tone would show it.
    if (audio.playing && !testing) {
        SDL_Rect square = {454, 703, 36, 36};
        color(ink);
        SDL_RenderFillRect(renderer, &square);
    } else {
        for (int x = 0; x <= 34; ++x)
            line(460 + x, 698 + 0.66 * x, 460 + x, 744 - 0.66 * x, ink);
    }

    // In the rectangle the status sits below the rim; an outlined window would cut it off there.
    int statusY = shapedWindow || seeThroughWindow ? 849 : 917;
    if (testing)
        text(test.status, 472, statusY, 15,
             test.alert ? SDL_Color{255, 120, 80, 255} : SDL_Color{255, 207, 97, 255}, 0);
    else
        text(statusText(), 472, statusY, 15, statusColor(), 0);
    if (cut) SDL_RenderCopy(renderer, outlineAlpha, NULL, NULL);
    SDL_RenderPresent(renderer);
}

Scene currentScene() {
    HearingFaceValues test;
    bool testing = hearingFace(hearing, test);
    return {audio.frequency,
            audio.volume,
            audio.channel,
            audio.playing,
            hoveredPreset,
            pressedPreset,
            websiteHovered,
            device != 0,
            shapedWindow || seeThroughWindow,
            testing,
            test,
            frequencyEntry.open,
            frequencyEntry.digits};
}

bool sameScene(const Scene& a, const Scene& b) {
    return a.frequency == b.frequency && a.volume == b.volume && a.channel == b.channel &&
           a.playing == b.playing && a.hovered == b.hovered && a.pressed == b.pressed &&
           a.websiteHovered == b.websiteHovered && a.audioPresent == b.audioPresent &&
           a.shaped == b.shaped && a.testing == b.testing &&
           (!a.testing || sameHearingFace(a.test, b.test)) && a.entryOpen == b.entryOpen &&
           a.entryDigits == b.entryDigits;
}

bool pictureLost = true;
static Scene presentedScene;

bool losesPicture(const SDL_Event& event) {
    if (event.type == SDL_RENDER_TARGETS_RESET || event.type == SDL_RENDER_DEVICE_RESET)
        return true;
    if (event.type != SDL_WINDOWEVENT) return false;
    switch (event.window.event) {
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_RESIZED:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
    // A Wayland configure reaches SDL's events only as a size, state or focus change, and what
    // libdecor set up for it (its frame's input region) takes effect only when the window's
    // own surface is committed again; until then the first press lands on the frame.
    case SDL_WINDOWEVENT_FOCUS_GAINED:
    case SDL_WINDOWEVENT_FOCUS_LOST:
        return true;
    default:
        return false;
    }
}

bool drawWhenChanged() {
    Scene now = currentScene();
    if (!pictureLost && sameScene(now, presentedScene)) return false;
    draw();
    presentedScene = now;
    pictureLost = false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Pointer controls

bool near(float x, float y, int cx, int cy, int r) {
    return std::hypot(x - cx, y - cy) < r;
}

bool websiteAt(float x, float y) {
    return x >= 401 && x < 543 && y >= 795 && y < 817;
}

PresetButton presetAt(float x, float y) {
    float ax = 1268.0f * x / 960.0f;
    float ay = 1241.0f * y / 940.0f;
    return KavoniWindow::presetButton((double)ax, (double)ay);
}

#ifndef _WIN32
// Waits for the desktop's opener off the frame loop and reports a failure status.
static int awaitOpener(void* data) {
    pid_t child = (pid_t)(intptr_t)data;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return 0;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        SDL_Log("Webseite konnte nicht geöffnet werden");
    return 0;
}
#endif

void openWebsite() {
    std::string address = std::string("https://") + websiteHost;
#ifdef _WIN32
    HINSTANCE result = ShellExecuteA(NULL, "open", address.c_str(), NULL, NULL, SW_SHOWNORMAL);
    if ((INT_PTR)result <= 32) SDL_Log("Webseite konnte nicht geöffnet werden");
#else
    char opener[] = "xdg-open";
    char* argv[] = {opener, &address[0], NULL};
    pid_t child = 0;
    if (posix_spawnp(&child, opener, NULL, NULL, argv, environ) != 0) {
        SDL_Log("Webseite konnte nicht geöffnet werden");
        return;
    }
    SDL_Thread* waiter = SDL_CreateThread(awaitOpener, "opener", (void*)(intptr_t)child);
    if (waiter)
        SDL_DetachThread(waiter);
    else
        awaitOpener((void*)(intptr_t)child);
#endif
}

void press(float x, float y) {
    // Around the outline there is nothing to press: the dark lining of the rectangle, the clear
    // corners of the see-through window.
    if (!KavoniWindow::contains(1268.0 * x / W, 1241.0 * y / H)) return;
    if (websiteAt(x, y)) {
        openWebsite();
        return;
    }
    pressedPreset = presetAt(x, y);
    if (pressedPreset == PresetButton::Lower) {
        stepPreset(-1);
    } else if (pressedPreset == PresetButton::Reference) {
        frequency(1000);
    } else if (pressedPreset == PresetButton::Higher) {
        stepPreset(+1);
    } else if (near(x, y, 472, 721, 67)) {
        if (device != 0) audio.playing = !audio.playing;
    } else if (near(x, y, 307, 709, 55)) {
        drag = 1;
    } else if (near(x, y, 637, 709, 55)) {
        drag = 2;
    } else if (y > 568 && y < 623) {
        for (int i = -1; i <= 1; ++i)
            if (near(x, y, 472 + 113 * i, 595, 25)) audio.channel = i;
    } else if (y <= 520) {
        float distance = std::hypot(x - 472.0f, y - 510.0f);
        if (distance > 250 && distance < 325) {
            if (y >= 510) {
                // On or below the centre line the angle formula wraps to the top of the range;
                // the nearer end of the scale is what the user pointed at.
                frequency(x < 472 ? 20 : 20000);
            } else {
                float a = std::atan2(y - 510.0f, x - 472.0f);
                frequency(20 * std::pow(1000.0, (pi + a) / pi));
            }
        }
    }
    lastY = y;
}

void motion(float y) {
    float delta = lastY - y;
    if (drag == 1) audio.volume = std::max(0.0, std::min(1.0, audio.volume + 0.005 * delta));
    if (drag == 2) frequency(audio.frequency * std::pow(2.0, delta / 80.0));
    lastY = y;
}

// ---------------------------------------------------------------------------------------------
// Frame loop

// The digit a main-row or keypad key stands for; -1 for any other key.
static int digitKey(SDL_Keycode sym) {
    if (sym >= SDLK_0 && sym <= SDLK_9) return sym - SDLK_0;
    if (sym >= SDLK_KP_1 && sym <= SDLK_KP_9) return sym - SDLK_KP_1 + 1;
    if (sym == SDLK_KP_0) return 0;
    return -1;
}

static void key(SDL_Keycode sym) {
    if (sym == SDLK_t && device == 0 && hearing.view == HearingView::Off) {
        SDL_Log("Hörtest nicht möglich: Audio nicht verfügbar");
        return;
    }
    // The hearing test takes every key while it is up; one it starts ends a typed frequency.
    if (hearingKey(hearing, audio, sym, (double)SDL_GetTicks64(),
                   hearingStart(options, outputDevice))) {
        cancelEntry(frequencyEntry);
        return;
    }
    int digit = digitKey(sym);
    if (digit >= 0) {
        typeDigit(frequencyEntry, digit);
        return;
    }
    switch (sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: {
        double hz = 0;
        if (finishEntry(frequencyEntry, hz)) frequency(hz);
        break;
    }
    case SDLK_BACKSPACE:
        eraseDigit(frequencyEntry);
        break;
    case SDLK_ESCAPE:
        // Escape first takes back an entry; only without one does it end the program.
        if (cancelEntry(frequencyEntry)) break;
        audio.playing = false;
        running = false;
        break;
    case SDLK_SPACE:
        if (device != 0) audio.playing = !audio.playing;
        break;
    case SDLK_b:
        audio.channel = 0;
        break;
    case SDLK_l:
        audio.channel = -1;
        break;
    case SDLK_r:
        audio.channel = 1;
        break;
    case SDLK_RIGHT:
        frequency(audio.frequency * std::pow(2.0, 1.0 / 24));
        break;
    case SDLK_LEFT:
        frequency(audio.frequency / std::pow(2.0, 1.0 / 24));
        break;
    case SDLK_DOWN:
        audio.volume = std::max(0.0, audio.volume - 0.01);
        break;
    case SDLK_UP:
        audio.volume = std::min(1.0, audio.volume + 0.01);
        break;
    default:
        break;
    }
}

void fadeOut() {
    SDL_LockAudioDevice(device);
    audio.playing = false;
    SDL_UnlockAudioDevice(device);
    // A tone cut at full level clicks; at 1e-5 the step to the paused device's zeros is
    // inaudible. The glide takes 60 to 80 ms; the bound keeps a stalled device from holding
    // up the end. A hearing test's tone ended by the quit falls over its own ramp.
    Uint32 start = SDL_GetTicks();
    while (SDL_GetTicks() - start < 250) {
        SDL_LockAudioDevice(device);
        double gain = audio.gain;
        bool burst = audio.burstStage != 0 || audio.burst != audio.burstStarted;
        SDL_UnlockAudioDevice(device);
        if (gain < 1e-5 && !burst) break;
        SDL_Delay(5);
    }
    SDL_PauseAudioDevice(device, 1);
}

Uint64 tourStepDue = 0;

int nextWake() {
    Uint64 due = 0;
    double test = hearingWakeMs(hearing);
    Uint64 hearingDue = test < 0 ? 0 : std::max<Uint64>(1, (Uint64)std::ceil(test));
    for (Uint64 deadline : {tourStepDue, hearingDue})
        if (deadline != 0 && (due == 0 || deadline < due)) due = deadline;
    if (due == 0) return -1;
    Uint64 now = SDL_GetTicks64();
    return due <= now ? 0 : (int)std::min<Uint64>(due - now, SDL_MAX_SINT32);
}

void sleepUntilDue() {
    // Without NULL the event would be taken here; frame() takes every event itself.
    SDL_WaitEventTimeout(NULL, nextWake());
}

void frame(bool pace) {
    SDL_LockAudioDevice(device);
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (losesPicture(event)) pictureLost = true;
        switch (event.type) {
        case SDL_QUIT:
            running = false;
            break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                drag = 0;
                pressedPreset = PresetButton::None;
                websiteHovered = false;
            } else if (event.window.event == SDL_WINDOWEVENT_LEAVE) {
                hoveredPreset = PresetButton::None;
                websiteHovered = false;
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
            // A click anywhere, with any button, takes back a typed frequency.
            cancelEntry(frequencyEntry);
            if (event.button.button == SDL_BUTTON_LEFT && event.button.which != SDL_TOUCH_MOUSEID &&
                !hearingPress(hearing, audio, (float)event.button.x, (float)event.button.y,
                              (double)SDL_GetTicks64()))
                press((float)event.button.x, (float)event.button.y);
            break;
        case SDL_MOUSEBUTTONUP:
            drag = 0;
            pressedPreset = PresetButton::None;
            break;
        case SDL_MOUSEMOTION:
            if (event.motion.which != SDL_TOUCH_MOUSEID) {
                hoveredPreset = presetAt((float)event.motion.x, (float)event.motion.y);
                websiteHovered = websiteAt((float)event.motion.x, (float)event.motion.y);
                if (drag != 0) motion((float)event.motion.y);
            }
            break;
        // SDL has already mapped finger positions onto the letterboxed picture, so the
        // logical size alone converts them.
        case SDL_FINGERDOWN:
            cancelEntry(frequencyEntry);
            if (!hearingPress(hearing, audio, event.tfinger.x * W, event.tfinger.y * H,
                              (double)SDL_GetTicks64()))
                press(event.tfinger.x * W, event.tfinger.y * H);
            break;
        case SDL_FINGERUP:
            drag = 0;
            pressedPreset = PresetButton::None;
            break;
        case SDL_FINGERMOTION:
            if (drag != 0) motion(event.tfinger.y * H);
            break;
        case SDL_MOUSEWHEEL: {
            if (hearing.view != HearingView::Off) break;
            int mx = 0, my = 0;
            SDL_GetMouseState(&mx, &my);
            // The level region is given in picture units, not window pixels.
            float lx = (float)mx, ly = (float)my;
            SDL_RenderWindowToLogical(renderer, mx, my, &lx, &ly);
            if (lx > 479 || ly < 651)
                frequency(audio.frequency * std::pow(2.0, event.wheel.y / 24.0));
            else
                audio.volume = std::max(0.0, std::min(1.0, audio.volume + 0.01 * event.wheel.y));
            break;
        }
        case SDL_KEYDOWN:
            if (event.key.repeat == 0) key(event.key.keysym.sym);
            break;
        default:
            break;
        }
    }
    // Ending the program mid-test still keeps what was measured.
    if (!running && hearing.view == HearingView::Running)
        leaveHearing(hearing, audio, (double)SDL_GetTicks64());
    advanceHearing(hearing, audio, (double)SDL_GetTicks64());
    SDL_UnlockAudioDevice(device);
    if (running) {
        // Only a new picture is paced: at most one a frame while the user acts.
        if (drawWhenChanged() && pace) SDL_Delay(16);
    } else if (device != 0) {
        fadeOut();
    }
}

// ---------------------------------------------------------------------------------------------
// Unattended checks

bool previewCapture() {
    // A preview of a face that failed to build would be a picture of nothing.
    bool faceBuilt = running;
    SDL_Texture* target =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, W, H);
    if (!target || SDL_SetRenderTarget(renderer, target) != 0) {
        SDL_Log("Preview capture failed: no render target (%s)", SDL_GetError());
        if (target) SDL_DestroyTexture(target);
        running = false;
        return false;
    }
    pictureLost = true; // a new target holds no picture yet
    frame(false);       // nothing follows that the pause would pace
    bool ok = false;
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, W, H, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!faceBuilt) {
        SDL_Log("Preview capture failed: the instrument face could not be built");
    } else if (!surface) {
        SDL_Log("Preview capture failed: no surface (%s)", SDL_GetError());
    } else if (SDL_RenderReadPixels(renderer, NULL, SDL_PIXELFORMAT_ARGB8888, surface->pixels,
                                    surface->pitch) != 0) {
        SDL_Log("Preview capture failed: cannot read the picture (%s)", SDL_GetError());
    } else {
        SDL_RWops* file = SDL_RWFromFile("kavoni-preview.bmp", "wb");
        if (!file)
            SDL_Log("Preview capture failed: cannot open kavoni-preview.bmp (%s)", SDL_GetError());
        else if (SDL_SaveBMP_RW(surface, file, 1) != 0)
            SDL_Log("Preview capture failed: cannot write kavoni-preview.bmp (%s)", SDL_GetError());
        else
            ok = true;
    }
    if (surface) SDL_FreeSurface(surface);
    SDL_SetRenderTarget(renderer, NULL);
    SDL_DestroyTexture(target);
    running = false;
    return ok;
}

bool testTour() {
    static const SDL_Keycode keys[7] = {SDLK_SPACE, SDLK_l,    SDLK_r,    SDLK_b,
                                        SDLK_UP,    SDLK_DOWN, SDLK_SPACE};
    Uint32 step = std::max<Uint32>(1, (Uint32)(350 / options.speed));
    for (int n = 0; n < 12 && running; ++n) {
        SDL_LockAudioDevice(device);
        if (n < 7) {
            SDL_Event event;
            SDL_zero(event);
            event.type = SDL_KEYDOWN;
            event.key.keysym.sym = keys[n];
            SDL_PushEvent(&event);
        } else if (n == 7) {
            frequency(20);
        } else if (n == 8) {
            frequency(20000);
        } else if (n == 9) {
            frequency(1000);
        } else if (n == 10) {
            stepPreset(-1);
        } else {
            stepPreset(+1);
        }
        SDL_UnlockAudioDevice(device);
        tourStepDue = SDL_GetTicks64() + step;
        frame(); // the step shows at once, not when it ends
        while (running && nextWake() != 0) {
            sleepUntilDue();
            frame();
        }
        tourStepDue = 0;
        SDL_Log("Test tour step %d, frequency %.0f Hz", n + 1, audio.frequency);
    }
    bool passed = running && !audio.playing && audio.frequency == 1000.0 && audio.channel == 0;
    SDL_Log("Test mode: %s", passed ? "passed" : "failed or interrupted");
    running = false;
    return passed;
}

// ---------------------------------------------------------------------------------------------
// Start-up and teardown

void releaseFace() {
    releaseHearingFace(hearing);
    for (TTF_Font*& font : fonts) {
        if (font) TTF_CloseFont(font);
        font = NULL;
    }
    if (readoutOverlay) SDL_DestroyTexture(readoutOverlay);
    if (background) SDL_DestroyTexture(background);
    readoutOverlay = NULL;
    background = NULL;
}

bool displayPresent() {
    // Without a display SDL quietly starts a driver that draws nowhere; a person would wait
    // for a window that never comes. Chosen on purpose (SDL_VIDEODRIVER), it is respected.
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* chosen = SDL_GetHint("SDL_VIDEODRIVER");
    bool nowhere =
        driver && (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0);
    return !nowhere || (chosen && *chosen);
}

static bool findFont(const std::string& root) {
    // A private folder beside the program, the installed layout (prefix/bin and
    // prefix/share/kavoni), a build tree two levels below the sources, the working directory.
    const std::string candidates[5] = {root + "data/InstrumentSerif.ttf",
                                       root + "../share/kavoni/InstrumentSerif.ttf",
                                       root + "../../data/InstrumentSerif.ttf",
                                       "data/InstrumentSerif.ttf", "/data/InstrumentSerif.ttf"};
    for (const std::string& candidate : candidates) {
        TTF_Font* font = TTF_OpenFont(candidate.c_str(), 20);
        if (!font) continue;
        TTF_CloseFont(font);
        fontPath = candidate;
        assetDirectory = candidate.substr(0, candidate.find_last_of("/\\") + 1);
        return true;
    }
    return false;
}

void applyStartState() {
    if (options.frequency) frequency(*options.frequency);
    if (options.ear) {
        // Nothing has sounded yet: the balance starts on that ear instead of gliding there, so
        // a tone started at once never reaches the other ear.
        audio.channel = *options.ear;
        audio.leftGain = audio.channel == 1 ? 0.0 : 1.0;
        audio.rightGain = audio.channel == -1 ? 0.0 : 1.0;
    }
    if (options.level) audio.volume = *options.level / 100.0;
}

int kavoniMain(int argc, char** argv) {
    options.speed = 1.0;
    if (options.parse(argc, argv, true) != 0) return 2;
    if (options.finished) return 0;
    applyStartState();

    // Audio starts on its own further down: a sound back-end that is missing means a silent
    // instrument, not a failed start.
    if (SDL_Init(SDL_INIT_VIDEO) != 0 || TTF_Init() != 0) {
        SDL_Log("%s", SDL_GetError());
        return 1;
    }
    if (!options.testmode && !options.smoke && !displayPresent()) {
        SDL_Log("Keine Anzeige gefunden (nur der Videotreiber %s ließ sich starten); Kavoni "
                "braucht eine grafische Sitzung",
                SDL_GetCurrentVideoDriver());
        SDL_Quit();
        return 1;
    }
    if (!createWindow(options.windowed)) {
        SDL_Log("%s", SDL_GetError());
        SDL_Quit();
        return 1;
    }
    // The shape survives only without OpenGL: an accelerated renderer recreates the X11 window.
    if (shapedWindow) SDL_SetHint("SDL_FRAMEBUFFER_ACCELERATION", "0");
    Uint32 flags = (shapedWindow ? SDL_RENDERER_SOFTWARE : SDL_RENDERER_ACCELERATED) |
                   SDL_RENDERER_TARGETTEXTURE;
    renderer = SDL_CreateRenderer(window, -1, flags);
    if (!renderer)
        renderer =
            SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE | SDL_RENDERER_TARGETTEXTURE);
    if (!renderer) {
        SDL_Log("%s", SDL_GetError());
        return 1;
    }
    // After the renderer, which may recreate the native window.
    setWindowIcon();
    SDL_SetHint("SDL_RENDER_SCALE_QUALITY", "1");
    SDL_RenderSetLogicalSize(renderer, W, H);
    if (seeThroughWindow) useSeeThrough();
    if (shapedWindow) {
        // A renderer that draws through OpenGL, Vulkan or Metal recreates the native window,
        // which loses its shape; the software renderer keeps window and shape as they are.
        Uint32 recreated = SDL_WINDOW_OPENGL | SDL_WINDOW_VULKAN | SDL_WINDOW_METAL;
        if ((SDL_GetWindowFlags(window) & recreated) && !setInstrumentShape(window, 768, 752)) {
            SDL_Log("Fensterkontur konnte nicht gesetzt werden: %s", SDL_GetError());
            return 1;
        }
        SDL_SetWindowHitTest(window, windowHitTest, NULL);
        SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
        SDL_ShowWindow(window);
        // A window manager reparents the window while it is mapped; SDL reads the position it
        // reported before that against the new parent and would start the first drag from a
        // place the window is not. Take those events now and state the position again.
        SDL_PumpEvents();
        SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }

    char* base = SDL_GetBasePath();
    std::string root = base ? base : "";
    SDL_free(base);
    if (!findFont(root)) {
        SDL_Log("Schrift data/InstrumentSerif.ttf fehlt");
        return 1;
    }

    SDL_AudioSpec wanted, obtained;
    SDL_zero(wanted);
    wanted.freq = 48000;
    wanted.format = AUDIO_F32LSB;
    wanted.channels = 2;
    wanted.samples = 512;
    wanted.callback = callback;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0)
        device = SDL_OpenAudioDevice(NULL, 0, &wanted, &obtained, 0);
    if (device != 0) {
        SDL_PauseAudioDevice(device, 0);
        outputDevice = hearingDeviceName();
    } else {
        SDL_Log("Audio: %s", SDL_GetError());
    }

    makeBackground();
    // A face that failed to build ends the run; that is a failure, not a normal end.
    bool faceBuilt = running;
    if (options.play && device != 0 && faceBuilt) {
        // The window is up and its face built: the tone glides in as the first picture shows.
        SDL_LockAudioDevice(device);
        audio.playing = true;
        SDL_UnlockAudioDevice(device);
    }

    bool previewWritten = true;
    bool testPassed = false;
    if (options.smoke) previewWritten = previewCapture();
    if (options.testmode) {
        if (device == 0 || !background || !readoutOverlay) {
            SDL_Log("Test mode: failed (audio or graphics unavailable)");
            return 1;
        }
        testPassed = testTour();
    } else {
        if (options.hearingTest && device != 0)
            beginHearing(hearing, audio, hearingStart(options, outputDevice),
                         (double)SDL_GetTicks64());
        else if (options.hearingTest)
            SDL_Log("Hörtest nicht möglich: Audio nicht verfügbar");
        while (running) {
            sleepUntilDue();
            frame();
        }
    }

    // The preview ends without the loop's fade; a tone it started must not end in a click.
    if (device != 0 && audio.playing) fadeOut();
    if (device != 0) SDL_CloseAudioDevice(device);
    releaseFace();
    if (outlineAlpha) SDL_DestroyTexture(outlineAlpha);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    IMG_Quit();
    TTF_Quit();
    SDL_Quit();

    if (options.testmode) return testPassed ? 0 : 1;
    return faceBuilt && previewWritten ? 0 : 1;
}
