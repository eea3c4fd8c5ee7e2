#!/usr/bin/env bash
# Installs the build and test dependencies from Debian and fetches the third-party
# sources we cross-compile into the build tree. Safe to run again: it only does
# what is missing.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
src_dir="$top/build/deps-src"

packages=(
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix mingw-w64-tools
  wine wine64 fonts-wine xvfb x11-apps imagemagick 7zip lua5.2 cmake ninja-build googletest
  libspdlog-dev libfmt-dev libz-mingw-w64-dev dpkg-dev fonts-wqy-microhei
  gcc-multilib qemu-user-static python3 python3-pytest python3-pefile nsis time openssl osslsigncode
  g++ zlib1g-dev libarchive-tools
)

sudo_if() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

need_update=0
# The win32 stage runs the 32-bit build with Debian's wine32 (i386).
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  sudo_if dpkg --add-architecture i386
  need_update=1
fi
dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'install ok installed' || missing+=(wine32:i386)
# apt-get source needs deb-src entries next to the binary ones.
if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sudo_if sed -i 's/^Types: deb$/Types: deb deb-src/' /etc/apt/sources.list.d/debian.sources
  else
    sudo_if sh -c 'grep "^deb " /etc/apt/sources.list | sed "s/^deb /deb-src /" >> /etc/apt/sources.list'
  fi
  need_update=1
fi

stamp=/var/lib/apt/lists/.ketra-updated
if [ ${#missing[@]} -gt 0 ] || [ $need_update = 1 ] || [ ! -e "$stamp" ]; then
  sudo_if apt-get update -q
  sudo_if touch "$stamp"
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive sudo_if apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Source packages: name, and a file that proves the unpacked tree is there.
mkdir -p "$src_dir"
fetch_source() {
  local pkg=$1 probe=$2
  if compgen -G "$src_dir/$probe" >/dev/null; then return; fi
  echo "setup: fetching source of $pkg"
  (cd "$src_dir" && apt-get source -q "$pkg" >/dev/null)
  compgen -G "$src_dir/$probe" >/dev/null || { echo "setup: $pkg source missing $probe" >&2; exit 1; }
}
fetch_source lua5.2 'lua5.2-5.2.4/src/lapi.c'
fetch_source 7zip '7zip-*/C/7zDec.c'
fetch_source pugixml 'pugixml-*/src/pugixml.cpp'
fetch_source curl 'curl-*/lib/easy.c'

# Stable names for CMake.
ln -sfn "$(cd "$src_dir" && ls -d lua5.2-5.2.4 | head -1)" "$src_dir/lua"
ln -sfn "$(cd "$src_dir" && ls -d 7zip-*/ | head -1)" "$src_dir/7zip"
ln -sfn "$(cd "$src_dir" && ls -d pugixml-*/ | head -1)" "$src_dir/pugixml"
ln -sfn "$(cd "$src_dir" && ls -d curl-*/ | head -1)" "$src_dir/curl"

# spdlog and fmt are used header-only; copy just their include folders so the
# host's /usr/include never reaches the cross compiler.
inc="$top/build/deps-include"
if [ ! -f "$inc/spdlog/spdlog.h" ] || [ ! -f "$inc/fmt/format.h" ]; then
  mkdir -p "$inc"
  rm -rf "$inc/spdlog" "$inc/fmt"
  cp -r /usr/include/spdlog "$inc/spdlog"
  cp -r /usr/include/fmt "$inc/fmt"
fi
echo "setup: ok"
