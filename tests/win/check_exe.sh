#!/usr/bin/env bash
# What rousefleet.exe carries besides its code: the icon in every size, the
# manifest (per-monitor DPI awareness, themed controls, long paths), version 1.0.0.0,
# and no DLL but the system's, so that it runs as one file.
#
#   check_exe.sh EXE OBJDUMP
set -euo pipefail
exe=${1:?rousefleet.exe}
objdump=${2:?objdump of the cross toolchain}
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

command -v wrestool >/dev/null || { echo "FAIL: wrestool (icoutils) is not installed" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

wrestool -x -t 14 "$exe" -o "$tmp/group.ico" 2>/dev/null || true
sizes=$(icotool -l "$tmp/group.ico" 2>/dev/null | sed -n 's/.*--width=\([0-9]*\) --height=\([0-9]*\).*/\1x\2/p' | sort -n | tr '\n' ' ')
[[ "$sizes" == "16x16 20x20 24x24 32x32 40x40 48x48 64x64 128x128 256x256 " ]] || fail "icon sizes: '$sizes'"

wrestool -x --raw -t 24 "$exe" >"$tmp/manifest" 2>/dev/null || true
grep -q '<dpiAware [^>]*>true/pm</dpiAware>' "$tmp/manifest" || fail "manifest declares no per-monitor DPI awareness"
grep -q '<dpiAwareness [^>]*>PerMonitorV2, PerMonitor</dpiAwareness>' "$tmp/manifest" ||
    fail "manifest asks for no per-monitor (v2) DPI awareness"
grep -q 'Microsoft.Windows.Common-Controls' "$tmp/manifest" || fail "manifest asks for no common controls 6"
grep -q '<longPathAware [^>]*>true</longPathAware>' "$tmp/manifest" || fail "manifest is not aware of long paths"

# Version strings are UTF-16 in the resource.
wrestool -x --raw -t 16 "$exe" 2>/dev/null | tr -d '\0' >"$tmp/version" || true
for field in FileVersion ProductVersion; do
    grep -aq "${field}1.0.0.0" "$tmp/version" || fail "$field is not 1.0.0.0"
done
grep -aq "ProductNameRousefleet" "$tmp/version" || fail "ProductName is not Rousefleet"

system_dlls="advapi32.dll comctl32.dll comdlg32.dll gdi32.dll iphlpapi.dll kernel32.dll msvcrt.dll shell32.dll user32.dll ws2_32.dll"
headers=$("$objdump" -p "$exe")
for dll in $(sed -n 's/^\s*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z'); do
    [[ " $system_dlls " == *" $dll "* ]] || fail "needs $dll beside it"
done
grep -q 'Subsystem.*(Windows GUI)' <<<"$headers" || fail "not a windowed (GUI) program"

[[ $failed -eq 0 ]] && echo "PASS: $exe"
exit $failed
