#!/bin/sh
# Idle CPU of kiln-color waiting at the editor's key poll, in percent of one core.
# Starts the program in a pseudo-terminal (script(1)), presses the space bar after the intro,
# lets it settle at the key poll, then reads its CPU time from /proc/<pid>/stat over a window.
# Usage: idle_cpu.sh [build-dir] [seconds]
set -eu
build=${1:-build}
seconds=${2:-10}
program=$(cd "$build" && pwd)/kiln-color
[ -x "$program" ] || { echo "no $program: build first" >&2; exit 1; }
command -v script > /dev/null || { echo "needs script(1) from util-linux" >&2; exit 1; }

work=$(mktemp -d)
trap 'kill "$feeder" 2> /dev/null || true; rm -rf "$work"' EXIT
mkfifo "$work/keys"
# The feeder holds the terminal's input open: the space bar after the intro, then nothing
# until the measurement is over, then Esc.
(sleep 3; printf ' '; sleep $((seconds + 2)); printf '\033'; sleep 1) > "$work/keys" &
feeder=$!
(cd "$work" && TERM=xterm-256color SDL_AUDIODRIVER=dummy \
    script -q -c "stty rows 25 cols 80; exec '$program'" /dev/null < keys > /dev/null 2>&1) &
sleep 4

pid=$(pgrep -n -f "^$program\$" || true)
[ -n "$pid" ] || { echo "kiln-color did not start" >&2; exit 1; }
ticks_per_second=$(getconf CLK_TCK)
# utime + stime of all threads, in clock ticks; and, finer, the nanoseconds every thread
# (the audio thread among them) has spent on a CPU.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
cpu_ns() { cat /proc/"$pid"/task/*/schedstat | awk '{ sum += $1 } END { printf "%d", sum }'; }
wakeups() { awk '/^voluntary_ctxt_switches/ { print $2 }' "/proc/$pid/status"; }
per_thread() {
    for task in /proc/"$pid"/task/*; do
        printf '%s %s\n' "$(cat "$task/comm")" "$(cut -d' ' -f1 "$task/schedstat")"
    done
}
start_ticks=$(cpu_ticks); start_cpu_ns=$(cpu_ns); start_wakeups=$(wakeups)
per_thread > "$work/threads.start"
start_ns=$(date +%s%N)
sleep "$seconds"
end_ticks=$(cpu_ticks); end_cpu_ns=$(cpu_ns); end_wakeups=$(wakeups)
end_ns=$(date +%s%N)
per_thread > "$work/threads.end"
awk -v t=$((end_ticks - start_ticks)) -v hz="$ticks_per_second" -v wall=$((end_ns - start_ns)) \
    -v cpu=$((end_cpu_ns - start_cpu_ns)) -v w=$((end_wakeups - start_wakeups)) 'BEGIN {
    printf "kiln-color idle at the key poll over %.1f s (goal: under 0.5%% of one core)\n", wall / 1e9
    printf "  /proc/<pid>/stat:      %.2f%% of one core (%d ticks of 1/%d s)\n", 100 * t / hz / (wall / 1e9), t, hz
    printf "  schedstat, all threads: %.3f%% of one core\n", 100 * cpu / wall
    printf "  main thread wakeups:   %.1f per second\n", w / (wall / 1e9)
}'
awk -v wall=$((end_ns - start_ns)) 'NR == FNR { start[$1] = $2; next }
    { printf "  thread %-14s  %.3f%% of one core\n", $1, 100 * ($2 - start[$1]) / wall }' \
    "$work/threads.start" "$work/threads.end"
wait
