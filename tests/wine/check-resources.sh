#!/usr/bin/env bash
# check-resources.sh PROGRAM.exe VERSION
# The program's resources as Windows reads them, dumped by icoutils' wrestool: the
# manifest's settings, the version strings and the icon's three sizes. Also that it is
# a GUI-subsystem program (no console window).
set -euo pipefail
exe=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

manifest=$(wrestool -x --raw --type=24 --name=1 "$exe")
for want in '<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2</dpiAwareness>' \
            'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' \
            '<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>' \
            '<requestedExecutionLevel level="asInvoker"'; do
  grep -qF "$want" <<<"$manifest" || fail "manifest lacks $want"
done

version=$(wrestool -x --raw --type=16 "$exe" | iconv -f UTF-16LE -t UTF-8 2>/dev/null | tr -c '[:print:]' '|')
for want in 'ProductName|Zorvik Tavolin' "FileVersion|$2.0" 'OriginalFilename|Zorvik_Tavolin.exe'; do
  grep -qF "$want" <<<"$(tr -s '|' <<<"$version")" || fail "version resource lacks $want"
done

# The icon directory: one entry per size, each a 32-bit image.
sizes=$(wrestool -x --raw --type=14 "$exe" | od -An -v -tu1 -w14 -j6 | awk '{printf "%sx%s/%s ", $1, $2, $7}')
[ "$sizes" = "16x16/32 32x32/32 64x64/32 " ] || fail "icon sizes: $sizes"

objdump=$(x86_64-w64-mingw32-objdump -p "$exe")
grep -q 'Subsystem.*(Windows GUI)' <<<"$objdump" || fail "not a GUI-subsystem program"
echo "resources fine: manifest, version, icons $sizes"
