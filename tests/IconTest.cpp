// The application icon: every shipped size is an outline on a transparent ground with light and
// dark parts, the SVG source still renders to the shipped PNGs, and the running window carries
// the icon for task bars and window switchers.
#include "XSession.h"

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <string>
#include <vector>

// Last: Xlib defines macros such as None and Bool that clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using namespace KavoniTest;

const int sizes[] = {16, 24, 32, 48, 64, 128, 256};

std::string iconPath(const std::string& directory, int size) {
    return directory + "kavoni-" + std::to_string(size) + ".png";
}

// Loaded as ARGB8888 (0xAARRGGBB in a 32-bit word), the layout of _NET_WM_ICON.
SDL_Surface* loadArgb(const std::string& path) {
    SDL_Surface* loaded = IMG_Load(path.c_str());
    if (!loaded) return nullptr;
    SDL_Surface* converted = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(loaded);
    return converted;
}

Uint32 pixel(const SDL_Surface* surface, int x, int y) {
    return ((const Uint32*)((const Uint8*)surface->pixels + y * surface->pitch))[x];
}

int alphaOf(Uint32 p) {
    return p >> 24;
}

double luminance(Uint32 p) {
    return 0.2126 * ((p >> 16) & 255) + 0.7152 * ((p >> 8) & 255) + 0.0722 * (p & 255);
}

TEST(Icon, EverySizeIsAnOutlineOnATransparentGround) {
    for (int size : sizes) {
        SCOPED_TRACE(size);
        SDL_Surface* icon = loadArgb(iconPath(KAVONI_DATA_DIR "icons/", size));
        ASSERT_NE(icon, nullptr) << SDL_GetError();
        EXPECT_EQ(icon->w, size);
        EXPECT_EQ(icon->h, size);
        if (icon->w == size && icon->h == size) {
            const int last = size - 1;
            for (int corner : {0, 1, 2, 3})
                EXPECT_EQ(alphaOf(pixel(icon, corner & 1 ? last : 0, corner & 2 ? last : 0)), 0)
                    << "corner " << corner;
            EXPECT_EQ(alphaOf(pixel(icon, size / 2, size * 3 / 5)), 255) << "middle of the body";
            // Even at 16 px a legible icon shows an ivory dial in a dark rim and a red needle,
            // not a brass smudge.
            int shape = 0, light = 0, dark = 0, needle = 0;
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x) {
                    Uint32 p = pixel(icon, x, y);
                    if (alphaOf(p) < 128) continue;
                    ++shape;
                    if (luminance(p) > 200) ++light;
                    if (luminance(p) < 90) ++dark;
                    if (int((p >> 16) & 255) - int((p >> 8) & 255) > 80) ++needle;
                }
            const double area = double(size) * size;
            EXPECT_GT(shape / area, 0.45);
            EXPECT_LT(shape / area, 0.85);
            EXPECT_GT(light / area, 0.08) << "ivory dial";
            EXPECT_GT(dark / area, 0.08) << "dark rim and hub";
            EXPECT_GE(needle, 2) << "red needle";
        }
        SDL_FreeSurface(icon);
    }
}

TEST(Icon, SourceRendersToTheShippedPngs) {
    TempDir out;
    ASSERT_FALSE(out.path().empty());
    const CommandResult render =
        run("'" KAVONI_TOOLS_DIR "render-icon.sh' '" + out.path() + "'", {}, 60000);
    ASSERT_EQ(render.exitCode, 0) << render.output;
    for (int size : sizes) {
        SCOPED_TRACE(size);
        SDL_Surface* shipped = loadArgb(iconPath(KAVONI_DATA_DIR "icons/", size));
        SDL_Surface* rendered = loadArgb(iconPath(out.path() + "/", size));
        ASSERT_NE(shipped, nullptr) << SDL_GetError();
        ASSERT_NE(rendered, nullptr) << SDL_GetError();
        int different = 0;
        if (shipped->w == rendered->w && shipped->h == rendered->h) {
            for (int y = 0; y < shipped->h; ++y)
                for (int x = 0; x < shipped->w; ++x)
                    different += pixel(shipped, x, y) != pixel(rendered, x, y);
        } else {
            ADD_FAILURE() << "rendered " << rendered->w << "x" << rendered->h;
        }
        EXPECT_EQ(different, 0) << "run tools/render-icon.sh";
        SDL_FreeSurface(shipped);
        SDL_FreeSurface(rendered);
    }
}

// The window's _NET_WM_ICON: width, height, then one ARGB pixel per cardinal.
std::vector<unsigned long> windowIcon(const std::string& display, WindowId window) {
    std::vector<unsigned long> icon;
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) return icon;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, window, XInternAtom(dpy, "_NET_WM_ICON", False), 0, LONG_MAX / 4,
                           False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data && format == 32)
        icon.assign((unsigned long*)data, (unsigned long*)data + count);
    if (data) XFree(data);
    XCloseDisplay(dpy);
    return icon;
}

TEST(Icon, TheRunningWindowCarriesIt) {
    SDL_Surface* expected = loadArgb(iconPath(KAVONI_DATA_DIR "icons/", 64));
    ASSERT_NE(expected, nullptr) << SDL_GetError();
    XServer x;
    ASSERT_TRUE(x.start());
    // Both windows: the rectangular one is created differently and gets a new renderer.
    for (const char* mode : {"", "--windowed"}) {
        SCOPED_TRACE(*mode ? mode : "shaped");
        ProgramOptions options;
        options.executable = KAVONI_EXE;
        if (*mode) options.arguments = {mode};
        options.environment = x.environment();
        options.environment.push_back({"SDL_AUDIODRIVER", "dummy"});
        Program program;
        ASSERT_TRUE(program.start(options));
        const WindowId window = findWindow(x.display(), program.pid(), 20000);
        ASSERT_NE(window, 0u) << program.output();
        // The plain window is mapped at creation, a moment before its icon is set.
        std::vector<unsigned long> icon = windowIcon(x.display(), window);
        for (int tries = 0; icon.empty() && tries < 50; ++tries) {
            SDL_Delay(100);
            icon = windowIcon(x.display(), window);
        }
        ASSERT_EQ(icon.size(), 2u + 64 * 64) << program.output();
        EXPECT_EQ(icon[0], 64u);
        EXPECT_EQ(icon[1], 64u);
        int different = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                different += (icon[2 + y * 64 + x] & 0xffffffffUL) != pixel(expected, x, y);
        EXPECT_EQ(different, 0);
        program.signal(SIGTERM);
        EXPECT_EQ(program.waitExit(10000), 0) << program.output();
    }
    SDL_FreeSurface(expected);
}

} // namespace
