// Linked into the sanitizer builds only: libraries that SDL and Mesa unload at exit would take
// the memory their globals still hold out of the leak checker's view, and it would then report
// that memory as leaked from a module it can no longer name. Keeping them loaded avoids both.
extern "C" int dlclose(void*) {
    return 0;
}
