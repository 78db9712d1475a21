#!/usr/bin/env bash
# Installs every Debian 12 package that building and testing Vorlyn-Remote needs.
# Idempotent: packages already present are skipped, and apt is not touched at all
# when nothing is missing.
#   scripts/install-deps.sh [--bench]
# --bench adds the benchmark set: TigerVNC's server and viewer, the baseline of scripts/session-bench.sh.
set -euo pipefail

bench=0
for arg in "$@"; do
  case $arg in
    --bench) bench=1 ;;
    *) echo "usage: install-deps.sh [--bench]" >&2; exit 2 ;;
  esac
done

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config ccache git mold
  # ThreadSanitizer's runtime for the concurrent tests' build (g++ usually brings it already)
  libtsan2
  # clang and its runtimes for the libFuzzer targets (scripts/fuzz.sh)
  clang libclang-rt-14-dev
  # clang 16 for the thread-safety check (scripts/check_thread_safety.sh) and the session-stream fuzz target:
  # the first to parse <expected>
  clang-16 libclang-rt-16-dev
  # test and benchmark frameworks
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries the product calls
  libspdlog-dev libfmt-dev libzstd-dev liblz4-dev libxxhash-dev
  libvpx-dev libyuv-dev libopus-dev libspeexdsp-dev libssl-dev
  # platform layer: X11, its screen-saver and capture extensions; Xvfb for tests
  libx11-dev libxext-dev libxss-dev libxrandr-dev libxdamage-dev libxfixes-dev libxcomposite-dev libxtst-dev libxi-dev libx11-xcb-dev libxcb-xtest0-dev xvfb xauth
  # openbox: the reparenting window manager that frames windows in the capture tests (skipped without it)
  openbox
  # xclip: the other application at the X clipboard in the clipboard tests
  xclip
  # video codec layer: H.264 and HEVC through libavcodec (libx264, libx265)
  libavcodec-dev libavutil-dev libswscale-dev
  # session recordings: the MPEG-4 muxer, and ffprobe/ffmpeg to check the movies in tests
  libavformat-dev ffmpeg
  # user-interface layer: Qt 6 Widgets with its X11 and offscreen platforms; DejaVu for system and monospaced text
  qt6-base-dev qt6-qpa-plugins fonts-dejavu-core
  # sound layer: the PulseAudio client library, and the server the sound tests start
  libpulse-dev pulseaudio
  # network namespaces and veth links for the two-installation test
  iproute2
  # desktop-file-validate, which checks the application's desktop entry in its test
  desktop-file-utils
  # the machine service: sd-bus, sd-login and sd_notify; a private bus for its tests; systemd-analyze, which
  # checks its unit
  libsystemd-dev dbus-daemon systemd
  # dpkg-shlibdeps, which computes the package's Depends (scripts/build-deb.sh)
  dpkg-dev
  # pkexec with polkitd, through which the guided installer's root step runs, in its test too
  pkexec
  # the account server client over HTTPS; cpp-httplib (header-only) is the account server's stand-in in tests;
  # libarchive unpacks update packages
  libcurl4-openssl-dev libcpp-httplib-dev libarchive-dev
)
if [ "$bench" -eq 1 ]; then packages+=(tigervnc-scraping-server tigervnc-viewer); fi
# npm fetches the Poppins fonts (scripts/fetch-fonts.sh); a machine whose Node.js already brings its own npm
# keeps it, as Debian's npm package conflicts with such Node.js builds.
if ! command -v npm >/dev/null; then packages+=(npm); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages present"
else
  echo "install-deps: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The user interface's Poppins fonts (OFL; not a Debian package): fetched with npm, checked by SHA-256.
"$(dirname "$0")/fetch-fonts.sh"
