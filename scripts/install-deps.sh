#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Idempotent: when everything is present already it touches nothing.
# MORVO_DEPS_PACKAGES (space-separated) replaces the list and MORVO_DEPS_DRY_RUN=1 prints the
# apt-get commands instead of running them; the script's own test uses both.
set -euo pipefail

packages=(
  # toolchain and build speed
  g++ cmake ninja-build ccache mold pkg-config python3 git
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev valgrind clang libclang-rt-14-dev
  # image, compression and web
  zlib1g-dev libpng-dev libjpeg-dev libcurl4-openssl-dev liblzma-dev lzma-dev xz-utils libstb-dev nettle-dev
  # text, audio and video (the font tests read Debian's DejaVu and Liberation fonts and make small
  # fonts of their own with fonttools)
  libfreetype-dev libfontconfig-dev fonts-dejavu-core fonts-liberation2 python3-fonttools libtheora-dev libvorbis-dev libogg-dev libmpg123-dev libopenmpt-dev libmp3lame-dev
  # platform: windows, input, GL, capture
  libsdl2-dev libx11-dev libegl-dev libgl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri libglu1-mesa-dev libv4l-dev xvfb xfonts-base libxtst-dev
  # kits
  libbullet-dev libenet-dev
  # managed runtime
  mono-devel mono-mcs libmonosgen-2.0-dev
  # crash reports: C++ names undecorated inside the crash handler; source lines and the walk below
  # the managed runtime read by a separate reader process
  libiberty-dev libdw-dev
  # shader front end and outside oracles
  flex bison vkd3d-compiler spirv-tools pngcheck sox imagemagick libjpeg-turbo-progs
  # the web request tests' throw-away certificates
  openssl
)

[ -z "${MORVO_DEPS_PACKAGES:-}" ] || read -r -a packages <<<"$MORVO_DEPS_PACKAGES"

# One dpkg-query for the whole list: cheap enough to run before every build. It exits non-zero
# when any package is unknown or absent, which is the case this script exists for.
installed=$( { dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true; } |
  awk '/install ok installed/ {print $1}')
missing=()
for p in "${packages[@]}"; do
  grep -qx "$p" <<<"$installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages present"
  exit 0
fi

echo "install-deps: missing ${#missing[@]} of ${#packages[@]} packages: ${missing[*]}"
run=()
[ "$(id -u)" -eq 0 ] || run=(sudo)
[ "${MORVO_DEPS_DRY_RUN:-0}" != 1 ] || run=(echo "install-deps: would run:" "${run[@]}")
export DEBIAN_FRONTEND=noninteractive
"${run[@]}" apt-get update -q || { echo "install-deps: apt-get update failed" >&2; exit 1; }
"${run[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" ||
  { echo "install-deps: apt-get install failed" >&2; exit 1; }
[ "${MORVO_DEPS_DRY_RUN:-0}" = 1 ] || echo "install-deps: installed ${missing[*]}"
