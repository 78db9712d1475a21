#!/bin/sh
# Builds the Debian package vorlyn-remote: the application and the machine service under /opt/Vorlyn-Remote,
# the service's system unit, the per-user host's user unit, the polkit policy, the desktop entry and its icon.
#   scripts/build-deb.sh [--build-dir DIR] [--output FILE]
# --build-dir packs the binaries of an existing build folder as they are (stripped only when it is a Release
# build). Without it, a Release build without sanitizers, tests and benchmarks is configured and built in
# build-package/ and packed. The package lands in FILE, by default ./vorlyn-remote_<version>_<arch>.deb.
# Depends lists the Debian packages of the libraries the two binaries link directly (dpkg-shlibdeps), plus
# what the application loads at run time without linking it.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  echo "usage: build-deb.sh [--build-dir DIR] [--output FILE]" >&2
  exit 2
}
fail() {
  echo "build-deb.sh: $*" >&2
  exit 1
}

build_dir=
output=
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) [ $# -ge 2 ] || usage; build_dir=$2; shift 2 ;;
    --output) [ $# -ge 2 ] || usage; output=$2; shift 2 ;;
    *) usage ;;
  esac
done

for tool in dpkg-deb dpkg dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || fail "$tool is missing (Debian: dpkg, dpkg-dev)"
done

if [ -z "$build_dir" ]; then
  build_dir=$root/build-package
  if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLYN_SANITIZE=OFF \
      -DVORLYN_BUILD_TESTS=OFF -DVORLYN_BUILD_BENCH=OFF >&2
  fi
  cmake --build "$build_dir" --target Vorlyn-Remote VorlYnRemoteService >&2
fi
application=$build_dir/app/Vorlyn-Remote
service=$build_dir/service/VorlYnRemoteService
for binary in "$application" "$service"; do
  if [ ! -f "$binary" ] || [ ! -x "$binary" ]; then fail "$binary is not built"; fi
done

version=$(sed -n 's/^project(VorlynRemote VERSION \([0-9][0-9.]*\)[ )].*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || fail "no project version in $root/CMakeLists.txt"
arch=$(dpkg --print-architecture)
[ -n "$output" ] || output=$PWD/vorlyn-remote_${version}_${arch}.deb
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build_dir/CMakeCache.txt" 2>/dev/null || true)

umask 022
work=$(mktemp -d "${TMPDIR:-/tmp}/vorlyn-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
stage=$work/root
mkdir "$stage"
chmod 0755 "$stage"

# Makes each folder with mode 0755, whatever the umask of whoever runs this.
folders() {
  for folder in "$@"; do
    mkdir -p "$stage/$folder"
    chmod 0755 "$stage/$folder"
  done
}

packaging=$root/packaging
resources=$root/app/resources
install_root=opt/Vorlyn-Remote

folders DEBIAN opt "$install_root" "$install_root/resources" lib lib/systemd lib/systemd/system usr usr/lib \
  usr/lib/systemd usr/lib/systemd/user usr/share usr/share/polkit-1 usr/share/polkit-1/actions \
  usr/share/applications usr/share/icons usr/share/icons/hicolor usr/share/icons/hicolor/512x512 \
  usr/share/icons/hicolor/512x512/apps

install -m 0755 "$application" "$stage/$install_root/Vorlyn-Remote"
install -m 0755 "$service" "$stage/$install_root/VorlYnRemoteService"
# The terms of service the first start shows, found beside the application's executable.
install -m 0644 "$resources/terms_of_service.txt" "$stage/$install_root/terms_of_service.txt"
# The build number beside the executable, read by newer and older copies to decide which one stays.
install -m 0644 "$(dirname "$application")/build-number" "$stage/$install_root/build-number"
if [ "$build_type" = Release ]; then
  strip --strip-unneeded "$stage/$install_root/Vorlyn-Remote" "$stage/$install_root/VorlYnRemoteService"
fi

# The application's images and sounds, found in the "resources" folder beside its executable; the fonts
# only when they were fetched.
for file in brand_mark.png brand_logo.png citrus-dark.jpg restart_lemon.png incoming_call_moo.wav; do
  install -m 0644 "$resources/$file" "$stage/$install_root/resources/$file"
done
fonts_found=0
for font in "$resources"/fonts/*.ttf; do
  [ -f "$font" ] || continue
  if [ "$fonts_found" -eq 0 ]; then folders "$install_root/resources/fonts"; fi
  fonts_found=1
  install -m 0644 "$font" "$stage/$install_root/resources/fonts/$(basename "$font")"
done
[ "$fonts_found" -eq 1 ] || echo "build-deb.sh: no fonts in $resources/fonts (scripts/fetch-fonts.sh); text will draw in DejaVu Sans" >&2

install -m 0644 "$packaging/com.vorlyn.remote.service.service" "$stage/lib/systemd/system/"
install -m 0644 "$packaging/com.vorlyn.remote.host.service" "$stage/usr/lib/systemd/user/"
install -m 0644 "$packaging/com.vorlyn.remote.policy" "$stage/usr/share/polkit-1/actions/"
install -m 0644 "$resources/brand_logo.png" "$stage/usr/share/icons/hicolor/512x512/apps/vorlyn-remote.png"

# The repository's desktop entry starts the program from the PATH; the installed one names its place.
entry=$stage/usr/share/applications/vorlyn-remote.desktop
sed "s|^Exec=Vorlyn-Remote|Exec=/$install_root/Vorlyn-Remote|" "$resources/vorlyn-remote.desktop" >"$entry"
chmod 0644 "$entry"
[ "$(grep -c '^Exec=' "$entry")" -eq 1 ] || fail "the desktop entry must hold exactly one Exec line"

for script in postinst prerm postrm; do
  install -m 0755 "$packaging/debian/$script" "$stage/DEBIAN/$script"
done

# The packages of the libraries the two executables link directly, each with the lowest version that has
# the symbols they use, as dpkg-shlibdeps reads them from the installed libraries' shlibs and symbols files.
# What those libraries load in turn is their own packages' Depends. It fails for a library no package ships.
shlibs=$work/shlibs
mkdir -p "$shlibs/debian"
printf 'Source: vorlyn-remote\n\nPackage: vorlyn-remote\nArchitecture: any\n' >"$shlibs/debian/control"
linked=$(cd "$shlibs" && dpkg-shlibdeps -O "$stage/$install_root/Vorlyn-Remote" \
  "$stage/$install_root/VorlYnRemoteService") || fail "dpkg-shlibdeps failed"
linked=$(echo "$linked" | sed -n 's/^shlibs:Depends=//p')
[ -n "$linked" ] || fail "dpkg-shlibdeps found no library"
# Loaded by the application at run time without being linked: Qt's X11 platform plugin, and DejaVu Sans
# for the system font and symbols.
depends="$linked, qt6-qpa-plugins, fonts-dejavu-core"

installed_size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
sed -e "s|@VERSION@|$version|" -e "s|@ARCH@|$arch|" -e "s|@INSTALLED_SIZE@|$installed_size|" \
  -e "s|@DEPENDS@|$depends|" "$packaging/debian/control.in" >"$stage/DEBIAN/control"
chmod 0644 "$stage/DEBIAN/control"

dpkg-deb --root-owner-group --build "$stage" "$output" >&2
echo "$output"
