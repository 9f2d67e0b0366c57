#!/bin/sh
# CI's short fuzz run: every fuzz target for about 20 seconds, four at once,
# after ./test has replayed every committed corpus. Fails when a target finds
# an input that crashes it (the input and its log stay in
# build/fuzz/findings/TARGET/).
#
# The fuzz build is CI's clang build too: before fuzzing, it builds the game
# and runs the game's tests there, whose Shift-JIS literals take clang's
# path (the source rewriter of tools/charset).
set -eu
cd "$(dirname "$0")/.."
if [ ! -f build/fuzz/CMakeCache.txt ]; then
    cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKY_FUZZ=ON >/dev/null
fi
cmake --build build/fuzz -j "$(nproc 2>/dev/null || echo 2)" --target kygame test_game
root=$(pwd)
(cd build/fuzz/tests/run/game && env LSAN_OPTIONS="suppressions=$root/scripts/lsan-suppressions.txt:print_suppressions=0" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ../../../bin/test_game --gtest_brief=1)
exec scripts/fuzz.sh -t "${KY_FUZZ_SECONDS:-20}" -j "${KY_FUZZ_PARALLEL:-4}"
