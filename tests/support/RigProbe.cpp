// A tiny SDL program the rig's self-tests drive: it reports input on stdout, paints a known
// picture and can play a known tone, so the helpers are checked against a real SDL client.
#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Set from "--tone" before SDL starts, and read afterwards only by the audio callback. Zero means
// no audio subsystem or device is opened at all.
double toneHz = 0.0;
// Phase in radians, kept between callbacks so the sine carries on unbroken from one buffer to the
// next.
double phase = 0.0;

// Left channel carries the tone, right stays exactly zero, so channel order is checkable.
void fillAudio(void*, Uint8* stream, int bytes) {
    float* out = reinterpret_cast<float*>(stream);
    // Frames are interleaved stereo floats of 8 bytes each, so a 4096-byte buffer holds 512
    // frames.
    int frames = bytes / int(2 * sizeof(float));
    for (int i = 0; i < frames; ++i) {
        out[2 * i] = float(0.5 * std::sin(phase));
        out[2 * i + 1] = 0.0f;
        // The step assumes the 48000 Hz rate requested in main. For example, 1000 Hz advances
        // 2π/48 per frame, giving 48 frames per cycle.
        phase += 2.0 * M_PI * toneHz / 48000.0;
        // Wrapping keeps phase inside one cycle, so the sine's precision does not drift over a
        // long run.
        if (phase > 2.0 * M_PI) phase -= 2.0 * M_PI;
    }
}

} // namespace

int main(int argc, char** argv) {
    const char* title = "Rig Probe";
    int width = 320, height = 240;
    // Options come in pairs. A last option with no value is ignored, and unknown pairs are
    // skipped.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--title") == 0) title = argv[i + 1];
        // A window below another one, to see or press through to: "--size 1000x860".
        if (std::strcmp(argv[i], "--size") == 0 &&
            (std::sscanf(argv[i + 1], "%dx%d", &width, &height) != 2 || width < 2 || height < 1)) {
            std::printf("bad size: %s\n", argv[i + 1]);
            return 2;
        }
        if (std::strcmp(argv[i], "--tone") == 0) toneHz = std::atof(argv[i + 1]);
    }
    // Line buffering pushes each report through a pipe as soon as its newline is printed, so the
    // rig can read "ready" and input lines while the probe is still running.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (SDL_Init(SDL_INIT_VIDEO | (toneHz > 0 ? SDL_INIT_AUDIO : 0)) != 0) {
        std::printf("init failed: %s\n", SDL_GetError());
        return 2;
    }
    SDL_AudioDeviceID device = 0;
    if (toneHz > 0) {
        SDL_AudioSpec want{};
        want.freq = 48000;
        want.format = AUDIO_F32SYS;
        want.channels = 2;
        // With no obtained spec and no allowed changes, SDL converts to exactly this format, so
        // fillAudio can rely on float stereo at 48000 Hz.
        want.samples = 512;
        want.callback = fillAudio;
        device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
        if (!device) {
            std::printf("audio failed: %s\n", SDL_GetError());
            return 2;
        }
        // Unpausing starts the callback; until then the device plays silence.
        SDL_PauseAudioDevice(device, 0);
    }
    SDL_Window* window =
        SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, 0);
    SDL_Renderer* renderer =
        window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
    if (!renderer) {
        std::printf("window failed: %s\n", SDL_GetError());
        return 2;
    }
    bool announced = false;
    int exitCode = -1;
    while (exitCode < 0) {
        // Left half red, right half blue: a mirrored or offset screenshot shows.
        SDL_SetRenderDrawColor(renderer, 255, 0, 0, 255);
        SDL_RenderClear(renderer);
        SDL_Rect right{width / 2, 0, width - width / 2, height};
        SDL_SetRenderDrawColor(renderer, 0, 0, 255, 255);
        SDL_RenderFillRect(renderer, &right);
        SDL_RenderPresent(renderer);
        // "ready" is printed once, after the first frame has been presented, so whatever waits for
        // it can expect the picture on screen.
        if (!announced) std::printf("ready\n");
        announced = true;
        SDL_Event event;
        // The 100 ms timeout makes the loop repaint at least ten times a second, even when no
        // events arrive.
        if (!SDL_WaitEventTimeout(&event, 100)) continue;
        // After the first event, the rest of the queue is drained before the next repaint,
        // stopping as soon as an exit code is set.
        do {
            switch (event.type) {
            case SDL_QUIT:
                // The exit codes 3 (window closed) and 7 (Escape) differ from the 2 used for
                // failures, so the caller can tell how the probe ended.
                exitCode = 3;
                break;
            case SDL_KEYDOWN:
                std::printf("key %s\n", SDL_GetKeyName(event.key.keysym.sym));
                if (event.key.keysym.sym == SDLK_ESCAPE) exitCode = 7;
                break;
            case SDL_MOUSEBUTTONDOWN:
                std::printf("down %d %d %d\n", event.button.button, event.button.x, event.button.y);
                break;
            case SDL_MOUSEBUTTONUP:
                std::printf("up %d %d %d\n", event.button.button, event.button.x, event.button.y);
                break;
            case SDL_MOUSEMOTION:
                // Motion is reported only while a button is held, since state is then nonzero.
                if (event.motion.state) std::printf("drag %d %d\n", event.motion.x, event.motion.y);
                break;
            case SDL_MOUSEWHEEL:
                std::printf("wheel %d\n", event.wheel.y);
                break;
            default:
                break;
            }
        } while (exitCode < 0 && SDL_PollEvent(&event));
    }
    if (device) SDL_CloseAudioDevice(device);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return exitCode;
}
