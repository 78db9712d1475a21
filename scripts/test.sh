#!/usr/bin/env bash
# Installs what the build needs, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, fuzzes the tile frame and session-stream readers
# (scripts/fuzz.sh), then runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

build_dir=${VORLYN_BUILD_DIR:-build}
jobs=$(nproc)
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORLYN_SANITIZE=ON
cmake --build "$build_dir" -j "$jobs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Fuzzes the tile frame and session-stream readers for fixed times; skipped, with the reason, where no clang
# here links libFuzzer.
if ! ./scripts/fuzz.sh; then
  echo "test.sh: FAILED: fuzzing (see the fuzz: lines above)"
  exit 1
fi

ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 600
