#!/bin/sh
# systemd-analyze verify of the service's system unit and the host's user unit. verify checks that ExecStart's
# executable exists, so a private mount namespace shows the built binaries at /opt/Vorlyn-Remote. Any message
# from verify fails the test, warnings included; where systemd-analyze cannot verify even a plain unit, it skips.
#   verify_units.sh PACKAGING_DIR APPLICATION SERVICE
set -eu
. "$(dirname "$0")/common.sh"
[ $# -eq 3 ] || fail "usage: verify_units.sh PACKAGING_DIR APPLICATION SERVICE"
command -v systemd-analyze >/dev/null || skip "systemd-analyze is missing (Debian: systemd)"
[ -d /opt ] || skip "/opt is missing, so the binaries cannot be shown there"
enter_private_namespace "$@"
packaging=$1

work=$(mktemp -d "${TMPDIR:-/tmp}/vorlyn-units.XXXXXX")
trap 'umount /opt 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/opt/Vorlyn-Remote" "$work/runtime"
chmod 0700 "$work/runtime"
ln -s "$2" "$work/opt/Vorlyn-Remote/Vorlyn-Remote"
ln -s "$3" "$work/opt/Vorlyn-Remote/VorlYnRemoteService"
mount --bind "$work/opt" /opt

# A unit with nothing to find fault with: when even that does not verify, systemd-analyze cannot work here.
probe=$work/vorlyn-probe.service
printf '[Unit]\nDescription=probe\n\n[Service]\nType=oneshot\nExecStart=/bin/true\n' >"$probe"
if ! output=$(XDG_RUNTIME_DIR=$work/runtime systemd-analyze --system verify "$probe" 2>&1); then
  skip "systemd-analyze cannot verify units here: $output"
fi

check() {
  scope=$1
  unit=$2
  if ! output=$(XDG_RUNTIME_DIR=$work/runtime systemd-analyze "$scope" verify "$unit" 2>&1); then
    fail "systemd-analyze $scope verify $unit failed: $output"
  fi
  [ -z "$output" ] || fail "systemd-analyze $scope verify $unit warned: $output"
}
check --system "$packaging/com.vorlyn.remote.service.service"
check --user "$packaging/com.vorlyn.remote.host.service"
echo "both units verify"
