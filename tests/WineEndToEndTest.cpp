// The shipped Windows package as a Windows user gets it: the zip unpacked into a folder of its
// own and kavoni.exe run by wine on a private X server, with SDL's disk audio driver in place of
// a sound card. Its preview, test tour, command line, shaped window and web link must match what
// the native build does, and a short hearing test must leave its results.
#include "AudioCapture.h"
#include "HearingCheck.h"
#include "Kavoni.h"
#include "ProgramMask.h"
#include "TempDir.h"
#include "TourCheck.h"
#include "XSession.h"

#include <SDL_image.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) would otherwise rewrite the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace {

using namespace KavoniTest;
namespace fs = std::filesystem;

const std::string packageZip = KAVONI_WIN64_ZIP;
const std::string folderName = fs::path(packageZip).stem().string();
// The package is always a Release build.
const std::string versionLine = std::string("Version ") + KAVONI_VERSION_STRING + " (release)";

const int windowWidth = 768;
const int windowHeight = 752;

int toWindow(double logical) {
    return int(logical * windowWidth / 960.0);
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Every wine process of a test shares one prefix, prepared by the suite's set-up test; the
// tests take turns so that each starts its own wine server on its own display.
Environment wineEnvironment() {
    return {{"WINEPREFIX", KAVONI_WINE_PREFIX},
            {"WINEDEBUG", "-all"},
            // No Mono or Gecko, and no menu entries, file associations or icons in HOME.
            {"WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d"},
            // Wine decodes the command line and file names with the locale's character set.
            {"LC_ALL", "C.UTF-8"}};
}

void endWineServer() {
    run("wineserver -k; wineserver -w", wineEnvironment(), 30000);
}

class WinePackage : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(scratch.path().empty());
        endWineServer();
        CommandResult unzip = run("unzip -q '" + packageZip + "' -d '" + unpacked.path() + "'");
        ASSERT_EQ(unzip.exitCode, 0) << packageZip << ": " << unzip.output;
        ASSERT_TRUE(x.start());
    }
    void TearDown() override { endWineServer(); }

    std::string folder() const { return unpacked.file(folderName); }
    std::string exe() const { return folder() + "/kavoni.exe"; }

    Environment environment(Environment extra) const {
        Environment all = wineEnvironment();
        all.push_back({"DISPLAY", x.display()});
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    }
    // Names relative to the working directory, so no Windows drive letters are needed.
    Environment diskAudio() const {
        return environment({{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", "capture.raw"}});
    }

    bool startExe(Program& program, std::vector<std::string> arguments, Environment env,
                  const std::string& workingDirectory) {
        ProgramOptions options;
        options.executable = "wine";
        options.arguments = {exe()};
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        options.environment = std::move(env);
        options.workingDirectory = workingDirectory;
        return program.start(options);
    }

    TempDir unpacked;
    TempDir scratch;
    XServer x;
};

// A text file the program wrote on Windows: the C runtime's text mode ends every line with CR LF.
// Returned with plain LF line ends.
std::string readWindowsText(const std::string& path) {
    std::string text = readAll(path), plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        else if (text[i] == '\n')
            ADD_FAILURE() << path << ": a line ends without CR LF";
        plain += text[i];
    }
    return plain;
}

bool sameFile(const std::string& a, const std::string& b) {
    std::string left = readAll(a);
    return !left.empty() && left == readAll(b);
}

TEST_F(WinePackage, HoldsOneFolderWithTheProgramItsLibrariesDataAndLicences) {
    CommandResult listing = run("unzip -Z1 '" + packageZip + "'");
    ASSERT_EQ(listing.exitCode, 0) << listing.output;
    std::set<std::string> entries;
    for (const std::string& entry : linesOf(listing.output)) {
        EXPECT_EQ(entry.rfind(folderName + "/", 0), 0u) << entry << " lies outside the folder";
        entries.insert(entry.substr(std::min(entry.size(), folderName.size() + 1)));
    }
    for (const char* shipped : {"kavoni.exe", "SDL2.dll", "SDL2_image.dll", "SDL2_ttf.dll",
                                "data/InstrumentSerif.ttf", "data/instrument-brass.png"})
        EXPECT_EQ(entries.count(shipped), 1u) << shipped;
    // The data and the project's licence are the checked-in files.
    EXPECT_TRUE(sameFile(folder() + "/LICENSE.txt", KAVONI_DATA_DIR "../LICENSE"));
    for (const char* file : {"InstrumentSerif.ttf", "instrument-brass.png"})
        EXPECT_TRUE(sameFile(folder() + "/data/" + file, std::string(KAVONI_DATA_DIR) + file))
            << file;

    // A licence text for every library inside the DLLs and for the font, each saying whose.
    struct Licence {
        const char* path;
        const char* mentions;
    };
    const Licence licences[] = {{"licenses/SDL2/LICENSE.txt", "Sam Lantinga"},
                                {"licenses/SDL2_image/LICENSE.txt", "Sam Lantinga"},
                                {"licenses/SDL2_ttf/LICENSE.txt", "Sam Lantinga"},
                                {"licenses/FreeType/FTL.TXT", "FreeType Project"},
                                {"licenses/HarfBuzz/COPYING", "HarfBuzz"},
                                {"data/InstrumentSerif-OFL.txt", "SIL OPEN FONT LICENSE"}};
    for (const Licence& licence : licences) {
        EXPECT_EQ(entries.count(licence.path), 1u) << licence.path;
        EXPECT_NE(readAll(folder() + "/" + licence.path).find(licence.mentions), std::string::npos)
            << licence.path;
    }
}

// The preview as ARGB8888 pixels; empty when it cannot be read.
std::vector<Uint32> previewPixels(const std::string& path) {
    std::vector<Uint32> pixels;
    SDL_Surface* loaded = SDL_LoadBMP(path.c_str());
    if (!loaded) return pixels;
    SDL_Surface* converted = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(loaded);
    if (!converted) return pixels;
    if (converted->w == W && converted->h == H)
        for (int y = 0; y < H; ++y) {
            const Uint32* row =
                (const Uint32*)((const Uint8*)converted->pixels + y * converted->pitch);
            pixels.insert(pixels.end(), row, row + W);
        }
    SDL_FreeSurface(converted);
    return pixels;
}

TEST_F(WinePackage, PreviewEqualsTheNativeBuilds) {
    const fs::path windows = fs::path(scratch.path()) / "windows";
    const fs::path native = fs::path(scratch.path()) / "native";
    ASSERT_TRUE(fs::create_directory(windows) && fs::create_directory(native));
    Program windowsRun;
    ASSERT_TRUE(startExe(windowsRun, {"--smoke-test"}, environment({{"SDL_AUDIODRIVER", "dummy"}}),
                         windows.string()));
    ASSERT_EQ(windowsRun.waitExit(60000), 0) << windowsRun.output();

    Program nativeRun;
    ProgramOptions options;
    options.executable = KAVONI_EXE;
    options.arguments = {"--smoke-test"};
    options.environment = {{"DISPLAY", x.display()}, {"SDL_AUDIODRIVER", "dummy"}};
    options.workingDirectory = native.string();
    ASSERT_TRUE(nativeRun.start(options));
    ASSERT_EQ(nativeRun.waitExit(30000), 0) << nativeRun.output();

    std::vector<Uint32> a = previewPixels((windows / "kavoni-preview.bmp").string());
    std::vector<Uint32> b = previewPixels((native / "kavoni-preview.bmp").string());
    ASSERT_EQ(a.size(), std::size_t(W * H)) << "the Windows preview is not a 960 x 940 BMP";
    ASSERT_EQ(b.size(), std::size_t(W * H)) << "the native preview is not a 960 x 940 BMP";
    long differing = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        differing += a[i] != b[i];
    RecordProperty("differingPixels", int(differing));
    EXPECT_EQ(differing, 0) << "pixels that differ from the native preview";
}

TEST_F(WinePackage, TestTourPassesAndItsSoundFollowsTheWalk) {
    Program program;
    ASSERT_TRUE(
        startExe(program, {"--testmode", "--log", "tour.log"}, diskAudio(), scratch.path()));
    const std::optional<int> exitCode = program.waitExit(60000);
    const std::string log = readWindowsText(scratch.file("tour.log"));
    ASSERT_EQ(exitCode, 0) << log;
    expectTourLog(log, versionLine);
    AudioCapture capture;
    ASSERT_TRUE(capture.load(scratch.file("capture.raw")));
    expectTourSound(capture);
}

TEST_F(WinePackage, CommandLineGivesExitCodesAndLogsToFilesWithAnyName) {
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        int exitCode;
        std::string says;    // in the console output
        std::string logName; // empty: no log file is written
    };
    const Case cases[] = {
        {"unknown option",
         {"--no-such-option"},
         2,
         "Unknown or incomplete option: --no-such-option",
         ""},
        {"speed without the tour", {"--demo-speed", "5"}, 2, "--demo-speed needs --testmode", ""},
        {"version", {"--version"}, 0, "Kavoni " KAVONI_VERSION_STRING " (release)", ""},
        {"umlauts and CJK",
         {"--smoke-test", "--log", "Protokoll-ÄÖÜ-ß-日本.txt"},
         0,
         "",
         "Protokoll-ÄÖÜ-ß-日本.txt"},
        {"Cyrillic with a space",
         {"--log", "Протокол 2.txt", "--smoke-test"},
         0,
         "",
         "Протокол 2.txt"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path work = fs::path(scratch.path()) / std::to_string(++index);
        ASSERT_TRUE(fs::create_directory(work));
        Program program;
        ASSERT_TRUE(startExe(program, c.arguments, environment({{"SDL_AUDIODRIVER", "dummy"}}),
                             work.string()));
        EXPECT_EQ(program.waitExit(60000), c.exitCode) << program.output();
        EXPECT_NE(program.output().find(c.says), std::string::npos) << program.output();

        // Exactly the named file, not a mangled name beside it.
        std::set<std::string> written;
        for (const auto& entry : fs::directory_iterator(work))
            written.insert(entry.path().filename().string());
        written.erase("kavoni-preview.bmp");
        if (c.logName.empty()) {
            EXPECT_TRUE(written.empty()) << *written.begin();
            continue;
        }
        EXPECT_EQ(written, std::set<std::string>{c.logName});
        std::vector<Stamped> lines = stampedLines(readWindowsText((work / c.logName).string()));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front().message, versionLine);
    }
}

// How the window's bounding shape compares with the program's own mask as SDL's Windows shaping
// applies it.
struct ShapeComparison {
    bool shaped = false;
    bool compared = false; // false when the program's mask could not be built
    long area = 0;         // pixels inside the shape
    long extra = 0;        // inside the shape, outside the mask
    long missing = 0;      // inside the mask, outside the shape
    int firstX = -1, firstY = -1;
};

ShapeComparison compareShape(const std::string& display, WindowId window) {
    ShapeComparison result;
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) return result;
    Bool bounding = False, clip = False;
    int bx, by, cx, cy;
    unsigned int bw, bh, cw, ch;
    XShapeQueryExtents(dpy, window, &bounding, &bx, &by, &bw, &bh, &clip, &cx, &cy, &cw, &ch);
    result.shaped = bounding;
    std::vector<std::uint8_t> shape(std::size_t(windowWidth) * windowHeight, 0);
    int count = 0, ordering = 0;
    XRectangle* rects =
        bounding ? XShapeGetRectangles(dpy, window, ShapeBounding, &count, &ordering) : nullptr;
    for (int i = 0; i < count; ++i)
        for (int y = std::max(0, int(rects[i].y));
             y < std::min(windowHeight, rects[i].y + rects[i].height); ++y)
            for (int x = std::max(0, int(rects[i].x));
                 x < std::min(windowWidth, rects[i].x + rects[i].width); ++x)
                shape[std::size_t(y) * windowWidth + std::size_t(x)] = 1;
    if (rects) XFree(rects);
    XCloseDisplay(dpy);

    std::vector<std::uint8_t> opaque = programMask(windowWidth, windowHeight);
    if (opaque.size() != shape.size()) return result;
    auto isOpaque = [&](int x, int y) {
        return x >= 0 && y >= 0 && opaque[std::size_t(y) * windowWidth + std::size_t(x)] != 0;
    };
    for (int y = 0; y < windowHeight; ++y)
        for (int x = 0; x < windowWidth; ++x) {
            bool inShape = shape[std::size_t(y) * windowWidth + std::size_t(x)] != 0;
            // SDL's Windows shaping makes every opaque rectangle of the mask one pixel wider
            // and taller, so the region is the mask grown by one pixel to the right and down.
            bool inMask = isOpaque(x, y) || isOpaque(x - 1, y) || isOpaque(x, y - 1) ||
                          isOpaque(x - 1, y - 1);
            result.area += inShape;
            result.extra += inShape && !inMask;
            result.missing += inMask && !inShape;
            if (inShape != inMask && result.firstX < 0) result.firstX = x, result.firstY = y;
        }
    result.compared = true;
    return result;
}

TEST_F(WinePackage, NormalRunIsShapedOpensTheWebLinkAndEndsWithEscape) {
    // A stand-in for the desktop's opener, first on PATH, that writes down what it was given.
    TempDir bin;
    const std::string said = scratch.file("said");
    const std::string opener = bin.file("xdg-open");
    std::ofstream(opener) << "#!/bin/sh\necho \"$@\" > '" << said << ".part' && mv '" << said
                          << ".part' '" << said << "'\n";
    ASSERT_EQ(chmod(opener.c_str(), 0755), 0);
    Environment env = diskAudio();
    env.push_back({"PATH", bin.path() + ":" + std::getenv("PATH")});

    Program program;
    ASSERT_TRUE(startExe(program, {}, env, scratch.path()));
    WindowId window = findWindow(x.display(), "^Kavoni", 60000);
    ASSERT_NE(window, 0u) << program.output();
    std::optional<Geometry> geometry = windowGeometry(x.display(), window);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->width, windowWidth);
    EXPECT_EQ(geometry->height, windowHeight);
    // The shape may follow the window's appearance by a moment.
    ShapeComparison shape;
    waitUntil(
        [&] {
            shape = compareShape(x.display(), window);
            return shape.compared && shape.extra + shape.missing == 0;
        },
        5000);
    EXPECT_TRUE(shape.shaped) << "the window is not cut to the instrument's outline";
    ASSERT_TRUE(shape.compared);
    RecordProperty("shapeArea", int(shape.area));
    EXPECT_EQ(shape.extra + shape.missing, 0)
        << shape.extra << " pixels beyond the mask, " << shape.missing
        << " of the mask left out, first at (" << shape.firstX << ", " << shape.firstY << ")";

    ASSERT_TRUE(click(x.display(), window, toWindow(472), toWindow(805)));
    ASSERT_TRUE(waitUntil([&] { return access(said.c_str(), F_OK) == 0; }, 20000))
        << program.output();
    std::string line;
    std::getline(std::ifstream(said), line);
    // Wine's browser helper hands on the address in canonical form, with a slash for the path.
    EXPECT_EQ(line, std::string("https://") + KAVONI_WEBSITE_HOST + "/");

    ASSERT_TRUE(key(x.display(), window, "Escape"));
    EXPECT_EQ(program.waitExit(20000), 0) << program.output();
}

// A hearing test ended after the channel check still saves what it has: both files, through the
// Windows rename that replaces, into a new folder with a non-ASCII name made on the way.
TEST_F(WinePackage, HearingTestSavesBothFilesIntoANewFolder) {
    Program program;
    ASSERT_TRUE(startExe(program,
                         {"--hearing-test", "--results", "Ergebnisse ü/neu", "--log", "test.log"},
                         diskAudio(), scratch.path()));
    WindowId window = findWindow(x.display(), "^Kavoni", 60000);
    ASSERT_NE(window, 0u) << program.output();
    const std::string log = scratch.file("test.log");
    auto count = [&](const std::string& what) {
        std::string text = readWindowsText(log);
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos;
             at = text.find(what, at + 1))
            ++n;
        return n;
    };
    ASSERT_TRUE(waitUntil([&] { return count("Hörtest: begonnen") == 1; }, 30000))
        << readWindowsText(log);
    ASSERT_TRUE(key(x.display(), window, "space"));
    // The channel check's two tones, each named by its side.
    for (std::size_t tone = 1; tone <= 2; ++tone) {
        std::string side;
        ASSERT_TRUE(waitUntil(
            [&] {
                std::string text = readWindowsText(log);
                std::size_t right = count("Hörtest: Ton rechts"),
                            left = count("Hörtest: Ton links");
                if (right + left < tone) return false;
                std::size_t lastRight = text.rfind("Hörtest: Ton rechts");
                std::size_t lastLeft = text.rfind("Hörtest: Ton links");
                bool rightLast = lastLeft == std::string::npos ||
                                 (lastRight != std::string::npos && lastRight > lastLeft);
                side = rightLast ? "r" : "l";
                return true;
            },
            20000))
            << readWindowsText(log);
        ASSERT_TRUE(key(x.display(), window, side));
    }
    ASSERT_TRUE(waitUntil([&] { return count("Hörtest: Kanalprüfung richtig") == 1; }, 20000))
        << readWindowsText(log);
    ASSERT_TRUE(key(x.display(), window, "Escape"));
    ASSERT_TRUE(waitUntil([&] { return count("Hörtest: gespeichert in") == 1; }, 30000))
        << readWindowsText(log);

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(scratch.file("Ergebnisse ü/neu")))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].substr(names[0].size() - 4), ".csv");
    EXPECT_EQ(names[1], names[0].substr(0, names[0].size() - 4) + ".png");
    // Written in binary, the same bytes as on Linux: lines end with LF alone.
    const std::string csv = readAll(scratch.file("Ergebnisse ü/neu/" + names[0]));
    EXPECT_EQ(csv.rfind("time,ear,frequency_hz,threshold_db,presentations,false_responses,"
                        "reliable,device\n",
                        0),
              0u)
        << csv;
    EXPECT_NE(csv.find(",channel_check,,,,yes,"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",incomplete,"), std::string::npos) << csv;
    SDL_Surface* card = IMG_Load(scratch.file("Ergebnisse ü/neu/" + names[1]).c_str());
    ASSERT_NE(card, nullptr) << IMG_GetError();
    EXPECT_GE(card->w, 1600);
    SDL_FreeSurface(card);

    ASSERT_TRUE(key(x.display(), window, "Escape"));
    EXPECT_EQ(program.waitExit(20000), 0) << program.output();
}

// A whole hearing test at one frequency, taken by the simulated listener at four times the pace:
// the table and the card land under --results, the table with the listener's thresholds within
// 5 dB, so the Windows build's timing and key handling carry the search through.
TEST_F(WinePackage, WholeHearingTestFindsTheListenersThresholds) {
    const std::string results = scratch.file("Ergebnisse");
    ASSERT_TRUE(fs::create_directory(results));
    Program program;
    ASSERT_TRUE(startExe(program,
                         {"--hearing-test", "--frequencies", "4000", "--demo-speed", "4",
                          "--results", "Ergebnisse", "--log", "hearing.log"},
                         diskAudio(), scratch.path()));
    WindowId window = findWindow(x.display(), "^Kavoni", 60000);
    ASSERT_NE(window, 0u) << program.output();
    ListenerProfile profile;
    profile.thresholds = {{1, 1000, -47}, {-1, 1000, -38}, {1, 4000, -33}, {-1, 4000, -56}};
    profile.reactionMs = 100;
    SimulatedListener listener(profile);
    CaptureFollower capture(scratch.file("capture.raw"));
    auto saved = [&] {
        return hearingResultFile(results, ".csv") && hearingResultFile(results, ".png");
    };
    ASSERT_TRUE(answerProgram(
        listener, capture, x.display(), window, saved, [&] { return program.running(); }, 150000))
        << readAll(scratch.file("hearing.log"));

    const std::string csv = readAll(*hearingResultFile(results, ".csv"));
    ASSERT_FALSE(linesOf(csv).empty());
    EXPECT_EQ(csvFields(linesOf(csv)[0]), csvFields(hearingCsvHeader));
    for (int side : {1, -1}) {
        std::vector<std::string> row = csvRow(csv, side == 1 ? "right" : "left", "4000");
        ASSERT_EQ(row.size(), 8u) << csv;
        ASSERT_FALSE(row[3].empty()) << csv;
        EXPECT_LE(std::fabs(std::stod(row[3]) - listener.thresholdDb(side, 4000)), 5.0) << csv;
    }
    SDL_Surface* card = IMG_Load(hearingResultFile(results, ".png")->c_str());
    ASSERT_NE(card, nullptr) << IMG_GetError();
    EXPECT_GE(card->w, 1600);
    SDL_FreeSurface(card);
}

} // namespace
