#!/usr/bin/env bash
# Installs what the build needs, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, fuzzes every reader of peer bytes (scripts/fuzz.sh),
# runs the whole test suite, then builds the concurrent tests (ctest label
# "concurrent") with ThreadSanitizer and runs them.
# VORLYN_BUILD_TYPE=RelWithDebInfo (or Release) instead builds the suite optimized and without sanitizers in
# build-opt/ and runs it, no more: timing faults that the slow sanitized build hides show there.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

build_type=${VORLYN_BUILD_TYPE:-Debug}
case $build_type in
  Debug) sanitize=ON; default_dir=build ;;
  RelWithDebInfo | Release) sanitize=OFF; default_dir=build-opt ;;
  *) echo "test.sh: VORLYN_BUILD_TYPE must be Debug, RelWithDebInfo or Release, not '$build_type'"; exit 2 ;;
esac
build_dir=${VORLYN_BUILD_DIR:-$default_dir}
jobs=$(nproc)
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" -DVORLYN_SANITIZE=$sanitize
cmake --build "$build_dir" -j "$jobs"

if [[ $sanitize == OFF ]]; then
  exec ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 600
fi

# strndup is not intercepted: libxkbcommon-x11, beneath Qt's X11 platform, hands it atom names without a final
# NUL, which strict string checks report although strndup stops at its bound. This code calls no strndup.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:intercept_strndup=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Fuzzes every reader of peer bytes, each for its share of the fuzzing time; skipped, with the reason, where
# no clang here links libFuzzer.
if ! ./scripts/fuzz.sh; then
  echo "test.sh: FAILED: fuzzing (see the fuzz: lines above)"
  exit 1
fi

ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 600

# The ThreadSanitizer leg: only the test executables labelled "concurrent" (threads, queues, capture,
# channel, sessions), in a build folder of their own. Suppressions, each with its reason, are in
# scripts/tsan.supp. Its own test checks that a deliberate race is reported.
tsan_dir=${VORLYN_TSAN_BUILD_DIR:-build-tsan}
cmake -S . -B "$tsan_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORLYN_TSAN=ON -DVORLYN_BUILD_BENCH=OFF
cmake --build "$tsan_dir" -j "$jobs" --target concurrent_tests
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp}
# Kernels with more address-space randomisation than this ThreadSanitizer knows of break its memory
# layout; without randomisation it always starts.
no_aslr=()
if setarch "$(uname -m)" -R true 2>/dev/null; then no_aslr=(setarch "$(uname -m)" -R); fi
"${no_aslr[@]}" ctest --test-dir "$tsan_dir" -L concurrent --output-on-failure -j "$jobs" --timeout 600
