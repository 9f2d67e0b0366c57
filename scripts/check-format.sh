#!/bin/sh
# Fails when a tracked C++ file differs from .clang-format (clang-format 14,
# Debian's clang-format package). Run from anywhere in the tree.
set -eu
cd "$(dirname "$0")/.."
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
