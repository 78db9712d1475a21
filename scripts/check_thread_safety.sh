#!/bin/sh
# Runs clang's thread-safety analysis, warnings as errors, over the product's annotated sources: every
# .cpp that uses the annotated mutex (platform/mutex.h) or the VORLYN_ annotations, itself or in its
# own header. A member marked VORLYN_GUARDED_BY touched without its lock, or a VORLYN_REQUIRES
# function called without it, fails the check. Tests are left out: they lock with std::lock_guard.
#   scripts/check_thread_safety.sh [ROOT]
# Exits 77 (skipped) when no clang++ here can parse libstdc++'s <expected> (clang 16 or newer does);
# set CLANGXX to choose the compiler.
set -eu

root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"
marks='VORLYN_\|vorlyn::Mutex'

probe=$(mktemp)
trap 'rm -f "$probe"' EXIT
printf '#include <expected>\n#include <string>\nstd::expected<std::string, int> probe;\n' >"$probe"

# The first compiler that parses <expected>, as it is or with the concepts level libstdc++ 12 asks for
# (clang 16-18 implement it but still announce the older level).
compiler='' flags=''
for candidate in ${CLANGXX:-} clang++ clang++-20 clang++-19 clang++-18 clang++-17 clang++-16; do
  command -v "$candidate" >/dev/null 2>&1 || continue
  for extra in '' '-D__cpp_concepts=202002L -Wno-macro-redefined'; do
    # shellcheck disable=SC2086 # extra holds separate flags
    if "$candidate" -std=c++2b $extra -fsyntax-only -x c++ "$probe" >/dev/null 2>&1; then
      compiler=$candidate flags=$extra
      break 2
    fi
  done
done
if [ -z "$compiler" ]; then
  echo "thread-safety: SKIPPED: no clang++ that parses <expected> (clang 16 or newer; scripts/install-deps.sh installs one)"
  exit 77
fi

files=$(
  for dir in *; do
    [ -d "$dir" ] || continue
    case $dir in build* | tests | bench | fuzz) continue ;; esac
    [ -f "$dir/CMakeCache.txt" ] && continue
    find "$dir" -type f -name '*.cpp' -print
  done | LC_ALL=C sort | while read -r source; do
    header=${source%.cpp}.h
    if grep -q "$marks" "$source" || { [ -f "$header" ] && grep -q "$marks" "$header"; }; then
      echo "$source"
    fi
  done
)

echo "thread-safety: $compiler, $(echo "$files" | wc -l) files"
# The files of a folder are checked together, up to 16 to a unit, as the build compiles them (their headers are
# parsed once per unit); a file that includes X11's headers, whose macros break others' headers, goes alone.
units=$(mktemp -d)
trap 'rm -f "$probe"; rm -rf "$units"' EXIT
unit=0 count=0 folder=''
for source in $files; do
  dir=$(dirname "$source")
  if grep -q '^#include <X11/' "$source"; then
    unit=$((unit + 1))
    printf '#include "%s"\n' "$root/$source" >"$units/$unit.cpp"
    count=16
    continue
  fi
  if [ "$dir" != "$folder" ] || [ "$count" -ge 16 ]; then
    unit=$((unit + 1)) count=0 folder=$dir
  fi
  printf '#include "%s"\n' "$root/$source" >>"$units/$unit.cpp"
  count=$((count + 1))
done

# One compiler per core this process may use; xargs exits non-zero when any of them failed.
jobs=$(nproc 2>/dev/null || echo 2)
# shellcheck disable=SC2086
if ! find "$units" -name '*.cpp' -print |
  xargs -P "$jobs" -n 1 "$compiler" -std=c++2b $flags -fsyntax-only -Wthread-safety -Werror=thread-safety -I "$root"; then
  echo "thread-safety: FAILED (see the errors above)"
  exit 1
fi
echo "thread-safety: ok"
