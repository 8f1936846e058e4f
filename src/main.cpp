// Process entry. SDL.h turns main into SDL_main where SDL's own entry wrapper needs it.
#include "Kavoni.h"

int main(int argc, char* argv[]) {
    return kavoniMain(argc, argv);
}
