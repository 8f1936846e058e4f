// A library with thread-local storage of its own, loaded with dlopen, so glibc gives each thread
// a dynamic block for it from malloc, as it does for Mesa's drivers.
extern "C" void** dynamicTlsBlock() {
    static thread_local void* block[2];
    return block;
}
