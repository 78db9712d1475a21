#!/bin/sh
# Makes the guided installer's folder from the product's .deb (scripts/build-deb.sh) and the publisher's P-256
# signing key (PEM, the key whose public half is VORLYN_UPDATE_PUBLISHER_KEY):
#   scripts/build-installer.sh --deb FILE --key FILE --installer FILE [--output DIR]
# The folder (by default ./guided-installer) holds guided-installer, package.deb, its manifest and the
# manifest's signature, the terms of service and the brand mark. The manifest lists the package's name,
# version, architecture, size and SHA-256 and the SHA-256 of the two installed programs.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  echo "usage: build-installer.sh --deb FILE --key FILE --installer FILE [--output DIR]" >&2
  exit 2
}
fail() {
  echo "build-installer.sh: $*" >&2
  exit 1
}

deb='' key='' installer='' output=$PWD/guided-installer
while [ $# -gt 0 ]; do
  case $1 in
    --deb) [ $# -ge 2 ] || usage; deb=$2; shift 2 ;;
    --key) [ $# -ge 2 ] || usage; key=$2; shift 2 ;;
    --installer) [ $# -ge 2 ] || usage; installer=$2; shift 2 ;;
    --output) [ $# -ge 2 ] || usage; output=$2; shift 2 ;;
    *) usage ;;
  esac
done
if [ -z "$deb" ] || [ -z "$key" ] || [ -z "$installer" ]; then usage; fi
for tool in dpkg-deb openssl sha256sum; do
  command -v "$tool" >/dev/null || fail "$tool is missing"
done
[ -f "$deb" ] || fail "$deb is missing"
[ -f "$key" ] || fail "$key is missing"
[ -x "$installer" ] || fail "$installer is not built"
[ ! -e "$output" ] || fail "$output exists already"

umask 022
work=$(mktemp -d "${TMPDIR:-/tmp}/vorlyn-installer.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
dpkg-deb --extract "$deb" "$work/files"

digest() { sha256sum "$1" | cut -d' ' -f1; }
field() { dpkg-deb --field "$deb" "$1"; }

mkdir -p "$output"
install -m 0755 "$installer" "$output/guided-installer"
install -m 0644 "$deb" "$output/package.deb"
install -m 0644 "$root/app/resources/terms_of_service.txt" "$output/terms_of_service.txt"
install -m 0644 "$root/app/resources/brand_mark.png" "$output/brand_mark.png"
{
  echo "vorlyn-installer-manifest 1"
  echo "package $(field Package)"
  echo "version $(field Version)"
  echo "architecture $(field Architecture)"
  echo "size $(stat -c %s "$deb")"
  echo "sha256 $(digest "$deb")"
  for program in /opt/Vorlyn-Remote/Vorlyn-Remote /opt/Vorlyn-Remote/VorlYnRemoteService; do
    [ -f "$work/files$program" ] || fail "the package has no $program"
    echo "file $(digest "$work/files$program") $program"
  done
} >"$output/manifest"
openssl dgst -sha256 -sign "$key" -out "$output/manifest.sig" "$output/manifest"
chmod 0644 "$output/manifest" "$output/manifest.sig"
echo "$output"
