#!/bin/sh
# Runs Vorlyn-Remote, building it first when it is missing or out of date.
#   scripts/run.sh [ARGUMENTS...]
# The build is optimized (Release, without the sanitizers, tests and benchmarks) and lands in a folder of
# its own, build-run/ (override with VORLYN_RUN_BUILD_DIR), apart from the test command's sanitized build/.
# When build-run/ cannot be written by this user (a build made as root), the build goes to
# ${XDG_CACHE_HOME:-~/.cache}/vorlyn-remote/build instead.
# The first run installs the build's packages (scripts/install-deps.sh, with sudo when not root) and builds
# for a while; VORLYN_JOBS limits the build's parallel jobs (default: ninja's choice, about one per core).
# Build messages go to standard error, so the product's own output (the command lines print JSON) stays
# apart. Run it as an ordinary user on a desktop, or under Xvfb (see the README); as root the application
# refuses to start (exit 77).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)

jobs=${VORLYN_JOBS:-}
case $jobs in
  '') ;;
  *[!0-9]* | 0*) echo "run.sh: VORLYN_JOBS must be a positive whole number, not '$jobs'" >&2; exit 64 ;;
esac

"$root/scripts/install-deps.sh" >&2

# True when this user can build in the folder: it can be made, or it and the files a build rewrites are
# writable.
buildable() {
  if [ ! -e "$1" ]; then
    [ -w "$(dirname "$1")" ]
    return
  fi
  [ -d "$1" ] && [ -w "$1" ] || return 1
  for file in CMakeCache.txt build.ninja .ninja_log .ninja_deps; do
    if [ -e "$1/$file" ] && [ ! -w "$1/$file" ]; then return 1; fi
  done
}

if [ -n "${VORLYN_RUN_BUILD_DIR:-}" ]; then
  build=$VORLYN_RUN_BUILD_DIR
else
  build=$root/build-run
  if ! buildable "$build"; then
    fallback=${XDG_CACHE_HOME:-$HOME/.cache}/vorlyn-remote/build
    echo "run.sh: $build is not writable by $(id -un); building in $fallback" >&2
    build=$fallback
    mkdir -p "$build"
  fi
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLYN_BUILD_TESTS=OFF \
    -DVORLYN_BUILD_BENCH=OFF >&2
fi
cmake --build "$build" --target Vorlyn-Remote ${jobs:+-j "$jobs"} >&2
# For a sanitized build chosen with VORLYN_RUN_BUILD_DIR: strndup is not intercepted, as libxkbcommon-x11,
# beneath Qt's X11 platform, hands it names without a final NUL.
ASAN_OPTIONS=${ASAN_OPTIONS:-intercept_strndup=0}
export ASAN_OPTIONS
exec "$build/app/Vorlyn-Remote" "$@"
