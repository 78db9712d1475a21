#!/bin/sh
# Runs Vorlyn-Remote, building it first when it is missing or out of date.
#   scripts/run.sh [ARGUMENTS...]
# The build lands in build/ (override with VORLYN_BUILD_DIR), configured as scripts/test.sh configures it.
# Build messages go to standard error, so the product's own output (the command lines print JSON) stays
# apart. Run it as an ordinary user on a desktop, or under Xvfb (see the README); as root the application
# refuses to start (exit 77).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VORLYN_BUILD_DIR:-$root/build}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORLYN_SANITIZE=ON >&2
fi
cmake --build "$build" --target Vorlyn-Remote >&2
# strndup is not intercepted: libxkbcommon-x11, beneath Qt's X11 platform, hands it names without a final NUL.
ASAN_OPTIONS=${ASAN_OPTIONS:-intercept_strndup=0}
export ASAN_OPTIONS
exec "$build/app/Vorlyn-Remote" "$@"
