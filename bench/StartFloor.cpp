// The least any SDL program with this window must do before its first picture: the yardstick
// for the instrument's start-up time and memory. Usage: kavoni_floor DATA_DIR (ends with a slash).
#define SDL_MAIN_HANDLED
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <string>

namespace {

void silence(void*, Uint8* stream, int bytes) {
    SDL_memset(stream, 0, bytes);
}

// Every point size the instrument paints text in.
const int sizes[] = {14, 15, 17, 18, 20, 21, 22, 24, 35, 44};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::string data = argv[1];
    SDL_SetMainReady();
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO) != 0 || TTF_Init() != 0) return 1;
    // A software renderer straight into the window, without an OpenGL framebuffer behind it.
    SDL_SetHint("SDL_FRAMEBUFFER_ACCELERATION", "0");
    SDL_Window* window =
        SDL_CreateWindow("floor", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 768, 752, 0);
    SDL_Renderer* renderer =
        window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE | SDL_RENDERER_TARGETTEXTURE)
               : NULL;
    if (!renderer) return 1;
    // The housing picture is scaled onto the picture smoothly, as the instrument must draw it.
    SDL_SetHint("SDL_RENDER_SCALE_QUALITY", "1");
    SDL_RenderSetLogicalSize(renderer, 960, 940);

    SDL_AudioSpec wanted;
    SDL_zero(wanted);
    wanted.freq = 48000;
    wanted.format = AUDIO_F32LSB;
    wanted.channels = 2;
    wanted.samples = 512;
    wanted.callback = silence;
    SDL_AudioDeviceID device = SDL_OpenAudioDevice(NULL, 0, &wanted, NULL, 0);
    if (device != 0) SDL_PauseAudioDevice(device, 0);

    SDL_Texture* target =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, 960, 940);
    SDL_SetRenderTarget(renderer, target);
    SDL_Texture* housing = IMG_LoadTexture(renderer, (data + "instrument-brass.png").c_str());
    if (!housing) return 1;
    SDL_RenderCopy(renderer, housing, NULL, NULL);
    int y = 40;
    for (int size : sizes) {
        TTF_Font* font = TTF_OpenFont((data + "InstrumentSerif.ttf").c_str(), size);
        if (!font) return 1;
        SDL_Surface* text = TTF_RenderUTF8_Blended(font, "Hörtest 1.000 Hz", {49, 31, 15, 255});
        SDL_Texture* texture = text ? SDL_CreateTextureFromSurface(renderer, text) : NULL;
        if (texture) {
            SDL_Rect place = {40, y, text->w, text->h};
            SDL_RenderCopy(renderer, texture, NULL, &place);
            SDL_DestroyTexture(texture);
        }
        SDL_FreeSurface(text);
        TTF_CloseFont(font);
        y += 60;
    }
    SDL_Surface* picture =
        SDL_CreateRGBSurfaceWithFormat(0, 960, 940, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!picture ||
        SDL_RenderReadPixels(renderer, NULL, SDL_PIXELFORMAT_ARGB8888, picture->pixels,
                             picture->pitch) != 0 ||
        SDL_SaveBMP(picture, "floor-preview.bmp") != 0)
        return 1;
    SDL_FreeSurface(picture);

    SDL_DestroyTexture(housing);
    SDL_DestroyTexture(target);
    if (device != 0) SDL_CloseAudioDevice(device);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    IMG_Quit();
    TTF_Quit();
    SDL_Quit();
    return 0;
}
