#!/usr/bin/env bash
# The icon pixel generator refuses damaged input and then leaves no output behind.
set -euo pipefail
tool=$1
src=$2
work=$3
rm -rf "$work" && mkdir -p "$work"
fail=0
refuses() { # description, input
  if "$tool" "$2" "$work/out.cpp" 2>"$work/err"; then echo "FAIL: accepted $1"; fail=1; fi
  [[ ! -e $work/out.cpp && ! -e $work/out.cpp.tmp ]] || { echo "FAIL: output left after $1"; fail=1; }
  rm -f "$work/out.cpp" "$work/out.cpp.tmp"
}
ico=$src/icons/icon.ico
head -c 300 "$ico" >"$work/truncated.ico"
refuses "a truncated icon file" "$work/truncated.ico"
# Flip one byte inside the first image's IHDR chunk (its CRC no longer fits).
offset=$(od -An -tu4 -j18 -N4 "$ico" | tr -d ' ')
cp "$ico" "$work/corrupt.ico"
printf '\xff' | dd of="$work/corrupt.ico" bs=1 seek=$((offset + 20)) conv=notrunc status=none
refuses "a corrupted PNG chunk" "$work/corrupt.ico"
refuses "a PNG given as an icon file" "$src/icons/32x32.png"
"$tool" "$ico" "$work/good.cpp"
grep -q 'default_icon_rgba\[4096\]' "$work/good.cpp" || { echo "FAIL: no 4096-byte array"; fail=1; }
((fail == 0)) && echo "iconpixels: ok"
exit $fail
