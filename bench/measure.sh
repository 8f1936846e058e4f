#!/usr/bin/env bash
# What the instrument costs while it sits open: its own and the X server's CPU at rest and while
# playing (shaped window) and at rest in a plain window, its peak memory, the audio callback while
# playing and after long silence, and start-up against a floor program. Under a private Xvfb with
# SDL's disk audio driver. Usage: bash bench/measure.sh [seconds per state, default 10]
# KAVONI_EXE=path measures another build of the program against the same floor.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-10}"
source "$root/tools/packages.sh"
ensurePackages "${buildPackages[@]}" libbenchmark-dev xvfb xdotool time
build="$root/build/bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKAVONI_TESTS=OFF >/dev/null
cmake --build "$build" -j 2 --target kavoni kavoni_bench kavoni_floor >/dev/null
exe="${KAVONI_EXE:-$build/kavoni}"

work="$(mktemp -d)"
xserver=""
program=""
finish() {
    [ -n "$program" ] && kill "$program" 2>/dev/null || true
    [ -n "$xserver" ] && kill "$xserver" 2>/dev/null || true
    rm -rf "$work"
}
trap finish EXIT

# Without -noreset the server resets whenever its last client leaves, and a client that connects
# just then is refused.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
xserver=$!
for _ in $(seq 100); do
    grep -q '^[0-9]' "$work/display" 2>/dev/null && break
    sleep 0.1
done
grep -q '^[0-9]' "$work/display" 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/sound.raw"
hz="$(getconf CLK_TCK)"

# CPU ticks (user + system) a process has used so far.
ticks() {
    awk '{print $14 + $15}' "/proc/$1/stat"
}

# Percent of one core that the program and the X server use over the measuring time.
cpuShare() {
    local p0 x0 t0 p1 x1 t1
    p0="$(ticks "$program")" x0="$(ticks "$xserver")" t0="$(date +%s.%N)"
    sleep "$seconds"
    p1="$(ticks "$program")" x1="$(ticks "$xserver")" t1="$(date +%s.%N)"
    awk -v p="$((p1 - p0))" -v x="$((x1 - x0))" -v t0="$t0" -v t1="$t1" -v hz="$hz" \
        'BEGIN{printf "%.2f %.2f", 100 * p / hz / (t1 - t0), 100 * x / hz / (t1 - t0)}'
}

# Times per second the program's main thread was switched in (voluntary and involuntary context
# switches) over 5 s: how often it wakes up.
wakeups() {
    local status="/proc/$program/task/$program/status" s0 s1 t0 t1
    s0="$(awk '/ctxt_switches/{s += $2} END{print s}' "$status")" t0="$(date +%s.%N)"
    sleep 5
    s1="$(awk '/ctxt_switches/{s += $2} END{print s}' "$status")" t1="$(date +%s.%N)"
    awk -v n="$((s1 - s0))" -v t0="$t0" -v t1="$t1" 'BEGIN{printf "%.1f", n / (t1 - t0)}'
}

peakMiB() {
    awk '/^VmHWM/{printf "%.1f", $2 / 1024}' "/proc/$program/status"
}

launch() {
    (cd "$work" && exec "$exe" "$@") >"$work/output" 2>&1 &
    program=$!
    window=""
    for _ in $(seq 100); do
        if ! kill -0 "$program" 2>/dev/null; then
            echo "the program ended at start-up:" >&2
            cat "$work/output" >&2
            exit 1
        fi
        window="$(xdotool search --pid "$program" --name Kavoni 2>/dev/null | head -n1 || true)"
        [ -n "$window" ] && break
        sleep 0.1
    done
    [ -n "$window" ] || { echo "no window appeared" >&2; exit 1; }
    sleep 2
}

stop() {
    kill "$program" 2>/dev/null || true
    wait "$program" 2>/dev/null || true
    program=""
}

echo "machine load before measuring: $(cut -d' ' -f1-3 /proc/loadavg) (2 cores here are shared)"
launch
read -r restProgram restServer <<<"$(cpuShare)"
restWakeups="$(wakeups)"
xdotool windowfocus --sync "$window" key space
sleep 1
read -r playProgram playServer <<<"$(cpuShare)"
playWakeups="$(wakeups)"
if [ "$(tail -c 4096 "$work/sound.raw" | tr -d '\0' | wc -c)" -eq 0 ]; then
    echo "the tone did not play" >&2
    exit 1
fi
shapedPeak="$(peakMiB)"
stop
launch --windowed
read -r windowedProgram windowedServer <<<"$(cpuShare)"
windowedWakeups="$(wakeups)"
windowedPeak="$(peakMiB)"
stop

# Start-up: alternating runs, median wall time and peak memory of each.
timed() {
    local out="$1" t0 t1
    shift
    t0="$(date +%s.%N)"
    if ! (cd "$work" && command time -f "%M" -o "$work/rss" "$@" >"$work/output" 2>&1); then
        echo "failed: $*" >&2
        cat "$work/output" >&2
        exit 1
    fi
    t1="$(date +%s.%N)"
    echo "$(awk -v a="$t0" -v b="$t1" 'BEGIN{print b - a}') $(tail -n1 "$work/rss")" >>"$out"
}
for _ in $(seq 11); do
    timed "$work/floor" "$build/kavoni_floor" "$root/data/"
    timed "$work/kavoni" "$exe" --smoke-test
done
median() {
    sort -g | awk '{v[NR] = $1} END{print v[int((NR + 1) / 2)]}'
}
floorTime="$(cut -d' ' -f1 "$work/floor" | median)"
kavoniTime="$(cut -d' ' -f1 "$work/kavoni" | median)"
floorPeak="$(cut -d' ' -f2 "$work/floor" | median)"
kavoniPeak="$(cut -d' ' -f2 "$work/kavoni" | median)"

# The callback's cost per buffer, CPU time, median of five repetitions.
"$build/kavoni_bench" --benchmark_filter='^renderBuffer' --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null >"$work/bench"
buffer() {
    awk -F, -v name="\"$1_median\"" '$1 == name {print $4}' "$work/bench"
}
playingBuffer="$(buffer renderBuffer)"
silentBuffer="$(buffer renderBufferAfterSilence)"

echo "machine load after measuring: $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v s="$seconds" \
    -v rp="$restProgram" -v rx="$restServer" -v pp="$playProgram" -v px="$playServer" \
    -v wp="$windowedProgram" -v wx="$windowedServer" -v sp="$shapedPeak" -v wpk="$windowedPeak" \
    -v ft="$floorTime" -v kt="$kavoniTime" -v fp="$floorPeak" -v kp="$kavoniPeak" \
    -v pb="$playingBuffer" -v sb="$silentBuffer" -v rw="$restWakeups" -v pw="$playWakeups" \
    -v ww="$windowedWakeups" 'BEGIN {
    printf "CPU over %d s, percent of one core    program   X server\n", s
    printf "  shaped window, at rest               %6.2f     %6.2f   (targets 0.3, 1)\n", rp, rx
    printf "  shaped window, tone playing          %6.2f     %6.2f   (targets 1.5, 1)\n", pp, px
    printf "  --windowed, at rest                  %6.2f     %6.2f   (target 2)\n", wp, wx
    printf "main-thread wake-ups per second over 5 s: at rest %.1f, playing %.1f, --windowed at rest %.1f (target 2)\n", rw, pw, ww
    printf "peak RSS running: shaped %.1f MiB, windowed %.1f MiB\n", sp, wpk
    printf "audio buffer: playing %.2f us, after 20 s of silence %.2f us, ratio %.2f (target 1.5)\n", pb, sb, sb / pb
    printf "start-up (--smoke-test / floor, median of 11): %.3f s / %.3f s = %.2f (target 1.3)\n", kt, ft, kt / ft
    printf "peak RSS (--smoke-test / floor): %.1f MiB / %.1f MiB = %.2f (target 1.2)\n", kp / 1024, fp / 1024, kp / fp
}'
