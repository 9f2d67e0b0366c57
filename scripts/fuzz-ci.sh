#!/bin/sh
# CI's short fuzz run: every fuzz target for about 20 seconds, four at once,
# after ./test has replayed every committed corpus. Fails when a target finds
# an input that crashes it (the input and its log stay in
# build/fuzz/findings/TARGET/).
set -eu
cd "$(dirname "$0")/.."
exec scripts/fuzz.sh -t "${KY_FUZZ_SECONDS:-20}" -j "${KY_FUZZ_PARALLEL:-4}"
