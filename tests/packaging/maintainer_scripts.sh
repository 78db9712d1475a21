#!/bin/sh
# The maintainer scripts call systemctl only on a running systemd (/run/systemd/system) and never for another
# root ($DPKG_ROOT), and a purge removes the machine record only below $DPKG_ROOT. They run in a private
# mount namespace whose /run is empty, with a systemctl that only records its calls.
#   maintainer_scripts.sh PACKAGING_DIR
set -eu
. "$(dirname "$0")/common.sh"
[ $# -eq 1 ] || fail "usage: maintainer_scripts.sh PACKAGING_DIR"
enter_private_namespace "$@"
scripts=$1/debian

work=$(mktemp -d "${TMPDIR:-/tmp}/vorlyn-scripts.XXXXXX")
trap 'rm -rf "$work"' EXIT
calls=$work/systemctl.log
install_recording_systemctl "$work/bin" "$calls"
other_root=$work/root
unit=com.vorlyn.remote.service.service

# name | script and arguments | DPKG_ROOT (- for unset) | systemd runs | systemctl verbs that fail | calls
cases="
configure_enables_and_starts|postinst configure|-|yes||daemon-reload;enable $unit;restart $unit
configure_with_empty_root_is_this_machine|postinst configure||yes||daemon-reload;enable $unit;restart $unit
configure_keeps_the_package_when_start_fails|postinst configure|-|yes|restart|daemon-reload;enable $unit;restart $unit
configure_for_another_root|postinst configure|$other_root|yes||
configure_without_systemd|postinst configure|-|no||
abort_upgrade_touches_nothing|postinst abort-upgrade|-|yes||
remove_stops_and_disables|prerm remove|-|yes||stop $unit;disable $unit
remove_goes_on_when_stop_fails|prerm remove|-|yes|stop|stop $unit;disable $unit
upgrade_leaves_the_service_running|prerm upgrade|-|yes||
remove_for_another_root|prerm remove|$other_root|yes||
remove_without_systemd|prerm remove|-|no||
"

failures=0
IFS_SAVED=$IFS
while IFS='|' read -r name command root systemd fails expected; do
  [ -n "$name" ] || continue
  IFS=$IFS_SAVED
  rm -rf /run/systemd
  if [ "$systemd" = yes ]; then mkdir -p /run/systemd/system; fi
  : >"$calls"
  # shellcheck disable=SC2086
  if [ "$root" = - ]; then
    (unset DPKG_ROOT; VORLYN_SYSTEMCTL_FAILS=$fails sh "$scripts/"$command) >"$work/out" 2>&1 || status=$?
  else
    (DPKG_ROOT=$root VORLYN_SYSTEMCTL_FAILS=$fails sh "$scripts/"$command) >"$work/out" 2>&1 || status=$?
  fi
  got=$(paste -sd';' "$calls")
  if [ "${status:-0}" -ne 0 ]; then
    echo "FAIL $name: exit ${status}: $(cat "$work/out")" >&2
    failures=$((failures + 1))
  elif [ "$got" != "$expected" ]; then
    echo "FAIL $name: systemctl calls '$got', expected '$expected'" >&2
    failures=$((failures + 1))
  else
    echo "ok $name"
  fi
  unset status
  IFS='|'
done <<CASES
$cases
CASES
IFS=$IFS_SAVED

# A purge for another root removes that root's machine record; a plain removal keeps it.
rm -rf /run/systemd
mkdir -p "$other_root/var/lib/VorlYn-Remote/Managed"
: >"$calls"
DPKG_ROOT=$other_root sh "$scripts/postrm" remove || fail "postrm remove failed"
[ -d "$other_root/var/lib/VorlYn-Remote/Managed" ] || fail "postrm remove removed the machine record"
DPKG_ROOT=$other_root sh "$scripts/postrm" purge || fail "postrm purge failed"
[ ! -e "$other_root/var/lib/VorlYn-Remote" ] || fail "postrm purge left $other_root/var/lib/VorlYn-Remote"
[ -d "$other_root/var/lib" ] || fail "postrm purge removed more than the machine record"
[ ! -s "$calls" ] || fail "postrm called systemctl: $(cat "$calls")"
echo "ok purge_removes_the_record_of_its_root_only"

[ "$failures" -eq 0 ] || fail "$failures case(s) failed"
