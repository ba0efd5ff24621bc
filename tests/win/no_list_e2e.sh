#!/usr/bin/env bash
# End to end on Windows' side, without a list: rousefleet.exe under Wine
# says "machines.txt needed", offers the open dialog, and when that is
# cancelled tells that the file could not be opened and ends with status 1,
# its window never shown. Then a list named outside the ANSI code page
# ("лаб.txt"), given with --list, opens and the window shows (once it said
# "Could not open the file???.txt"). Nothing is probed, so no namespace is
# needed.
#
#   no_list_e2e.sh ROUSEFLEET_EXE WINE_RUN
#
# Exit 77: skipped (a tool missing), unless CI is set, where that is a failure.
set -euo pipefail

app_exe=$(realpath "${1:?rousefleet.exe}")
wine_run=$(realpath "${2:?wine-run.sh}")

source "$(dirname "$(realpath "$0")")/../e2e/lib.sh"
for tool in wine Xvfb xdotool xwininfo; do command -v "$tool" >/dev/null || skip "$tool is not installed"; done

tmp=$(mktemp -d /tmp/rousefleet-win-nolist.XXXXXX)
app_pid= xvfb_pid= passed=
cleanup() {
    set +e
    WINEPREFIX=$tmp/prefix wineserver -k 2>/dev/null
    for pid in $app_pid $xvfb_pid; do kill "$pid" 2>/dev/null; done
    for pid in $app_pid $xvfb_pid; do wait "$pid" 2>/dev/null; done
    [ -n "$passed" ] || { [ -s "$tmp/app.log" ] && { echo "--- app.log"; cat "$tmp/app.log"; }; }
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

start_display 800x600x24

# An empty folder: no machines.txt.
mkdir -p "$tmp/run"
WINEPREFIX="$tmp/prefix" "$wine_run" --keep
(cd "$tmp/run" && exec env WINEPREFIX="$tmp/prefix" "$wine_run" "$app_exe") >"$tmp/app.log" 2>&1 &
app_pid=$!

visible() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1; }
# Waits for a visible window titled $1 (and no other titled $3), then presses
# $2 until that window is gone; the key is sent again in case Wine had not
# taken the focus yet.
answer() {
    local title=$1 key=$2 win= end=$((SECONDS + 60))
    until win=$(visible "^$title\$") && [ -n "$win" ]; do
        kill -0 "$app_pid" 2>/dev/null || fail "rousefleet.exe ended before showing '$title'"
        [ "$SECONDS" -lt "$end" ] || fail "no window '$title'"
        sleep 0.2
    done
    # The program's own window is never the one shown here.
    eval "$(xdotool getwindowgeometry --shell "$win")"
    [ "$WIDTH" -ne 329 ] || fail "the program's window was shown"
    end=$((SECONDS + 20))
    while xwininfo -id "$win" 2>/dev/null | grep -q IsViewable; do
        [ "$SECONDS" -lt "$end" ] || fail "'$title' did not take $key"
        xdotool key "$key"
        sleep 1
    done
}

answer Rousefleet Return   # "machines.txt needed"
answer Open Escape         # the open dialog, cancelled
answer Rousefleet Return   # "Could not open the filemachines.txt"

status=0
wait "$app_pid" || status=$?
app_pid=
[ "$status" -eq 1 ] || fail "rousefleet.exe ended with status $status, not 1"
echo "PASS: no list, dialog cancelled, status 1"

# A list of one machine on loopback under a Cyrillic name (a list without
# machines would be told in a box first); Wine reads the name from the
# command line as UTF-8.
printf '127.255.255.255\nlocal,02:00:00:00:00:01,127.0.0.1\n' >"$tmp/run/лаб.txt"
(cd "$tmp/run" && exec env LC_ALL=C.UTF-8 WINEPREFIX="$tmp/prefix" "$wine_run" "$app_exe" --list "лаб.txt") \
    >"$tmp/app.log" 2>&1 &
app_pid=$!
end=$((SECONDS + 60))
until win=$(visible '^Rousefleet$') && [ -n "$win" ]; do
    kill -0 "$app_pid" 2>/dev/null || fail "rousefleet.exe --list лаб.txt ended without a window"
    [ "$SECONDS" -lt "$end" ] || fail "no window for --list лаб.txt"
    sleep 0.2
done
eval "$(xdotool getwindowgeometry --shell "$win")"
[ "$WIDTH" -eq 329 ] || fail "a box (${WIDTH} px wide) instead of the window: the list did not open"
kill -0 "$app_pid" 2>/dev/null || fail "rousefleet.exe ended"
passed=1
echo "PASS: a list named outside the ANSI code page opens"
