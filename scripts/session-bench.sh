#!/usr/bin/env bash
# Runs the session benchmark: this product's host and viewer beside TigerVNC's on the same test bed and
# workloads, and prints one table (the README's "Session benchmark").
#   sudo scripts/session-bench.sh [--seconds N] [--only product|tigervnc]
# Builds an optimized configuration (Release, without the sanitizers) in a folder of its own, build-session-bench/
# (override with VORLYN_SESSION_BENCH_BUILD_DIR), and builds only what the benchmark runs. Needs root (network
# namespaces), Xvfb and TigerVNC's X0tigervnc and xtigervncviewer (scripts/install-deps.sh --bench); without
# one of them it says so and exits 0 without measuring. Takes a few minutes; progress goes to standard error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

skip() {
  echo "session-bench: SKIPPED: $1" >&2
  exit 0
}

[ "$(id -u)" -eq 0 ] || skip "needs root for its network namespaces (run it with sudo)"
command -v Xvfb >/dev/null || skip "Xvfb is not installed (scripts/install-deps.sh installs it)"
for tool in X0tigervnc xtigervncviewer; do
  [ -x "/usr/bin/$tool" ] || skip "TigerVNC's $tool is not installed (scripts/install-deps.sh --bench installs it)"
done

build=${VORLYN_SESSION_BENCH_BUILD_DIR:-$root/build-session-bench}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLYN_SANITIZE=OFF -DVORLYN_BUILD_TESTS=ON \
    -DVORLYN_BUILD_BENCH=ON >&2
fi
cmake --build "$build" --target vorlyn-session-bench >&2
exec "$build/bench/session/vorlyn-session-bench" "$@"
