#!/usr/bin/env bash
# Installs the desktop component into a scratch prefix and checks the layout.
set -euo pipefail
cmake=$1
build=$2
prefix=$3
rm -rf "$prefix"
"$cmake" --install "$build" --component desktop --prefix "$prefix" >/dev/null
fail=0
desktop=$prefix/share/applications/vokara-client.desktop
[[ -f $desktop ]] || { echo "FAIL: no $desktop"; exit 1; }
grep -qx 'Exec=vokara-client' "$desktop" || { echo "FAIL: Exec"; fail=1; }
grep -qx 'Icon=vokara-client' "$desktop" || { echo "FAIL: Icon"; fail=1; }
for size in 16 24 32 48 64 128 256; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/vokara-client.png
  if [[ ! -f $png ]]; then echo "FAIL: no $png"; fail=1; continue; fi
  # PNG width and height are the big-endian words at offsets 16 and 20.
  dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3*256+$4 "x" $7*256+$8}')
  [[ $dims == "${size}x${size}" ]] || { echo "FAIL: $png is $dims"; fail=1; }
done
[[ -f $prefix/share/icons/hicolor/scalable/apps/vokara-client.svg ]] || { echo "FAIL: no scalable icon"; fail=1; }
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail=1
fi
((fail == 0)) && echo "desktop install: ok"
exit $fail
