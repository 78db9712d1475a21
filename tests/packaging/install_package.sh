#!/bin/sh
# Builds the package from a build folder's binaries and installs it into a fresh root with dpkg --root, as
# systemd would see it running: Depends names the packages of the libraries the executables link directly and
# each at a version this machine has, the installed service runs, the installed files, owners and modes, the
# desktop entry and the polkit policy are checked, the maintainer scripts must not call systemctl for that
# root, and removal and purge take everything away (the machine record only on purge).
#   install_package.sh SOURCE_DIR BUILD_DIR PROJECT_VERSION BUILD_TYPE
set -eu
. "$(dirname "$0")/common.sh"
[ $# -eq 4 ] || fail "usage: install_package.sh SOURCE_DIR BUILD_DIR PROJECT_VERSION BUILD_TYPE"
for tool in dpkg-deb dpkg dpkg-query dpkg-shlibdeps readelf; do
  command -v "$tool" >/dev/null || skip "$tool is missing (Debian: dpkg, dpkg-dev, binutils)"
done
enter_private_namespace "$@"
source_dir=$1
build_dir=$2
version=$3
build_type=$4

work=$(mktemp -d "${TMPDIR:-/tmp}/vorlyn-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
calls=$work/systemctl.log
install_recording_systemctl "$work/bin" "$calls"
mkdir -p /run/systemd/system
package=$work/vorlyn-remote.deb
log=$work/dpkg.log
run() {
  "$@" >"$log" 2>&1 || fail "$* failed: $(tail -n 40 "$log")"
}

# An uncompressed package: the sanitized binaries are large, and xz would only cost time here.
DPKG_DEB_COMPRESSOR_TYPE=none run "$source_dir/scripts/build-deb.sh" --build-dir "$build_dir" --output "$package"

field() { dpkg-deb --field "$package" "$1"; }
expect_equal Package "$(field Package)" vorlyn-remote
expect_equal Version "$(field Version)" "$version"
expect_equal Architecture "$(field Architecture)" "$(dpkg --print-architecture)"
expect_equal Maintainer "$(field Maintainer)" "VorlYn-Remote developers"
depends_field=$(field Depends)
depends=", $depends_field,"
case $depends in *", ,"*) fail "Depends is malformed: $depends" ;; esac
# One "package (op version)" a line, alternatives split apart.
echo "$depends_field" | sed 's/ *[,|] */\n/g' >"$work/depends"
names=$(sed 's/ *(.*//' "$work/depends" | sort -u)
# A name with an architecture ("libc6:amd64") or anything but a package name's characters.
! echo "$names" | grep -qv '^[a-z0-9][a-z0-9.+-]*$' || fail "Depends is malformed: $depends_field"
for needed in libc6 libstdc++6 libsystemd0 libqt6widgets6 qt6-qpa-plugins fonts-dejavu-core; do
  echo "$names" | grep -qx "$needed" || fail "Depends lacks $needed: $depends_field"
done

# Every package in Depends ships a library that one of the two executables names as NEEDED, and every such
# library comes from a package in Depends; only what the application loads at run time without linking it
# needs no NEEDED entry. What those libraries need in turn is their own packages' business.
runtime="qt6-qpa-plugins fonts-dejavu-core"
# The installed package of that name, or the one that provides it ("libspdlog1.10-fmt9" is a name that
# libspdlog1.10 provides), as "package version".
installed_as() {
  if version=$(dpkg-query -W -f='${Version}' "$1" 2>/dev/null) && [ -n "$version" ]; then
    echo "$1 $version"
    return
  fi
  dpkg-query -W -f='${Package}|${Provides}\n' | awk -F'|' -v name="$1" '
    { n = split($2, provided, / *, */)
      for (i = 1; i <= n; i++) {
        split(provided[i], part, / *\(= */)
        if (part[1] == name) {
          version = part[2]; sub(/\)$/, "", version)
          print $1, version; exit
        }
      } }'
}
needed=$(for binary in app/Vorlyn-Remote service/VorlYnRemoteService; do
  readelf -d "$build_dir/$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'
done | sort -u)
[ -n "$needed" ] || fail "readelf found no NEEDED library in the two executables"
: >"$work/shipped"
for dependency in $names; do
  case " $runtime " in *" $dependency "*) continue ;; esac
  real=$(installed_as "$dependency")
  [ -n "$real" ] || fail "Depends names $dependency, which is not installed here"
  shipped=$(dpkg-query -L "${real%% *}" | sed 's|.*/||' | sort -u | grep -Fx "$needed" || true)
  [ -n "$shipped" ] || fail "Depends names $dependency, which ships no library the executables link directly"
  echo "$shipped" >>"$work/shipped"
done
for library in $needed; do
  grep -qFx "$library" "$work/shipped" || fail "no package in Depends ships $library: $depends_field"
done
# Each package at least as new as Depends asks is what this machine has: the package installs here.
while read -r dependency relation version; do
  [ -n "$relation" ] || continue
  relation=${relation#(}
  version=${version%)}
  have=$(installed_as "$dependency")
  have=${have#* }
  [ -n "$have" ] || fail "Depends asks $dependency $relation $version; this machine has no version of it"
  case $relation in
    '>=') op=ge ;; '>>') op=gt ;; '=') op=eq ;; '<=') op=le ;; '<<') op=lt ;;
    *) fail "Depends: $dependency has the relation $relation" ;;
  esac
  dpkg --compare-versions "$have" "$op" "$version" ||
    fail "Depends asks $dependency $relation $version; this machine has $have"
done <"$work/depends"
count=$(echo "$names" | wc -l)
echo "Depends names $count packages for $(echo "$needed" | wc -l) linked libraries: $depends_field"

root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
: >"$root/var/lib/dpkg/status"
install() {
  run dpkg --root="$root" --force-script-chrootless --force-depends -i "$package"
  expect_equal "status after install" "$(dpkg-query --root="$root" -W -f='${Status}' vorlyn-remote)" \
    "install ok installed"
}
install

# path | type | mode (every entry root:root; no folder on the way writable by group or others)
entries="
opt/Vorlyn-Remote|directory|755
opt/Vorlyn-Remote/Vorlyn-Remote|regular file|755
opt/Vorlyn-Remote/VorlYnRemoteService|regular file|755
opt/Vorlyn-Remote/build-number|regular file|644
opt/Vorlyn-Remote/resources|directory|755
opt/Vorlyn-Remote/resources/brand_logo.png|regular file|644
opt/Vorlyn-Remote/resources/incoming_call_moo.wav|regular file|644
lib/systemd/system/com.vorlyn.remote.service.service|regular file|644
usr/lib/systemd/user/com.vorlyn.remote.host.service|regular file|644
usr/share/polkit-1/actions/com.vorlyn.remote.policy|regular file|644
usr/share/applications/vorlyn-remote.desktop|regular file|644
usr/share/icons/hicolor/512x512/apps/vorlyn-remote.png|regular file|644
"
echo "$entries" | while IFS='|' read -r path type mode; do
  [ -n "$path" ] || continue
  [ -e "$root/$path" ] || fail "$path is not installed"
  expect_equal "$path" "$(stat -c '%F %a %u:%g' "$root/$path")" "$type $mode 0:0"
  folder=$(dirname "$path")
  while [ "$folder" != . ]; do
    expect_equal "$folder" "$(stat -c '%F %u' "$root/$folder")" "directory 0"
    [ $(( 0$(stat -c '%a' "$root/$folder") & 022 )) -eq 0 ] || fail "$folder is writable by group or others"
    folder=$(dirname "$folder")
  done
done

# The installed service starts with what this machine has installed.
"$root/opt/Vorlyn-Remote/VorlYnRemoteService" --help >"$work/help" 2>&1 ||
  fail "the installed service does not run: $(cat "$work/help")"
grep -q -- '--serve' "$work/help" || fail "the installed service printed no usage: $(cat "$work/help")"

# The build's own binaries, unless a Release build stripped them.
if [ "$build_type" != Release ]; then
  cmp -s "$build_dir/app/Vorlyn-Remote" "$root/opt/Vorlyn-Remote/Vorlyn-Remote" ||
    fail "the installed application is not the build's"
  cmp -s "$build_dir/service/VorlYnRemoteService" "$root/opt/Vorlyn-Remote/VorlYnRemoteService" ||
    fail "the installed service is not the build's"
fi

entry=$root/usr/share/applications/vorlyn-remote.desktop
expect_equal "desktop entry's Exec" "$(grep '^Exec=' "$entry")" "Exec=/opt/Vorlyn-Remote/Vorlyn-Remote %u"
expect_equal "desktop entry's MimeType" "$(grep '^MimeType=' "$entry")" "MimeType=x-scheme-handler/vorlyn-remote-app;"
expect_equal "build number" "$(cat "$root/opt/Vorlyn-Remote/build-number")" "$(sed -n 's/.*kBuildNumber = \([0-9]*\);.*/\1/p' "$source_dir/foundation/build_info.h")"
expect_equal "desktop entry's Icon" "$(grep '^Icon=' "$entry")" "Icon=vorlyn-remote"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$entry" || fail "the installed desktop entry does not validate"
else
  echo "desktop-file-validate is missing (Debian: desktop-file-utils); the entry's lines alone were checked"
fi

# The policy defines the action the service asks polkit about, approved for administrators only.
action=$(sed -n 's/.*kAdministerAction = "\([^"]*\)".*/\1/p' "$source_dir/platform/systemd/polkit.h")
[ -n "$action" ] || fail "no kAdministerAction in platform/systemd/polkit.h"
policy=$root/usr/share/polkit-1/actions/com.vorlyn.remote.policy
if command -v xmllint >/dev/null; then
  for default in allow_any allow_inactive allow_active; do
    value=$(xmllint --xpath "string(/policyconfig/action[@id='$action']/defaults/$default)" "$policy") ||
      fail "the policy is not well-formed XML"
    expect_equal "policy's $default" "$value" auth_admin_keep
  done
else
  grep -q "<action id=\"$action\">" "$policy" || fail "the policy does not define $action"
  echo "xmllint is missing (Debian: libxml2-utils); the policy's defaults were not checked"
fi

[ ! -s "$calls" ] || fail "installing into another root called systemctl: $(cat "$calls")"

# Removal takes the files and keeps the machine record the service made; purge takes the record too.
mkdir -p "$root/var/lib/VorlYn-Remote/Managed"
echo record >"$root/var/lib/VorlYn-Remote/Managed/machine"
run dpkg --root="$root" --force-script-chrootless -r vorlyn-remote
echo "$entries" | while IFS='|' read -r path type mode; do
  [ -n "$path" ] || continue
  if [ -e "$root/$path" ]; then fail "$path is still there after removal"; fi
done
[ -f "$root/var/lib/VorlYn-Remote/Managed/machine" ] || fail "removal took the machine record"
run dpkg --root="$root" --force-script-chrootless -P vorlyn-remote
[ ! -e "$root/var/lib/VorlYn-Remote" ] || fail "purge left var/lib/VorlYn-Remote"
expect_equal "status after purge" "$(dpkg-query --root="$root" -W -f='${Status}' vorlyn-remote 2>/dev/null || true)" ""
[ ! -s "$calls" ] || fail "removing from another root called systemctl: $(cat "$calls")"
echo "the package installs, removes and purges in $root"
