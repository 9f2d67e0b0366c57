# shellcheck shell=sh
# Stages of a run, for ./test and .ci/run (sourced, POSIX sh). Every stage
# runs even when one before it failed; stages_report lists each stage with its
# result and time, and returns 1 when any failed or could not run.
#
#   stage NAME COMMAND...    runs the command as one stage; its status
#   stage_not_run NAME WHY   records a stage that could not run
#   stages_report            the list; 0 when every stage passed

stages_list=""
stages_failed=0

stage() {
    _name=$1
    shift
    _start=$(date +%s)
    printf '\n==> %s\n' "$_name"
    if "$@"; then _result=passed; else _result=FAILED; stages_failed=1; fi
    _seconds=$(($(date +%s) - _start))
    stages_list="$stages_list$(printf '  %-34s %-8s %3dm%02ds' "$_name" "$_result" $((_seconds / 60)) $((_seconds % 60)))
"
    [ "$_result" = passed ]
}

stage_not_run() {
    stages_failed=1
    stages_list="$stages_list$(printf '  %-34s not run: %s' "$1" "$2")
"
}

stages_report() {
    printf '\n==> stages\n%s' "$stages_list"
    if [ "$stages_failed" -ne 0 ]; then
        echo "some stages failed"
        return 1
    fi
    echo "every stage passed"
}

# The compiler cache for CMake: ccache when it is installed and not turned off
# (CCACHE_DISABLE set); never required.
compiler_cache_flags() {
    _launcher=""
    if [ -z "${CCACHE_DISABLE:-}" ] && command -v ccache >/dev/null 2>&1; then _launcher=ccache; fi
    echo "-DCMAKE_C_COMPILER_LAUNCHER=$_launcher -DCMAKE_CXX_COMPILER_LAUNCHER=$_launcher"
}
