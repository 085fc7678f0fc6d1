#!/usr/bin/env bash
# Installs what building and testing need on Debian 12; safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

DEBS=(
  build-essential cmake pkg-config git curl
  qt6-base-dev qt6-webengine-dev qt6-webengine-dev-tools qt6-webchannel-dev libqt6svg6
  libbrotli-dev nlohmann-json3-dev libcurl4-openssl-dev libsecret-1-dev libssl-dev
  zlib1g-dev libpng-dev libx11-dev libxcb1-dev
  libgtest-dev libgmock-dev
  nodejs npm chromium
  xvfb xauth trayer xdotool x11-utils imagemagick openssl sox desktop-file-utils gnome-keyring dbus
  # windres runs the resource script through the mingw C preprocessor.
  binutils-mingw-w64-x86-64 gcc-mingw-w64-x86-64-win32
  # Authoring tools of tools/make-sounds.sh and icons/make-icons.sh.
  lame librsvg2-bin icoutils icnsutils
)

missing=()
for p in "${DEBS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# A newer Node.js than Debian's may already be on the PATH; keep it.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi
if ((${#missing[@]})); then
  SUDO=""; [[ $(id -u) -eq 0 ]] || SUDO=sudo
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# npm ci only when the lockfile changed since the last install.
stamp=node_modules/.vokara-lock.sha
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [[ ! -f $stamp || $(cat "$stamp") != "$want" ]]; then
  npm ci --no-audit --no-fund --loglevel=error
  echo "$want" > "$stamp"
fi
