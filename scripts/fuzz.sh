#!/usr/bin/env bash
# Builds the tile frame reader's libFuzzer target with clang, writes a seed corpus of real frames into a temporary
# folder and fuzzes for a fixed time. Exits non-zero when the fuzzer finds a crash (the input lands in
# <build>/artifacts) or the build fails; exits 0, saying why, when clang or libFuzzer is missing.
#   VORLYN_FUZZ_SECONDS    fuzzing time in seconds (default 60)
#   VORLYN_FUZZ_BUILD_DIR  build folder (default build-fuzz-clang)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${VORLYN_FUZZ_SECONDS:-60}
if ! [[ "$seconds" =~ ^[1-9][0-9]{0,5}$ ]]; then
  echo "fuzz: VORLYN_FUZZ_SECONDS must be a whole number of seconds from 1 to 999999, not '$seconds'" >&2
  exit 2
fi
build_dir=${VORLYN_FUZZ_BUILD_DIR:-build-fuzz-clang}

skip() {
  echo "fuzz: SKIPPED: $1"
  exit 0
}

clangxx=$(command -v clang++ || command -v clang++-14 || true)
[ -n "$clangxx" ] || skip "clang++ not found (scripts/install-deps.sh installs clang)"

# clang without its runtime package cannot link -fsanitize=fuzzer; find that out before a full build.
probe_dir=$(mktemp -d)
corpus_dir=""
trap 'rm -rf "$probe_dir" ${corpus_dir:+"$corpus_dir"}' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe_dir/probe.cpp"
if ! "$clangxx" -fsanitize=fuzzer,address,undefined "$probe_dir/probe.cpp" -o "$probe_dir/probe" \
  2>"$probe_dir/err"; then
  skip "$clangxx cannot link libFuzzer (is libclang-rt-14-dev installed?): $(head -n 1 "$probe_dir/err")"
fi

CXX="$clangxx" cmake -S fuzz -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build_dir" -j "$(nproc)"

corpus_dir=$(mktemp -d)
"$build_dir/make_tile_frame_seeds" "$corpus_dir"

artifacts="$build_dir/artifacts"
mkdir -p "$artifacts"
log="$build_dir/fuzz.log"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

echo "fuzz: tile frame reader for ${seconds}s (log: $log)"
status=0
"$build_dir/tile_frame_reader_fuzz" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$corpus_dir" >"$log" 2>&1 || status=$?

if [ "$status" -ne 0 ]; then
  tail -n 80 "$log"
  echo "fuzz: FAILED: the tile frame reader fuzzer exited with $status; the input is in $artifacts/" \
    "(replay: $build_dir/tile_frame_reader_fuzz <input>)"
  exit 1
fi
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
echo "fuzz: PASSED: ${runs:-?} inputs in ${seconds}s, no crash"
