#!/bin/sh
# The maintainer scripts call systemctl only on a running systemd (/run/systemd/system) and never for another
# root ($DPKG_ROOT); where postinst leaves the service alone it says how to start it, and a purge removes the
# machine record only below $DPKG_ROOT. They run in a private mount namespace whose /run is empty, with a
# systemctl that only records its calls.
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
# What an administrator is told to run where the service was left alone: the unit's own command line.
enable_now="systemctl enable --now $unit"
by_hand=$(sed -n 's/^ExecStart=//p' "$1/$unit")
[ -n "$by_hand" ] || fail "no ExecStart in $1/$unit"

# name | script and arguments | DPKG_ROOT (- for unset) | systemd runs | systemctl verbs that fail | calls |
# tells how to start the service
cases="
configure_enables_and_starts|postinst configure|-|yes||daemon-reload;enable $unit;restart $unit|no
configure_with_empty_root_is_this_machine|postinst configure||yes||daemon-reload;enable $unit;restart $unit|no
configure_keeps_the_package_when_start_fails|postinst configure|-|yes|restart|daemon-reload;enable $unit;restart $unit|no
configure_for_another_root|postinst configure|$other_root|yes|||yes
configure_without_systemd|postinst configure|-|no|||yes
abort_upgrade_touches_nothing|postinst abort-upgrade|-|yes|||no
remove_stops_and_disables|prerm remove|-|yes||stop $unit;disable $unit|no
remove_goes_on_when_stop_fails|prerm remove|-|yes|stop|stop $unit;disable $unit|no
upgrade_leaves_the_service_running|prerm upgrade|-|yes|||no
remove_for_another_root|prerm remove|$other_root|yes|||no
remove_without_systemd|prerm remove|-|no|||no
"

failures=0
IFS_SAVED=$IFS
while IFS='|' read -r name command root systemd fails expected tells; do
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
  elif [ "$tells" = yes ] && ! { grep -qF "$enable_now" "$work/out" && grep -qF "$by_hand" "$work/out"; }; then
    echo "FAIL $name: the output lacks '$enable_now' or '$by_hand': $(cat "$work/out")" >&2
    failures=$((failures + 1))
  elif [ "$tells" = no ] && grep -qF "enable --now" "$work/out"; then
    echo "FAIL $name: told to start a service it handled: $(cat "$work/out")" >&2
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
