#!/bin/sh
# Runs the libFuzzer targets of fuzz/ (every parser of outside data).
#
#   scripts/fuzz.sh [-t SECONDS] [-j PARALLEL] [-m] [TARGET...]
#
#   TARGET       a target name (the file name in fuzz/ without .cpp, e.g.
#                image_png); none: every target
#   -t SECONDS   how long each target runs (default 60)
#   -j PARALLEL  how many targets run at once (default: half the processors)
#   -m           afterwards, merge the inputs that found new coverage into the
#                committed seed corpus fuzz/corpus/TARGET
#   -l           list the targets and stop
#
# The targets are built with clang (KY_FUZZ) in build/fuzz. Each run starts
# from fuzz/corpus/TARGET and keeps what it finds in build/fuzz/corpus/TARGET
# (never in the committed corpus unless -m is given). An input that crashes a
# target is kept in build/fuzz/findings/TARGET/ with its log, the script says
# where and exits with status 1: mend the fault, then commit the input into
# fuzz/corpus/TARGET/ as a regression seed (the normal build replays every
# corpus under the sanitizers in ./test).
set -eu
cd "$(dirname "$0")/.."

seconds=60
parallel=$(( $(nproc 2>/dev/null || echo 2) / 2 ))
[ "$parallel" -ge 1 ] || parallel=1
merge=0
list=0
while getopts "t:j:ml" option; do
    case "$option" in
        t) seconds=$OPTARG ;;
        j) parallel=$OPTARG ;;
        m) merge=1 ;;
        l) list=1 ;;
        *) sed -n '2,21s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))

all=$(for f in fuzz/*.cpp; do basename "$f" .cpp; done)
if [ "$list" = 1 ]; then
    echo "$all"
    exit 0
fi
targets=${*:-$all}
for t in $targets; do
    [ -f "fuzz/$t.cpp" ] || { echo "fuzz.sh: no target '$t' (try -l)" >&2; exit 2; }
done

build=build/fuzz
jobs=$(nproc 2>/dev/null || echo 2)
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKY_FUZZ=ON >/dev/null
fi
cmake --build "$build" -j "$jobs" --target $(for t in $targets; do printf 'fuzz_%s ' "$t"; done)

# One target: its own working corpus and findings folder; 0 when it found
# nothing.
run_one() {
    t=$1
    work="$build/corpus/$t"
    findings="$build/findings/$t"
    mkdir -p "$work" "$findings"
    seeds="fuzz/corpus/$t"
    [ -d "$seeds" ] || seeds=
    # The log: libFuzzer's progress lines, the last of which gives the coverage.
    if "$build/bin/fuzz_$t" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
            -artifact_prefix="$findings/" "$work" $seeds >"$findings/log.txt" 2>&1; then
        status=ok
    else
        status=FOUND
    fi
    cov=$(grep -o 'cov: [0-9]*' "$findings/log.txt" | tail -1 | cut -d' ' -f2)
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$findings/log.txt" | grep -o '[0-9]*$')
    printf '%-24s %-6s coverage %-6s runs %s\n' "$t" "$status" "${cov:-?}" "${runs:-?}"
    if [ "$status" = FOUND ]; then
        echo "  findings in $findings/ (log: $findings/log.txt):" >&2
        ls "$findings" | grep -v '^log.txt$' | sed "s|^|    $findings/|" >&2
        return 1
    fi
    if [ "$merge" = 1 ]; then
        mkdir -p "fuzz/corpus/$t"
        "$build/bin/fuzz_$t" -merge=1 "fuzz/corpus/$t" "$work" >/dev/null 2>&1
    fi
    return 0
}

# The targets, PARALLEL at a time.
failed=0
set -- $targets
while [ $# -gt 0 ]; do
    pids=
    n=0
    while [ $# -gt 0 ] && [ "$n" -lt "$parallel" ]; do
        run_one "$1" &
        pids="$pids $!"
        n=$((n + 1))
        shift
    done
    for pid in $pids; do
        wait "$pid" || failed=1
    done
done
exit "$failed"
