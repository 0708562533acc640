#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Idempotent: when everything is present already it touches nothing.
set -euo pipefail

packages=(
  # toolchain and build speed
  g++ cmake ninja-build ccache mold pkg-config python3 git
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev valgrind clang libclang-rt-14-dev
  # image, compression and web
  zlib1g-dev libpng-dev libjpeg-dev libcurl4-openssl-dev liblzma-dev lzma-dev xz-utils libstb-dev nettle-dev
  # text, audio and video
  libfreetype-dev libtheora-dev libvorbis-dev libogg-dev libmpg123-dev libopenmpt-dev libmp3lame-dev
  # platform: windows, input, GL, capture
  libsdl2-dev libegl-dev libgl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri libglu1-mesa-dev libv4l-dev xvfb xfonts-base
  # kits
  libbullet-dev libenet-dev
  # managed runtime
  mono-devel mono-mcs libmonosgen-2.0-dev
  # shader front end and outside oracles
  flex bison vkd3d-compiler spirv-tools pngcheck sox imagemagick
)

# One dpkg-query for the whole list: cheap enough to run before every build.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null | awk '/install ok installed/ {print $1}')
missing=()
for p in "${packages[@]}"; do
  grep -qx "$p" <<<"$installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
