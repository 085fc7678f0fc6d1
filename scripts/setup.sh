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
  # The fuzz targets: clang with libFuzzer and the sanitizer runtimes.
  clang libclang-rt-dev
  nodejs npm chromium
  xvfb xauth trayer xdotool xclip x11-utils imagemagick openssl sox desktop-file-utils gnome-keyring dbus
  # Colour emoji in messages; without it they show as empty boxes.
  fonts-noto-color-emoji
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
SUDO=""; [[ $(id -u) -eq 0 ]] || SUDO=sudo
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# True when node meets the engines.node ranges of the build and test tools in package-lock.json
# and npm is 11 or newer.
node_ok() {
  command -v node >/dev/null && command -v npm >/dev/null || return 1
  (($(npm --version | cut -d. -f1) >= 11)) || return 1
  # shellcheck disable=SC2016 # JavaScript, not shell.
  node -e '
    const have = process.versions.node.split(".").map(Number);
    const cmp = (a, b) => { for (let i = 0; i < 3; i++) if (a[i] !== b[i]) return a[i] - b[i]; return 0; };
    const fits = c => {
      const m = /^(\^|>=)?v?(\d+)(?:\.(\d+))?(?:\.(\d+))?$/.exec(c);
      if (!m) return false;
      const want = [+m[2], +(m[3] || 0), +(m[4] || 0)];
      if (m[1] === ">=") return cmp(have, want) >= 0;
      if (m[1] === "^") return have[0] === want[0] && cmp(have, want) >= 0;
      return have[0] === want[0] && (m[3] === undefined || have[1] === want[1]) && (m[4] === undefined || have[2] === want[2]);
    };
    const lock = require("./package-lock.json").packages;
    const ok = ["vite", "vitest", "rolldown"].every(t => {
      const range = ((lock["node_modules/" + t] || {}).engines || {}).node || ">=0";
      return range.split("||").some(alt => alt.trim().replace(/(>=|\^)\s+/g, "$1").split(/\s+/).every(fits));
    });
    process.exit(ok ? 0 : 1);
  '
}
# Debian 12 ships Node.js 18 and npm 9, too old for the lockfile's tools; newer ones come from the npm registry.
if ! node_ok; then
  echo "setup: installing Node.js 22 and npm 11 from the npm registry"
  $SUDO npm install -g --no-audit --no-fund --loglevel=error "node-linux-$(node -p process.arch)@22"
  hash -r
  $SUDO npm install -g --no-audit --no-fund --loglevel=error npm@11
  hash -r
  # The new npm inherits Debian's built-in npmrc, whose globalignorefile key it warns about.
  builtin="$(dirname "$(readlink -f "$(command -v npm)")")/../npmrc"
  if [[ -f $builtin ]]; then $SUDO sed -i '/^globalignorefile=/d' "$builtin"; fi
  node_ok || { echo "setup: node $(node --version) at $(command -v node), npm $(npm --version) still do not meet package-lock.json" >&2; exit 1; }
fi

# npm ci only when the lockfile changed since the last install.
stamp=node_modules/.vokara-lock.sha
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [[ ! -f $stamp || $(cat "$stamp") != "$want" ]]; then
  npm ci --no-audit --no-fund --loglevel=error
  echo "$want" > "$stamp"
fi
