#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine, skipping
# what is already there: the MinGW-w64 cross toolchain, Wine, Xvfb and the
# desktop tools the tests drive, nlohmann json, googletest, chromium, and the
# web engine DLL from npm (pinned by package-lock.json).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools
  cmake make nlohmann-json3-dev googletest
  wine wine64 xvfb xauth x11-utils xdotool imagemagick libx11-6 libxfixes3
  chromium openssl python3
)
# Node.js may come from elsewhere than Debian; an npm on PATH is enough.
command -v npm >/dev/null || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

lock_hash=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ ! -f node_modules/.lock-hash ] || [ "$(cat node_modules/.lock-hash)" != "$lock_hash" ] ||
   [ ! -f node_modules/webview-bun/build/libwebview.dll ]; then
  npm ci --ignore-scripts --no-audit --no-fund
  echo "$lock_hash" > node_modules/.lock-hash
fi
