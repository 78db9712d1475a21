#!/bin/sh
# Runs the layering checker on a copy of the fixture tree, changed as CASE says, and checks its verdict:
# the exit status, one line it must print and, when it fails, that it reports exactly one problem.
#   check_fixture.sh CHECKER FIXTURE CASE
set -eu
checker=$1 fixture=$2 case_name=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -R "$fixture/." "$work"

upward='#include "top/window.h"'
drop_upward_include() {
  grep -vF "$upward" "$work/mid/queue.cpp" >"$work/queue.cpp" && mv "$work/queue.cpp" "$work/mid/queue.cpp"
}
allow_upward_include() { echo 'allow mid/queue.cpp -> top/window.h' >>"$work/layers.txt"; }

case $case_name in
  rejects_upward_include)
    want_status=1 want='mid/queue.cpp:3: error: includes "top/window.h" of top, which mid may not include' ;;
  passes_without_upward_include)
    drop_upward_include
    want_status=0 want='layering: ok' ;;
  rejects_unlisted_folder)
    drop_upward_include
    mkdir "$work/extra" && echo '#pragma once' >"$work/extra/tool.h"
    want_status=1 want='extra/tool.h: error: folder extra has no row' ;;
  honours_allow_entry)
    allow_upward_include
    want_status=0 want='layering: ok' ;;
  rejects_stale_allow_entry)
    drop_upward_include && allow_upward_include
    want_status=1 want='error: allow entry matches no include: mid/queue.cpp -> top/window.h' ;;
  *)
    echo "check_fixture.sh: unknown case $case_name" >&2
    exit 2 ;;
esac

status=0
output=$(sh "$checker" "$work" "$work/layers.txt") || status=$?
printf '%s\n' "$output"
if [ "$status" -ne "$want_status" ]; then
  echo "FAILED: the checker exited $status, expected $want_status"
  exit 1
fi
case $output in
  *"$want"*) ;;
  *) echo "FAILED: the checker did not print: $want"; exit 1 ;;
esac
if [ "$want_status" -ne 0 ] && [ "$(printf '%s\n' "$output" | grep -c ': error: ')" -ne 1 ]; then
  echo "FAILED: expected exactly one problem"
  exit 1
fi
