// Costs that decide whether the instrument feels instant: one audio buffer (playing, after long
// silence, and a hearing-test tone and the silence after it), the window mask built twice at
// start-up, composing the face once, and one picture per frame.
#include "Kavoni.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

void renderBuffer(benchmark::State& state) {
    KavoniAudio tone;
    tone.playing = true;
    std::vector<float> buffer(2 * 512);
    for (auto _ : state) {
        tone.render(buffer.data(), 512, 48000);
        benchmark::DoNotOptimize(buffer.data());
    }
    // One buffer lasts 512 / 48000 s; the ratio to it is the share of the audio thread used.
    state.counters["buffer_ms"] = 512.0 / 48.0;
}
BENCHMARK(renderBuffer)->Unit(benchmark::kMicrosecond);

// The same buffer after the tone was switched off and 20 s of silence went by: the glide must
// not have left its state where the arithmetic turns slow.
void renderBufferAfterSilence(benchmark::State& state) {
    KavoniAudio tone;
    tone.playing = true;
    tone.channel = 1;
    std::vector<float> buffer(2 * 512);
    for (int i = 0; i < 94; ++i)
        tone.render(buffer.data(), 512, 48000);
    tone.playing = false;
    for (int i = 0; i < 20 * 94; ++i)
        tone.render(buffer.data(), 512, 48000);
    for (auto _ : state) {
        tone.render(buffer.data(), 512, 48000);
        benchmark::DoNotOptimize(buffer.data());
    }
}
BENCHMARK(renderBufferAfterSilence)->Unit(benchmark::kMicrosecond);

// A hearing-test tone held in one ear beside the silent instrument: its envelope and its own
// sine; and the silence after it has fallen, which must cost what silence always did.
void renderPresentation(benchmark::State& state) {
    KavoniAudio tone;
    tone.burstAmplitude = 0.25 * 0.001;
    tone.burstChannel = 1;
    tone.burstHoldMs = -1;
    tone.burst = 1;
    std::vector<float> buffer(2 * 512);
    if (state.range(0) == 1) {
        tone.render(buffer.data(), 512, 48000);
        tone.burstAmplitude = 0;
        tone.burst = 2;
        for (int i = 0; i < 94; ++i)
            tone.render(buffer.data(), 512, 48000);
    }
    for (auto _ : state) {
        tone.render(buffer.data(), 512, 48000);
        benchmark::DoNotOptimize(buffer.data());
    }
}
BENCHMARK(renderPresentation)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void windowMask(benchmark::State& state) {
    for (auto _ : state) {
        SDL_Surface* mask = instrumentMask(768, 752);
        benchmark::DoNotOptimize(mask);
        SDL_FreeSurface(mask);
    }
}
BENCHMARK(windowMask)->Unit(benchmark::kMillisecond);

// A software renderer on a picture-sized surface, the renderer the shaped window uses.
struct Picture {
    SDL_Surface* surface = nullptr;
    Picture() {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        SDL_Init(SDL_INIT_VIDEO);
        TTF_Init();
        surface = SDL_CreateRGBSurfaceWithFormat(0, W, H, 32, SDL_PIXELFORMAT_ARGB8888);
        renderer = SDL_CreateSoftwareRenderer(surface);
        fontPath = std::string(KAVONI_DATA_DIR) + "InstrumentSerif.ttf";
        assetDirectory = KAVONI_DATA_DIR;
    }
    ~Picture() {
        releaseFace();
        SDL_DestroyRenderer(renderer);
        SDL_FreeSurface(surface);
        TTF_Quit();
        SDL_Quit();
    }
};

void composeFace(benchmark::State& state) {
    Picture picture;
    for (auto _ : state) {
        makeBackground();
        state.PauseTiming();
        SDL_DestroyTexture(readoutOverlay);
        SDL_DestroyTexture(background);
        readoutOverlay = background = nullptr;
        state.ResumeTiming();
    }
}
BENCHMARK(composeFace)->Unit(benchmark::kMillisecond);

void drawPicture(benchmark::State& state) {
    Picture picture;
    makeBackground();
    for (auto _ : state)
        draw();
    // A frame is paced at 16 ms plus its drawing time.
    state.counters["frame_budget_ms"] = 16.0;
}
BENCHMARK(drawPicture)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
