#!/usr/bin/env bash
# The real rousefleet started where there is no machines.txt, on a virtual X
# display: it says a list is needed, opens the file dialog, and when that is
# cancelled reports the missing file and ends with status 1 without ever
# showing its window. It sends nothing: it ends before it probes.
#
#   no_list_e2e.sh ROUSEFLEET
#
# Exit 77: skipped (a tool missing), unless CI is set.
set -euo pipefail
app_bin=$(realpath "${1:?rousefleet binary}")

source "$(dirname "$(realpath "$0")")/lib.sh"
for tool in Xvfb xdotool xwininfo; do command -v "$tool" >/dev/null || skip "$tool is not installed"; done

tmp=$(mktemp -d /tmp/rousefleet-nolist.XXXXXX)
app_pid= xvfb_pid=
cleanup() {
    set +e
    for pid in $app_pid $xvfb_pid; do kill "$pid" 2>/dev/null; done
    for pid in $app_pid $xvfb_pid; do wait "$pid" 2>/dev/null; done
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
fail() {
    echo "FAIL: $*" >&2
    [ -s "$tmp/app.log" ] && { echo "--- app.log"; cat "$tmp/app.log"; }
    [ -s "$tmp/xvfb.log" ] && { echo "--- xvfb.log"; cat "$tmp/xvfb.log"; }
    exit 1
}

start_display 800x600x24

# A desktop without a session bus: the D-Bus library would start one for the
# program (dbus-launch, from dbus-x11) that stays after it has ended.
buses() { { pgrep -x dbus-launch; pgrep -x dbus-daemon; } | sort | tr '\n' ' ' || true; }
buses_before=$(buses)

mkdir -p "$tmp/empty" "$tmp/xdg"
chmod 700 "$tmp/xdg"
(
    cd "$tmp/empty"
    exec env -i PATH="$PATH" HOME="$tmp/empty" LANG=C.UTF-8 DISPLAY="$DISPLAY" XDG_RUNTIME_DIR="$tmp/xdg" \
        QT_QPA_PLATFORM=xcb ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0" \
        LSAN_OPTIONS="suppressions=$(dirname "$(realpath "$0")")/lsan.supp" ${UBSAN_OPTIONS:+UBSAN_OPTIONS=$UBSAN_OPTIONS} \
        "$app_bin"
) >"$tmp/app.log" 2>&1 &
app_pid=$!

# Waits for a visible window that was not seen before, and answers it with a
# key, typed with the pointer over it (no window manager gives focus here).
# The root window is among xdotool's visible windows: never an answer, though
# a slow start (a sanitizer build) finds it before anything else.
root_window=$(printf '%d' "$(xwininfo -root | sed -n 's/.*Window id: \(0x[0-9a-fA-F]*\).*/\1/p')")
seen_windows=" $root_window "
answer_next_window() {
    local key=$1 what=$2 win=
    for _ in $(seq 100); do
        kill -0 "$app_pid" 2>/dev/null || fail "rousefleet ended before the $what"
        for w in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
            [[ "$seen_windows" == *" $w "* ]] && continue
            win=$w
            break
        done
        [ -n "$win" ] && break
        sleep 0.2
    done
    [ -n "$win" ] || fail "no $what appeared"
    seen_windows+="$win "
    echo "$what: \"$(xdotool getwindowname "$win")\""
    sleep 0.3  # let it take its final place before the pointer goes there
    xdotool mousemove --window "$win" 5 5 key "$key"
}

answer_next_window Return "message box saying a list is needed"
answer_next_window Escape "file dialog"
answer_next_window Return "message box saying the file cannot be opened"

for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.2; done
kill -0 "$app_pid" 2>/dev/null && fail "rousefleet still runs after the last message"
status=0
wait "$app_pid" || status=$?
app_pid=
[ "$status" -eq 1 ] || fail "exit status $status, wanted 1"
echo "exit status 1 after the two messages and the cancelled dialog"

buses_after=$(buses)
if [ "$buses_after" != "$buses_before" ]; then
    new=$(comm -13 <(tr ' ' '\n' <<<"$buses_before" | sort) <(tr ' ' '\n' <<<"$buses_after" | sort) | tr '\n' ' ')
    [ -n "${new// /}" ] && { kill $new 2>/dev/null || true; fail "a D-Bus daemon was left running: $new"; }
fi
echo "no process left behind"

# The program keeps nothing between runs: the dialog must not have left its
# settings (~/.config/QtProject.conf) or anything else behind.
left=$(find "$tmp/empty" -mindepth 1 | sed "s|$tmp/empty/||")
[ -z "$left" ] || fail "files left behind in HOME: $left"
echo "nothing written to HOME"
