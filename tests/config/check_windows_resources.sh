#!/usr/bin/env bash
# Compiles config/windows/vokara-client.rc with the mingw resource compiler and checks
# what it produced by decompiling the result.
set -euo pipefail
src=$1
out=$2
windres=${WINDRES:-x86_64-w64-mingw32-windres}
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
command -v "$windres" >/dev/null || { echo "FAIL: $windres not found (Debian: binutils-mingw-w64-x86-64)"; exit 1; }
rm -rf "$out" && mkdir -p "$out"

rc=$src/config/windows/vokara-client.rc
"$windres" --include-dir="$src/config/windows" -i "$rc" -O coff -o "$out/resources.o"
"$windres" --include-dir="$src/config/windows" -i "$rc" -O res -o "$out/resources.res"
"$objdump" -h "$out/resources.o" | grep -q '\.rsrc' || { echo "FAIL: no .rsrc section"; exit 1; }
"$windres" -J res -i "$out/resources.res" -O rc -o "$out/decompiled.rc"
text=$(grep -v '^  0x' "$out/decompiled.rc")

fail=0
expect() { # description, extended regex that must match a line
  if ! grep -Eq -- "$2" <<<"$text"; then echo "FAIL: $1"; fail=1; fi
}
expect "icon group 32512" '^32512 14 /\* RT_GROUP_ICON \*/'
expect "six icon images" 'Has 6 elements'
# Widths in group order (octal escapes as windres prints them): 32, 16, 24, 48, 64, 256 (0).
order=$(grep -Eo '"\\[0-7]{3}\\[0-7]{3}\\000\\000", 1, 32' <<<"$text" | cut -c2-5 | tr '\n' ' ')
[[ $order == '\040 \020 \030 \060 \100 \000 ' ]] || { echo "FAIL: icon order/depth: $order"; fail=1; }
# Every image is stored as a PNG (the signature's first word, little-endian).
pngs=$(grep -c '^  0x474e5089L' "$out/decompiled.rc" || true)
[[ $pngs == 6 ]] || { echo "FAIL: $pngs PNG images instead of 6"; fail=1; }
langs=$(grep -E '^LANGUAGE' <<<"$text" | sort -u | tr '\n' ';')
[[ $langs == 'LANGUAGE 9, 1;' ]] || { echo "FAIL: languages $langs"; fail=1; }
expect "file version" '^ FILEVERSION 0, 1, 0, 0$'
expect "product version" '^ PRODUCTVERSION 0, 1, 0, 0$'
expect "operating system" '^ FILEOS 0x40004$'
expect "application file type" '^ FILETYPE 0x1$'
grep -Eq '^ FILEFLAGS ' <<<"$text" && { echo "FAIL: file flags set"; fail=1; }
expect "string table 0000/04b0" 'BLOCK "000004b0"'
expect "company" 'VALUE "CompanyName", "vokara"$'
expect "description" 'VALUE "FileDescription", "vokara-client"$'
expect "file version text" 'VALUE "FileVersion", "0.1.0"$'
expect "product name" 'VALUE "ProductName", "vokara-client"$'
expect "product version text" 'VALUE "ProductVersion", "0.1.0"$'
expect "translation 0000 04b0" 'VALUE "Translation", 0x0, 1200$'
expect "manifest id 1" '^1 24 /\* RT_MANIFEST \*/'
manifest=$(sed -n '/RT_MANIFEST/,$p' "$out/decompiled.rc" | grep -o '"[^"]*' | tr -d '"\n')
for want in 'name=Microsoft.Windows.Common-Controls' 'version=6.0.0.0' 'type=win32' \
            'processorArchitecture=*' 'publicKeyToken=6595b64144ccf1df' 'language=*'; do
  [[ $manifest == *"$want"* ]] || { echo "FAIL: manifest lacks $want"; fail=1; }
done
deps=$(grep -o '<dependentAssembly>' <<<"$manifest" | wc -l)
[[ $deps == 1 ]] || { echo "FAIL: $deps dependencies"; fail=1; }
for unwanted in requestedExecutionLevel dpiAware supportedOS trustInfo; do
  [[ $manifest != *"$unwanted"* ]] || { echo "FAIL: manifest has $unwanted"; fail=1; }
done
((fail == 0)) && echo "windows resources: ok"
exit $fail
