#!/bin/sh
# Checks that every folder includes only headers of the folders its row in the layer table allows.
#   scripts/check_layering.sh [ROOT [TABLE]]      (defaults: the repository, ROOT/cmake/layers.txt)
# Scans the .h and .cpp files under ROOT (skipping hidden folders and build trees), reads their
# `#include "a/b/c.h"` lines and prints every include the table does not allow, as file:line.
# It also reports source folders without a row, rows naming unknown folders, dependency circles
# and allow-list entries that no longer match an include. Exits 1 on any finding, 2 on bad usage.
# POSIX sh and awk only, so that it runs wherever the build does.
set -eu

root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
table=${2:-$root/cmake/layers.txt}
case $table in /*) ;; *) table=$PWD/$table ;; esac
if [ ! -d "$root" ] || [ ! -f "$table" ]; then
  echo "usage: check_layering.sh [ROOT [TABLE]]" >&2
  exit 2
fi

sources=$(mktemp)
trap 'rm -f "$sources"' EXIT

# Top-level folders that hold source: not hidden, not a build tree.
cd "$root"
for dir in *; do
  [ -d "$dir" ] || continue
  case $dir in build*) continue ;; esac
  [ -f "$dir/CMakeCache.txt" ] && continue
  find "$dir" -type f \( -name '*.h' -o -name '*.cpp' \) -print
done | LC_ALL=C sort >"$sources"

status=0
awk -v table="$table" -v sources="$sources" '
function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t]+$/, "", s); return s }
function dir_of(path) { if (path !~ /\//) return ""; sub(/\/[^\/]*$/, "", path); return path }
function fail(msg) { print msg; ++failures }

# The row that governs files directly in dir: its own row, else the nearest "/**" row above it.
function row_of(dir,    d) {
  if (dir in deps) return dir
  for (d = dir_of(dir); d != ""; d = dir_of(d))
    if (d in subtree) return d
  return ""
}

# The folder that owns a header: the longest row folder that is a prefix of the header path.
function owner_of(header,    d) {
  for (d = dir_of(header); d != ""; d = dir_of(d))
    if (d in deps) return d
  return ""
}

# Marks everything folder may include, following rows downwards; reports circles.
function close_over(folder, from,    n, i, list) {
  n = split(deps[folder], list, " ")
  for (i = 1; i <= n; ++i) {
    if (list[i] == "*") continue
    if (list[i] == from) { fail(rowAt[from] ": error: " from " depends on itself through " folder); continue }
    if ((from SUBSEP list[i]) in reach) continue
    reach[from, list[i]] = 1
    close_over(list[i], from)
  }
}

BEGIN {
  # The table: "folder: dep dep ..." rows and "allow file -> header" entries; "#" starts a comment.
  while ((getline line < table) > 0) {
    ++lineno
    sub(/#.*/, "", line)
    line = trim(line)
    if (line == "") continue
    if (line ~ /^allow[ \t]/) {
      split(substr(line, 7), pair, "->")
      key = trim(pair[1]) " -> " trim(pair[2])
      allowed[key] = 0
      allowedAt[key] = table ":" lineno
      continue
    }
    colon = index(line, ":")
    if (colon == 0) { fail(table ":" lineno ": error: expected \"folder: deps\" or \"allow file -> header\""); continue }
    folder = trim(substr(line, 1, colon - 1))
    named = trim(substr(line, colon + 1))
    gsub(/[ \t]+/, " ", named)
    if (folder ~ /\/\*\*$/) { sub(/\/\*\*$/, "", folder); subtree[folder] = 1 }
    if (folder in deps) fail(table ":" lineno ": error: second row for " folder)
    deps[folder] = named
    rowAt[folder] = table ":" lineno
  }
  close(table)

  for (folder in deps) {
    n = split(deps[folder], names, " ")
    for (i = 1; i <= n; ++i)
      if (names[i] != "*" && !(names[i] in deps))
        fail(rowAt[folder] ": error: " folder " names " names[i] ", which has no row")
  }
  for (folder in deps) close_over(folder, folder)

  while ((getline file < sources) > 0) {
    dir = dir_of(file)
    row = row_of(dir)
    if (row == "") {
      if (!(dir in unlisted)) fail(file ": error: folder " dir " has no row in " table)
      unlisted[dir] = 1
      continue
    }
    open = deps[row] == "*"
    n = 0
    while ((getline text < file) > 0) {
      ++n
      if (text !~ /^[ \t]*#[ \t]*include[ \t]*"/) continue
      header = text
      sub(/^[^"]*"/, "", header)
      sub(/".*$/, "", header)
      owner = owner_of(header)
      if (owner == "" || owner == row || open || ((row SUBSEP owner) in reach)) continue
      key = file " -> " header
      if (key in allowed) { allowed[key] = 1; continue }
      fail(file ":" n ": error: includes \"" header "\" of " owner ", which " row " may not include")
    }
    close(file)
  }
  close(sources)

  for (key in allowed)
    if (!allowed[key]) fail(allowedAt[key] ": error: allow entry matches no include: " key)

  if (failures) { print "layering: " failures " problem(s); see " table; exit 1 }
  print "layering: ok"
}' || status=$?
exit $status
