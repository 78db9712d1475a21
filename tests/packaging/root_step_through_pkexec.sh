#!/bin/sh
# The guided installer's root step through the system's own pkexec and polkitd, as the installer's window
# starts it: a user whom a polkit rule allows gets it run as root, and a user whom no rule allows gets nothing
# run. Everything lives in a private mount namespace: an empty /run with a system bus and polkitd of its own,
# the two test users in bind-mounted copies of /etc/passwd and /etc/group, the rule in a private
# /etc/polkit-1/rules.d, the package's policy beside the system's actions, and /var/log on a tmpfs, where the
# root step writes its log. Nothing outside the namespace changes.
#   root_step_through_pkexec.sh PACKAGING_DIR GUIDED_INSTALLER
set -eu
. "$(dirname "$0")/common.sh"
[ $# -eq 2 ] || fail "usage: root_step_through_pkexec.sh PACKAGING_DIR GUIDED_INSTALLER"
for tool in /usr/bin/pkexec /usr/lib/polkit-1/polkitd dbus-daemon dbus-send pkaction setpriv; do
  command -v "$tool" >/dev/null || skip "$tool is missing (Debian: pkexec, polkitd, dbus, util-linux)"
done
[ -u /usr/bin/pkexec ] || skip "/usr/bin/pkexec is not setuid root"
getent passwd messagebus >/dev/null || skip "the system bus's user messagebus is missing (Debian: dbus)"
getent passwd polkitd >/dev/null || skip "polkitd's user is missing (Debian: polkitd)"
enter_private_namespace "$@"
packaging=$1
# pkexec names the program to polkit by its absolute path.
installer=$(realpath "$2")
action_file=com.vorlyn.remote.policy
[ -x "$installer" ] || fail "$installer is not an executable"

work=$(mktemp -d "${TMPDIR:-/tmp}/vorlyn-pkexec.XXXXXX")
chmod 0755 "$work"
pids=""
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Two users of their own, on free ids: one the rule allows, one it does not.
free_id() {
  id=$1
  while getent passwd "$id" >/dev/null || getent group "$id" >/dev/null; do id=$((id + 1)); done
  echo "$id"
}
allowed_id=$(free_id 61000)
refused_id=$(free_id $((allowed_id + 1)))
cp /etc/passwd "$work/passwd"
cp /etc/group "$work/group"
echo "vorlyn-pk-allowed:x:$allowed_id:$allowed_id::/nonexistent:/bin/sh" >>"$work/passwd"
echo "vorlyn-pk-refused:x:$refused_id:$refused_id::/nonexistent:/bin/sh" >>"$work/passwd"
echo "vorlyn-pk-allowed:x:$allowed_id:" >>"$work/group"
echo "vorlyn-pk-refused:x:$refused_id:" >>"$work/group"
chmod 0644 "$work/passwd" "$work/group"
mount --bind "$work/passwd" /etc/passwd
mount --bind "$work/group" /etc/group

# The system's actions with the package's policy added, and a rule that lets the first user run the installer
# as root without being asked.
mkdir -p "$work/actions" "$work/rules.d" /etc/polkit-1/rules.d
cp /usr/share/polkit-1/actions/* "$work/actions/"
install -m 0644 "$packaging/$action_file" "$work/actions/"
mount --bind "$work/actions" /usr/share/polkit-1/actions
cat >"$work/rules.d/50-vorlyn-pkexec-test.rules" <<RULE
polkit.addRule(function(action, subject) {
    if (action.id == "org.freedesktop.policykit.exec" && action.lookup("program") == "$installer" &&
        subject.user == "vorlyn-pk-allowed") {
        return polkit.Result.YES;
    }
});
RULE
chmod 0755 "$work/rules.d"
chmod 0644 "$work/rules.d/50-vorlyn-pkexec-test.rules"
mount --bind "$work/rules.d" /etc/polkit-1/rules.d
mount -t tmpfs -o mode=0755 tmpfs /var/log

# Waits up to 30 s for a bus name to have an owner while process $2 runs; skips with $3 as the reason otherwise.
wait_for_name() {
  tries=0
  until dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'; do
    tries=$((tries + 1))
    if [ "$tries" -gt 300 ] || ! kill -0 "$2" 2>/dev/null; then
      skip "$3 did not come up in a private mount namespace here: $(cat "$work/dbus.log" "$work/polkitd.log")"
    fi
    sleep 0.1
  done
}

# The system bus on its usual socket, which pkexec (setuid, so deaf to DBUS_SYSTEM_BUS_ADDRESS) connects to,
# and polkitd on it once the bus answers.
mkdir -p /run/dbus
: >"$work/polkitd.log"
dbus-daemon --system --nofork --nopidfile >"$work/dbus.log" 2>&1 &
bus=$!
pids="$pids $bus"
wait_for_name org.freedesktop.DBus "$bus" "the system bus"
/usr/lib/polkit-1/polkitd --no-debug >"$work/polkitd.log" 2>&1 &
polkitd=$!
pids="$pids $polkitd"
wait_for_name org.freedesktop.PolicyKit1 "$polkitd" polkitd

# polkitd read the package's policy.
pkaction --action-id com.vorlyn.remote.administer >/dev/null 2>&1 ||
  fail "polkitd does not know com.vorlyn.remote.administer from $action_file: $(cat "$work/polkitd.log")"

# The installer's folder: readable by the user, holding no manifest, so the root step stops before installing.
folder=$work/shipped
mkdir -m 0755 "$folder"
log_folder=/var/log/vorlyn-remote

# user | exit the user sees | the root step's log was written by root
cases="
vorlyn-pk-allowed|65|yes
vorlyn-pk-refused|127|no
"
failures=0
IFS_SAVED=$IFS
while IFS='|' read -r user expected logged; do
  [ -n "$user" ] || continue
  IFS=$IFS_SAVED
  rm -rf "$log_folder"
  uid=$(id -u "$user")
  # pkexec's subject is its parent, so the user's own shell starts it, as the installer's process does.
  status=0
  env -i PATH=/usr/bin:/bin SHELL=/bin/sh LC_ALL=C \
    setpriv --reuid="$uid" --regid="$uid" --clear-groups sh -c '/usr/bin/pkexec "$1" --root-step "$2"' sh \
    "$installer" "$folder" >"$work/out" 2>&1 || status=$?
  # The root step's own log lines, in a file root made.
  owner=$(find "$log_folder" -type f -user 0 -exec grep -l '\[INSTALLER\]' {} + 2>/dev/null | head -n 1)
  if [ "$status" -ne "$expected" ]; then
    echo "FAIL $user: exit $status, expected $expected: $(cat "$work/out")" >&2
    failures=$((failures + 1))
  elif [ "$logged" = yes ] && [ -z "$owner" ]; then
    echo "FAIL $user: no log of the root step's made by root in $log_folder: $(cat "$work/out")" >&2
    failures=$((failures + 1))
  elif [ "$logged" = no ] && [ -e "$log_folder" ]; then
    echo "FAIL $user: the root step ran: $(ls -l "$log_folder")" >&2
    failures=$((failures + 1))
  else
    echo "ok $user: exit $status"
  fi
  IFS='|'
done <<CASES
$cases
CASES
IFS=$IFS_SAVED
[ "$failures" -eq 0 ] || fail "$failures case(s) failed; polkitd said: $(cat "$work/polkitd.log")"
