#!/usr/bin/env bash
# Builds the suite with clang's sanitizers and runs it; any sanitizer report fails the run.
#   build/asan  AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer: the whole suite,
#               the program that the end-to-end tests start included.
#   build/tsan  ThreadSanitizer: the end-to-end tests in which the audio callback and the main
#               thread share the tone (keys, wheel, clicks, drags, the test tour).
# Argument asan or tsan runs only that half. Every sanitized process writes its reports into <tree>/reports, whatever its exit code.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/tools/packages.sh"
ensurePackages clang libclang-rt-14-dev llvm-14 "${buildPackages[@]}" libgtest-dev
sanitizers="$root/tests/sanitizers"
symbolizer="$(ls /usr/lib/llvm-*/bin/llvm-symbolizer | sort -V | tail -n 1)"

# tree, compiler flags, then the targets to build (none: all of them).
buildTree() {
    local tree="$root/build/$1" flags="$2"
    shift 2
    mkdir -p "$tree"
    clang++ -c -O1 -fPIC "$sanitizers/KeepLibrariesLoaded.cpp" -o "$tree/keep-libraries-loaded.o"
    cmake -S "$root" -B "$tree" -DCMAKE_BUILD_TYPE=Debug -DKAVONI_WERROR=ON \
        -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
        "-DCMAKE_CXX_FLAGS=$flags -fno-omit-frame-pointer -O1" \
        "-DCMAKE_EXE_LINKER_FLAGS=$tree/keep-libraries-loaded.o" >/dev/null
    local targets=()
    for target in "$@"; do targets+=(--target "$target"); done
    cmake --build "$tree" -j "$(nproc)" "${targets[@]}"
}

# tree, then ctest's arguments: fails on a failed test or on any report left by a process.
runTree() {
    local tree="$root/build/$1"
    shift
    local status=0
    (cd "$tree" && ctest --output-on-failure --timeout 300 -j 2 "$@") || status=$?
    if compgen -G "$tree/reports/*" >/dev/null; then
        cat "$tree"/reports/*
        echo "Sanitizer reports: $tree/reports"
        status=1
    fi
    return $status
}

if [ "${1:-asan}" = asan ]; then
    rm -rf "$root/build/asan/reports" && mkdir -p "$root/build/asan/reports"
    (
        # intercept_tls_get_addr=0: where glibc mallocs a dynamic thread-local block (a dlopened
        # library's, Mesa's) 16 bytes into a page, the runtime takes the allocator's chunk header
        # for the block's bounds and the leak check crashes scanning them ("Tracer caught signal
        # 11"). Not intercepted, they are heap blocks the check reaches through the thread's vector
        # of them (test DynamicTlsLeakCheck).
        export ASAN_OPTIONS="detect_leaks=1:intercept_tls_get_addr=0:check_initialization_order=1:detect_stack_use_after_return=1:external_symbolizer_path=$symbolizer:log_path=$root/build/asan/reports/asan"
        export LSAN_OPTIONS="suppressions=$sanitizers/lsan.supp:print_suppressions=0"
        export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:external_symbolizer_path=$symbolizer:log_path=$root/build/asan/reports/ubsan"
        buildTree asan "-fsanitize=address,undefined -fno-sanitize-recover=all"
        # The packaging and wine tests run no sanitized code.
        runTree asan -LE wine -E '^(PackagingNames|DebianPackage|Desktops/)'
        # SDL's Wayland back-end leaks two blocks of its own and the decoration of the window it
        # refuses to shape. Their stacks end inside SDL, where no suppression could tell them from
        # a surface this program forgot, so the desktop tests run without the leak check.
        ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0" runTree asan -R '^Desktops/'
    )
fi
if [ "${1:-tsan}" = tsan ]; then
    rm -rf "$root/build/tsan/reports" && mkdir -p "$root/build/tsan/reports"
    (
        # The thread sanitizer reads UBSAN_OPTIONS too, so each tree gets only its own.
        unset UBSAN_OPTIONS
        export TSAN_OPTIONS="halt_on_error=0:second_deadlock_stack=1:suppressions=$sanitizers/tsan.supp:print_suppressions=0:external_symbolizer_path=$symbolizer:log_path=$root/build/tsan/reports/tsan"
        buildTree tsan "-fsanitize=thread" kavoni spine_e2e_test controls_e2e_test unattended_e2e_test
        runTree tsan -R '^(Spine|ControlsE2E|UnattendedTour)'
    )
fi
