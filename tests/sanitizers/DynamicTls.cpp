// The leak check at exit must get through a dynamic thread-local block that glibc malloced 16
// bytes past a page boundary. There the address sanitizer's interception of __tls_get_addr takes
// the allocator's chunk header for an old glibc's block header, reads the block's bounds from it
// and the leak check crashes scanning them ("Tracer caught signal 11"). Mesa's blocks land
// there now and then; this program puts one there every time.
// Usage: kavoni_dynamic_tls <path of the library>. Exit 0: block placed and the run got through.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

namespace {

constexpr std::size_t blockSize = 2 * sizeof(void*); // the library's thread-local size
constexpr int mostBlocks = 100000;
void* walked[mostBlocks]; // kept reachable, so they are no leak

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW);
    if (!library) {
        std::fprintf(stderr, "dlopen: %s\n", dlerror());
        return 2;
    }
    auto blockOf = reinterpret_cast<void** (*)()>(dlsym(library, "dynamicTlsBlock"));
    if (!blockOf) {
        std::fprintf(stderr, "dlsym: %s\n", dlerror());
        return 2;
    }
    // Blocks of this size come one after the other; stop where the next starts 16 bytes into a
    // page, the allocation glibc makes at the first access below.
    walked[0] = std::malloc(blockSize);
    for (int i = 1; i < mostBlocks; ++i) {
        walked[i] = std::malloc(blockSize);
        const uintptr_t stride = uintptr_t(walked[i]) - uintptr_t(walked[i - 1]);
        if (stride < 4096 && (uintptr_t(walked[i]) + stride) % 4096 == 16) break;
    }
    void** block = blockOf();
    if (uintptr_t(block) % 4096 != 16) {
        std::fprintf(stderr, "block at %p, not 16 bytes into a page\n", static_cast<void*>(block));
        return 3;
    }
    // Reachable only through the dynamic block: the leak check must still find it.
    block[0] = std::malloc(100);
    std::printf("block at %p\n", static_cast<void*>(block));
    return 0;
}
