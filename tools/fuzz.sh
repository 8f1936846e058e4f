#!/usr/bin/env bash
# Fuzzes the command line (option parser, UTF-8 check of log paths, log redirection) with
# libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer for a bounded time: seconds as
# the argument, default 60. It starts from the seed corpus in tests/fuzz/corpus, one file per
# row of the options test table; what it learns stays in build/fuzz/corpus for the next run.
# A crash or a broken invariant fails the run and leaves the input in build/fuzz/crashes.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/tools/packages.sh"
ensurePackages clang libclang-rt-14-dev llvm-14 "${buildPackages[@]}"
seconds="${1:-60}"
tree="$root/build/fuzz"
cmake -S "$root" -B "$tree" -DCMAKE_BUILD_TYPE=Debug -DKAVONI_WERROR=ON -DKAVONI_TESTS=OFF \
    -DKAVONI_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
    "-DCMAKE_CXX_FLAGS=-O1 -fno-omit-frame-pointer" >/dev/null
cmake --build "$tree" --target kavoni_options_fuzz -j "$(nproc)"
mkdir -p "$tree/corpus" "$tree/crashes"
symbolizer="$(ls /usr/lib/llvm-*/bin/llvm-symbolizer | sort -V | tail -n 1)"
export ASAN_OPTIONS="external_symbolizer_path=$symbolizer"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:external_symbolizer_path=$symbolizer"
# The fuzzer's scratch directory goes in one of this run's own, removed however the run ends.
scratch="$(mktemp -d "${TMPDIR:-/tmp}/kavoni-fuzz-run-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
# close_fd_mask: the program's own output goes nowhere, libFuzzer's into the run's log, which is
# shown whole on a failure and as its summary otherwise.
log="$tree/last-run.log"
if ! TMPDIR="$scratch" "$tree/tests/fuzz/kavoni_options_fuzz" -max_total_time="$seconds" -timeout=10 \
    -close_fd_mask=3 -dict="$root/tests/fuzz/options.dict" -artifact_prefix="$tree/crashes/" \
    -print_final_stats=1 "$tree/corpus" "$root/tests/fuzz/corpus" >"$log" 2>&1; then
    cat "$log"
    echo "Command-line fuzzing failed; the input is in $tree/crashes"
    exit 1
fi
grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::(number_of_executed_units|average_exec_per_sec|new_units_added)' "$log"
