#!/usr/bin/env bash
# Valgrind memcheck of the program, run on demand: the preview capture (--smoke-test) and a short
# interactive run on a private Xvfb with SDL's disk audio driver (tone on, keys, clicks on the
# play button and the lamps, knob drags, wheel steps, Escape). Debug build in build/memcheck.
# Fails on any invalid access, use of uninitialised memory or definite leak that
# tests/sanitizers/valgrind.supp does not name; prints each run's leak and error figures.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/tools/packages.sh"
ensurePackages "${buildPackages[@]}" valgrind xvfb xdotool
tree="$root/build/memcheck"
cmake -S "$root" -B "$tree" -DCMAKE_BUILD_TYPE=Debug -DKAVONI_TESTS=OFF -DKAVONI_WERROR=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >/dev/null
cmake --build "$tree" --target kavoni -j "$(nproc)" >/dev/null

work="$(mktemp -d /tmp/kavoni-memcheck-XXXXXX)"
server=""
program=""
cleanUp() {
    [ -n "$program" ] && kill "$program" 2>/dev/null || true
    [ -n "$server" ] && kill "$server" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanUp EXIT
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
server=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/capture.raw"
cd "$work"

memcheck=(valgrind --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite
    --num-callers=40 "--suppressions=$root/tests/sanitizers/valgrind.supp")

"${memcheck[@]}" --log-file="$work/smoke.%p.valgrind" "$tree/kavoni" --smoke-test

"${memcheck[@]}" --log-file="$work/interactive.%p.valgrind" "$tree/kavoni" &
program=$!
window="$(timeout 120 xdotool search --sync --onlyvisible --pid "$program" | head -n 1)"
# Logical units of the 960 x 940 picture to pixels of the 768 x 752 window.
at() { echo $(($1 * 4 / 5)) $(($2 * 4 / 5)); }
act() { xdotool "$@"; sleep 0.5; }
act windowfocus --sync "$window"
act key space
act key Up Up Down Right Left
act key l r b
act mousemove --window "$window" $(at 472 721) click 1
act mousemove --window "$window" $(at 359 595) click 1
act mousemove --window "$window" $(at 585 595) click 1
act mousemove --window "$window" $(at 472 721) click 1
act mousemove --window "$window" $(at 307 709) mousedown 1 mousemove_relative -- 0 -40 mouseup 1
act mousemove --window "$window" $(at 637 709) mousedown 1 mousemove_relative -- 0 30 mouseup 1
act mousemove --window "$window" $(at 307 760) click 4 click 4 click 5
act mousemove --window "$window" $(at 472 472) click 4 click 5 click 5
act key space
sleep 2
act key Escape
status=0
timeout 120 tail --pid="$program" -f /dev/null || { echo "The interactive run did not end"; exit 1; }
wait "$program" || status=$?
program=""
[ "$status" -eq 0 ] || { echo "The interactive run ended with $status"; exit 1; }

failed=0
for log in "$work"/*.valgrind; do
    name="$(basename "$log" .valgrind)"
    errors="$(sed -n 's/.*ERROR SUMMARY: \([0-9]*\) errors.*/\1/p' "$log")"
    echo "$name: $(grep -E 'definitely lost|indirectly lost|possibly lost|still reachable|suppressed:' "$log" |
        sed 's/^==[0-9]*== *//' | tr -s ' ' | paste -sd ';' -); errors $errors"
    if [ "${errors:-1}" != 0 ]; then
        cat "$log"
        failed=1
    fi
done
exit "$failed"
