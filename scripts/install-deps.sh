#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Mivra need
# (with "build", only those the Linux tree's configure and build need).
# Non-interactive and idempotent: it does nothing when all are present.
set -euo pipefail

# What configuring and building the Linux tree needs (its configure step
# also looks for Python, which runs the end-to-end tests).
build_packages=(
  cmake ninja-build pkg-config g++ googletest libgtest-dev libgmock-dev
  nlohmann-json3-dev zlib1g-dev libstb-dev libcpp-httplib-dev fonts-dejavu-core
  libbenchmark-dev ccache lld python3
  # Linux backend
  libgtk-3-dev libx11-dev libxrandr-dev libxext-dev libxtst-dev libxfixes-dev
  libwebkit2gtk-4.1-dev libpulse-dev libcurl4-openssl-dev
  libssl-dev openssl
  # the credential store of a publishing token
  libsecret-1-dev
)
# The rest: the Windows cross build, the tools, running and testing.
more_packages=(
  clang-format
  # fuzzing the parsers (fuzz/, scripts/fuzz.sh): clang with libFuzzer
  clang libclang-rt-dev
  # the page tests' runner
  nodejs
  ffmpeg
  # a keyring daemon for the publishing token's test
  gnome-keyring dbus-daemon
  # WebKitGTK plays the recorded H.264 MP4s through GStreamer
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  # Windows cross build and Wine
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev libz-mingw-w64-dev wine wine64
  # running under a virtual display, driving and inspecting it in tests
  xvfb xauth xdotool x11-utils trayer imagemagick xclip unzip chromium
  # a private sound server with a null sink, and tones played into it
  pulseaudio pulseaudio-utils
  # making and checking the packages (scripts/package.sh)
  dpkg-dev lintian
  # the self-update test's newer build: the program made to load one library more
  patchelf
)

case "${1:-all}" in
  build) packages=("${build_packages[@]}") ;;
  all)
    packages=("${build_packages[@]}" "${more_packages[@]}")
    # npm installs the page tests' driver (tests/web); some nodejs builds bring it along.
    command -v npm >/dev/null || packages+=(npm)
    ;;
  *) echo "usage: $0 [build|all]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# Unpacking without a disk sync after every file: a crash halfway means
# running this again, which costs less than the syncs do on every install.
$SUDO apt-get install -y -qq --no-install-recommends -o Dpkg::Options::=--force-unsafe-io "${missing[@]}"
