// The program's window mask as opaque-or-not cells.
#include "ProgramMask.h"

#include "Kavoni.h"

namespace KavoniTest {

std::vector<std::uint8_t> programMask(int width, int height) {
    std::vector<std::uint8_t> opaque;
    SDL_Surface* mask = instrumentMask(width, height);
    if (!mask) return opaque;
    opaque.resize(std::size_t(width) * std::size_t(height));
    for (int y = 0; y < height; ++y) {
        const Uint32* row = (const Uint32*)((const Uint8*)mask->pixels + y * mask->pitch);
        for (int x = 0; x < width; ++x) {
            Uint8 r, g, b, a;
            SDL_GetRGBA(row[x], mask->format, &r, &g, &b, &a);
            // The cut-off the program shapes its window with.
            opaque[std::size_t(y) * width + std::size_t(x)] = a >= 128;
        }
    }
    SDL_FreeSurface(mask);
    return opaque;
}

} // namespace KavoniTest
