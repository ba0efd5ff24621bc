#!/usr/bin/env bash
# End to end on Windows' side: the real rousefleet.exe under Wine, on a
# virtual X display, wakes a simulated sleeping host and watches it come up.
# The program (with a Wine prefix started inside its namespace, since Wine's
# server makes the sockets) and the host each run in a network namespace made
# here, joined by a veth pair, so nothing either sends can leave the machine.
#
#   wake_e2e.sh ROUSEFLEET_EXE SLEEPY_HOST WINE_RUN [SHOT_DIR]
#
# Exit 77: skipped (not root or a tool missing), unless CI is set, where that
# is a failure.
set -euo pipefail

app_exe=$(realpath "${1:?rousefleet.exe}")
sleepy_bin=$(realpath "${2:?sleepy_host binary}")
wine_run=$(realpath "${3:?wine-run.sh}")
shot_dir=${4:-}

source "$(dirname "$(realpath "$0")")/../e2e/lib.sh"
[ "$(id -u)" -eq 0 ] || skip "needs root to make network namespaces"
for tool in ip wine Xvfb xdotool import convert od; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done

# A /24 that exists only inside the two namespaces.
readonly net=10.77.42
readonly app_ip=$net.1 host_ip=$net.2 absent_ip=$net.3 broadcast=$net.255
readonly host_mac=02:52:46:00:00:12 absent_mac=02:52:46:00:00:13
readonly boot_seconds=7 tick_seconds=5

ns_app=rf-we2e-app-$$
ns_host=rf-we2e-host-$$
for ns in $(ip netns list | awk '{print $1}' | grep "^rf-we2e-" || true); do
    owner=${ns##*-}
    kill -0 "$owner" 2>/dev/null || ip netns del "$ns" 2>/dev/null || true
done

tmp=$(mktemp -d /tmp/rousefleet-win-e2e.XXXXXX)
app_pid= sleepy_pid= xvfb_pid= passed= watch_app=

cleanup() {
    set +e
    WINEPREFIX=$tmp/prefix wineserver -k 2>/dev/null
    for pid in $app_pid $sleepy_pid $xvfb_pid; do kill "$pid" 2>/dev/null; done
    for pid in $app_pid $sleepy_pid $xvfb_pid; do wait "$pid" 2>/dev/null; done
    ip netns del "$ns_app" 2>/dev/null
    ip netns del "$ns_host" 2>/dev/null
    if [ -z "$passed" ]; then
        for log in app sleepy; do
            [ -s "$tmp/$log.log" ] && { echo "--- $log.log"; cat "$tmp/$log.log"; }
        done
        if [ -n "$shot_dir" ] && [ -f "$tmp/now.png" ]; then
            mkdir -p "$shot_dir" && cp "$tmp/now.png" "$shot_dir/failed.png" && echo "last screenshot: $shot_dir/failed.png"
        fi
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# --- the network: app <-> veth <-> host, and nothing else ---
ip netns add "$ns_app"
ip netns add "$ns_host"
ip link add rwa$$ netns "$ns_app" type veth peer name rwh$$ netns "$ns_host" address "$host_mac"
ip -n "$ns_app" addr add $app_ip/24 broadcast + dev rwa$$
ip -n "$ns_host" addr add $host_ip/24 broadcast + dev rwh$$
for ns in "$ns_app" "$ns_host"; do ip -n "$ns" link set lo up; done
ip -n "$ns_app" link set rwa$$ up
ip -n "$ns_host" link set rwh$$ up
ip netns exec "$ns_app" sysctl -qw net.ipv4.ping_group_range="0 0"


ip netns exec "$ns_host" "$sleepy_bin" $host_mac $boot_seconds 90 >"$tmp/sleepy.log" 2>&1 &
sleepy_pid=$!
until_ok 10 "sleepy_host listening" sleepy_says listening

exec 3>"$tmp/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
display_known() { [ -s "$tmp/display" ]; }
until_ok 10 "X display" display_known
export DISPLAY=:$(tr -d '[:space:]' <"$tmp/display")

# --- the program, from a folder of its own, with a prefix of its own ---
mkdir -p "$tmp/run"
printf '%s\r\n' "#broadcast address of the test network" "$broadcast" "#name,MAC,IP" \
    "self,02:52:46:00:00:11,$app_ip" "absent,$absent_mac,$absent_ip" "sleepy,$host_mac,$host_ip" \
    >"$tmp/run/machines.txt"
(
    cd "$tmp/run"
    exec ip netns exec "$ns_app" env WINEPREFIX="$tmp/prefix" DISPLAY="$DISPLAY" "$wine_run" "$app_exe"
) >"$tmp/app.log" 2>&1 &
app_pid=$!
watch_app=1

win=
find_window() { win=$(xdotool search --onlyvisible --name '^Rousefleet$' 2>/dev/null | head -n1) && [ -n "$win" ]; }
# The prefix is made first, inside the namespace.
until_ok 60 "window titled Rousefleet" find_window
eval "$(xdotool getwindowgeometry --shell "$win")"
# Three machines: one row of 44 less than the designed 261.
[ "$WIDTH" -eq 329 ] && [ "$HEIGHT" -eq 217 ] || fail "client area ${WIDTH}x${HEIGHT}, not 329x217"
readonly width=$WIDTH height=$HEIGHT
readonly buttons_y=$((height - 53))


park_pointer
until_ok 10 "start-up colours green/red/red" bars_are "$green" "$red" "$red"
rest_enabled=$(rest_look)
wake_enabled=$(wake_look)

# Clicking the sleeping row marks it; the other rows stay as they are.
click_at 100 "$(bar_y 2)"
until_ok 5 "marked row (green/red/yellow)" bars_are "$green" "$red" "$yellow"

click_at 160 $((buttons_y + 11))
seen=
until_ok 10 "magic packet at sleepy_host" sleepy_says "magic packet for $host_mac"

# Exactly one datagram, the 102 bytes for this MAC, to port 9 (sleepy_host
# listens there only) of the list's broadcast address.
expected=ffffffffffff$(printf "${host_mac//:/}%.0s" {1..16})
received=$(grep '^received' "$tmp/sleepy.log")
[ "$(grep -c '^received' "$tmp/sleepy.log")" -eq 1 ] || fail "more than one datagram: $received"
[[ "$received" =~ ^received\ 102\ bytes\ from\ $app_ip:[0-9]+\ to\ $broadcast:\ $expected$ ]] ||
    fail "unexpected datagram: $received"

waking_look() {
    bars_are "$green" "$red" "$yellow" && [ "$(wake_look)" != "$wake_enabled" ] && [ "$(rest_look)" != "$rest_enabled" ]
}
until_ok 5 "waking look (marked row, both buttons disabled)" waking_look
[ -z "$shot_dir" ] || cp "$tmp/now.png" "$tmp/waking.png"

# The row turns green only once the host is up, by a later poll.
watch_wake() {
    shot && seen=$(bars) || return 1
    case "$seen" in
    "$green / $red / $yellow") return 1 ;;
    "$green / $red / $green")
        sleepy_says awake || fail "row turned green before the host woke"
        return 0
        ;;
    *) fail "unexpected bars: $seen" ;;
    esac
}
until_ok $((boot_seconds + 3 * tick_seconds)) "green row" watch_wake
enabled_again() { shot && [ "$(wake_look)" = "$wake_enabled" ] && [ "$(rest_look)" = "$rest_enabled" ]; }
until_ok 5 "both buttons enabled again" enabled_again
if [ -n "$shot_dir" ]; then
    mkdir -p "$shot_dir"
    cp "$tmp/waking.png" "$shot_dir/waking.png"
    cp "$tmp/now.png" "$shot_dir/awake.png"
fi

# Alt+F4 closes the window, and the program ends with status 0.
xdotool windowfocus --sync "$win" 2>/dev/null || true
xdotool key --window "$win" alt+F4
app_ended() { ! kill -0 "$app_pid" 2>/dev/null; }
watch_app=
until_ok 10 "rousefleet.exe to exit" app_ended
status=0
wait "$app_pid" || status=$?
app_pid=
[ "$status" -eq 0 ] || fail "rousefleet.exe exited with status $status"

passed=1
echo "PASS: woken and seen green; run took ${SECONDS}s"
