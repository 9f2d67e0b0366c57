#!/bin/sh
# Runs a test command again and again on a busy machine and counts its
# failures: what a test that judges the scheduler, not the code, shows.
#   scripts/repeat-under-load.sh [-n RUNS] [-j PARALLEL] [-l LOAD] [-k DIR] -- COMMAND...
#     -n RUNS      runs in all (default 10)
#     -j PARALLEL  copies run at once (default 2)
#     -l LOAD      per cent of every core that stress-ng keeps busy while the
#                  runs go on (default 90; 0 for no added load)
#     -k DIR       where each run's folder and output stay (default: a
#                  temporary folder, removed at the end unless a run failed)
# Each run starts in its own empty folder; the status is 1 when any failed.
# Example: scripts/repeat-under-load.sh -n 20 -j 4 -- \
#              build/test/bin/test_fullscreen --gtest_filter='*Direct3D11*'
set -eu

runs=10
parallel=2
load=90
keep=""
while [ $# -gt 0 ]; do
    case "$1" in
        -n) runs=$2; shift 2 ;;
        -j) parallel=$2; shift 2 ;;
        -l) load=$2; shift 2 ;;
        -k) keep=$2; shift 2 ;;
        --) shift; break ;;
        *) sed -n '2,14s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
    esac
done
if [ $# -eq 0 ]; then
    sed -n '2,14s/^# \{0,1\}//p' "$0" >&2
    exit 2
fi
# The command as given, found from here even when the runs start elsewhere.
case "$1" in
    */*) program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1") ;;
    *) program=$1 ;;
esac
shift

root=$(cd "$(dirname "$0")/.." && pwd)
folder=${keep:-$(mktemp -d "${TMPDIR:-/tmp}/repeat.XXXXXX")}
mkdir -p "$folder"
LSAN_OPTIONS="suppressions=$root/scripts/lsan-suppressions.txt:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
SDL_VIDEODRIVER=${SDL_VIDEODRIVER:-dummy}
SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
export LSAN_OPTIONS SDL_VIDEODRIVER SDL_AUDIODRIVER

stress=""
if [ "$load" -gt 0 ]; then
    if command -v stress-ng >/dev/null 2>&1; then
        stress-ng --cpu "$(nproc)" --cpu-load "$load" --quiet >/dev/null 2>&1 &
        stress=$!
    else
        echo "stress-ng is not installed: the runs go on without added load" >&2
    fi
fi
end_stress() {
    if [ -n "$stress" ]; then
        kill "$stress" 2>/dev/null || true
        wait "$stress" 2>/dev/null || true
        stress=""
    fi
}
trap end_stress EXIT INT TERM

started=$(date +%s)
run=0
while [ "$run" -lt "$runs" ]; do
    batch=""
    n=0
    while [ "$n" -lt "$parallel" ] && [ "$run" -lt "$runs" ]; do
        run=$((run + 1))
        n=$((n + 1))
        mkdir -p "$folder/run-$run"
        (
            cd "$folder/run-$run"
            if "$program" "$@" >output.txt 2>&1; then echo 0; else echo $?; fi >status
        ) &
        batch="$batch $!"
    done
    # shellcheck disable=SC2086 # one process id a word
    wait $batch
    printf 'runs %d of %d done, load average %s\n' "$run" "$runs" "$(cut -d' ' -f1-3 /proc/loadavg)"
done
end_stress

failed=0
for status in "$folder"/run-*/status; do
    if [ "$(cat "$status")" != 0 ]; then
        failed=$((failed + 1))
        echo "failed: $(dirname "$status")/output.txt"
    fi
done
printf '%d of %d runs failed (%d s)\n' "$failed" "$runs" $(($(date +%s) - started))
if [ "$failed" -eq 0 ] && [ -z "$keep" ]; then rm -rf "$folder"; fi
[ "$failed" -eq 0 ]
