#!/usr/bin/env bash
# Installs what the instrument needs, builds it (Release) and launches it.
# Arguments are passed on to the program, e.g. tools/run.sh --windowed
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/tools/packages.sh"
# The libdecor plugin draws the title bar of the plain window on Wayland.
ensurePackages "${buildPackages[@]}" libdecor-0-plugin-1-cairo
cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DKAVONI_TESTS=OFF >/dev/null
cmake --build "$root/build/release" -j "$(nproc)"
exec "$root/build/release/kavoni" "$@"
