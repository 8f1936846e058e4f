#!/usr/bin/env bash
# Random-input soak, run on demand: a Release build (build/soak) of the instrument in its shaped
# window on a private Xvfb with openbox and SDL's disk audio driver gets random clicks, drags,
# wheel steps and keys (never Escape) for the given minutes (default 10; a seed as the second
# argument repeats a run). Then Escape must end it with 0, resident memory must have grown by
# less than 1 MiB since the warm-up, every sample must be finite, within ±0.25 and free of steps
# a sine at 20 kHz with the local level plus one frame of glide cannot make, and the log must
# hold nothing but the start-up's lines. Prints the figures; fails when a check fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/tools/packages.sh"
ensurePackages "${buildPackages[@]}" libgtest-dev xvfb xdotool x11-utils openbox xauth
tree="$root/build/soak"
cmake -S "$root" -B "$tree" -DCMAKE_BUILD_TYPE=Release -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
    >/dev/null
cmake --build "$tree" --target kavoni kavoni_soak -j "$(nproc)" >/dev/null
"$tree/tests/kavoni_soak" "$tree/kavoni" "${1:-10}" ${2:+"$2"}
