#!/usr/bin/env bash
# Fetches the Poppins faces the user interface draws with (SIL Open Font License) from the npm
# package @expo-google-fonts/poppins, checks them against pinned SHA-256 sums and installs them as
# app/resources/fonts/Poppins-Regular.ttf and Poppins-Bold.ttf (git-ignored). Without network the
# files stay missing and text draws with DejaVu Sans instead.
set -euo pipefail

version=0.4.1
regular_sha256=707fdc5c8bab57a90061c6a8ed7b70d5ffb82fc810e994e79f90bace890c255a
bold_sha256=7219547ee25334cbac0fe4b3acf0bf631e48ebb622c71af038edaaa652c60875

root="$(cd "$(dirname "$0")/.." && pwd)"
fonts="$root/app/resources/fonts"
mkdir -p "$fonts"

verified() {  # file sha256
  [ -f "$1" ] && [ "$(sha256sum "$1" | cut -d' ' -f1)" = "$2" ]
}

if verified "$fonts/Poppins-Regular.ttf" "$regular_sha256" && verified "$fonts/Poppins-Bold.ttf" "$bold_sha256"; then
  echo "fetch-fonts: Poppins present"
  exit 0
fi

if ! command -v npm >/dev/null; then
  echo "fetch-fonts: npm is missing; text falls back to DejaVu Sans" >&2
  exit 0
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
if ! (cd "$work" && npm pack --silent "@expo-google-fonts/poppins@$version" >/dev/null 2>&1); then
  echo "fetch-fonts: could not fetch @expo-google-fonts/poppins@$version; text falls back to DejaVu Sans" >&2
  exit 0
fi
tar -xzf "$work"/expo-google-fonts-poppins-"$version".tgz -C "$work" \
  package/400Regular/Poppins_400Regular.ttf package/700Bold/Poppins_700Bold.ttf

install_face() {  # source sha256 name
  if ! verified "$1" "$2"; then
    echo "fetch-fonts: $(basename "$1") does not match its pinned SHA-256; not installed" >&2
    exit 1
  fi
  install -m 0644 "$1" "$fonts/$3"
}
install_face "$work/package/400Regular/Poppins_400Regular.ttf" "$regular_sha256" Poppins-Regular.ttf
install_face "$work/package/700Bold/Poppins_700Bold.ttf" "$bold_sha256" Poppins-Bold.ttf
echo "fetch-fonts: installed Poppins $version into $fonts"
