#!/bin/sh
# The machine service loads no user-interface, X11, sound or video library, directly or through another one.
#   check_linkage.sh BINARY
set -eu
. "$(dirname "$0")/common.sh"
[ $# -eq 1 ] || fail "usage: check_linkage.sh BINARY"
command -v ldd >/dev/null || skip "ldd is missing (Debian: libc-bin)"
libraries=$(ldd "$1") || fail "ldd $1 failed: $libraries"
# The list was read at all only when the C library is in it.
echo "$libraries" | grep -q 'libc\.so\.' || fail "no C library in the ldd output of $1: $libraries"
forbidden=$(echo "$libraries" | grep -E '^[[:space:]]*(libQt6|libX11|libxcb|libav|libsw|libpulse|libvpx)' || true)
[ -z "$forbidden" ] || fail "$1 loads $forbidden"
echo "$1 loads:"
echo "$libraries"
