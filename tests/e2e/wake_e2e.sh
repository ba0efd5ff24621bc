#!/usr/bin/env bash
# End to end: the real program, on a virtual X display, wakes a simulated
# sleeping host and watches it come up; then the same from a script, with
# no window. The program and the host each run in a network namespace made
# here, joined by a veth pair, so nothing either sends (the broadcast
# included) can leave the machine. The same steps and checks for both
# systems: the Linux program, or the Windows programs under Wine (with a
# Wine prefix started inside the program's namespace, since Wine's server
# makes the sockets).
#
#   wake_e2e.sh ROUSEFLEET SLEEPY_HOST CLOSE_WINDOW [SHOT_DIR]
#   wake_e2e.sh --windows ROUSEFLEET_EXE ROUSEFLEET_CLI_EXE SLEEPY_HOST WINE_RUN [SHOT_DIR]
#
# SHOT_DIR receives waking.png and awake.png. Exit 77: skipped (not root or a
# tool missing), unless CI is set, where that is a failure.
set -euo pipefail

windows=
if [ "${1:-}" = --windows ]; then
    windows=1
    shift
    app_bin=$(realpath "${1:?rousefleet.exe}")
    cli_bin=$(realpath "${2:?rousefleet-cli.exe}")
    sleepy_bin=$(realpath "${3:?sleepy_host binary}")
    wine_run=$(realpath "${4:?wine-run.sh}")
    shot_dir=${5:-}
else
    app_bin=${1:?rousefleet binary}
    sleepy_bin=${2:?sleepy_host binary}
    close_bin=${3:?close_window binary}
    shot_dir=${4:-}
fi

source "$(dirname "$(realpath "$0")")/lib.sh"
[ "$(id -u)" -eq 0 ] || skip "needs root to create network namespaces"
tools=(ip Xvfb xdotool import convert od)
if [ -n "$windows" ]; then tools+=(wine); else tools+=(xprop); fi
for tool in "${tools[@]}"; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
if [ -z "$windows" ]; then
    [ -x "$close_bin" ] || skip "close_window was not built (libx11-dev missing?)"
    # The program runs from a directory of its own.
    app_bin=$(realpath "$app_bin")
    sleepy_bin=$(realpath "$sleepy_bin")
    close_bin=$(realpath "$close_bin")
fi

# A /24 that exists only inside the two namespaces, one for each system so
# that both can run at once.
if [ -n "$windows" ]; then net=10.77.42 mac_base=02:52:46:00:00:1; else net=10.77.41 mac_base=02:52:46:00:00:0; fi
readonly net app_ip=$net.1 host_ip=$net.2 absent_ip=$net.3 broadcast=$net.255
readonly self_mac=${mac_base}1 host_mac=${mac_base}2 absent_mac=${mac_base}3
readonly boot_seconds=7 tick_seconds=5
# Under Wine the prefix is made at the first start.
if [ -n "$windows" ]; then window_wait=60 host_life=90; else window_wait=20 host_life=40; fi

# Namespaces carry our pid, so a run killed before its cleanup can be found
# and removed by the next one.
if [ -n "$windows" ]; then prefix=rf-we2e; else prefix=rf-e2e; fi
readonly prefix
ns_app=$prefix-app-$$
ns_host=$prefix-host-$$
drop_stale_namespaces "$prefix"

tmp=$(mktemp -d /tmp/rousefleet-e2e.XXXXXX)
app_pid= sleepy_pid= xvfb_pid= passed= watch_app=

cleanup() {
    # Every step runs, whatever an earlier one did.
    set +e
    local pid
    [ -z "$windows" ] || WINEPREFIX=$tmp/prefix wineserver -k 2>/dev/null
    for pid in $app_pid $sleepy_pid $xvfb_pid; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in $app_pid $sleepy_pid $xvfb_pid; do
        wait "$pid" 2>/dev/null || true
    done
    ip netns del "$ns_app" 2>/dev/null || true
    ip netns del "$ns_host" 2>/dev/null || true
    if [ -z "$passed" ]; then
        local log
        for log in app sleepy xvfb; do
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

now() { echo "$EPOCHREALTIME"; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

# --- the network: app <-> veth <-> host, and nothing else ---
ip netns add "$ns_app"
ip netns add "$ns_host"
ip link add rfa$$ netns "$ns_app" type veth peer name rfh$$ netns "$ns_host" address "$host_mac"
ip -n "$ns_app" addr add $app_ip/24 broadcast + dev rfa$$
ip -n "$ns_host" addr add $host_ip/24 broadcast + dev rfh$$
for ns in "$ns_app" "$ns_host"; do ip -n "$ns" link set lo up; done
ip -n "$ns_app" link set rfa$$ up
ip -n "$ns_host" link set rfh$$ up
# Wine pings through ping sockets, which the namespace keeps closed.
[ -z "$windows" ] || ip netns exec "$ns_app" sysctl -qw net.ipv4.ping_group_range="0 0"

# --- the sleeping host ---
ip netns exec "$ns_host" "$sleepy_bin" $host_mac $boot_seconds $host_life >"$tmp/sleepy.log" 2>&1 &
sleepy_pid=$!
until_ok 10 "sleepy_host listening" sleepy_says listening

# --- the display ---
start_display 640x480x24

# --- the program, in its own working directory and namespace ---
mkdir -p "$tmp/run" "$tmp/xdg"
# One Wine server for all of this run's programs, in their namespace.
[ -z "$windows" ] || ip netns exec "$ns_app" env WINEPREFIX="$tmp/prefix" "$wine_run" --keep
chmod 700 "$tmp/xdg"
# Windows lists are written with CRLF line ends.
if [ -n "$windows" ]; then eol=$'\r\n'; else eol=$'\n'; fi
printf "%s$eol" "#broadcast address of the test network" "$broadcast" "#name,MAC,IP" \
    "self,$self_mac,$app_ip" "absent,$absent_mac,$absent_ip" "sleepy,$host_mac,$host_ip" \
    >"$tmp/run/machines.txt"
# A clean environment, except for a sanitizer build's settings. Two of them
# are eased for system libraries under X: libxkbcommon-x11 hands strndup
# buffers without a terminating zero (legal, but strict_string_checks
# reports it), and libdbus leaks a buffer (lsan.supp).
sanitizer_env=("ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0"
    "LSAN_OPTIONS=${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(dirname "$(realpath "$0")")/lsan.supp")
[ -z "${UBSAN_OPTIONS:-}" ] || sanitizer_env+=("UBSAN_OPTIONS=$UBSAN_OPTIONS")
# Runs the program ($app_bin) or, with --cli, the script program, from the
# run folder inside the program's namespace.
run_program() {
    local bin=$app_bin
    if [ "${1:-}" = --cli ]; then
        shift
        bin=${cli_bin:-$app_bin}
    fi
    cd "$tmp/run"
    if [ -n "$windows" ]; then
        exec ip netns exec "$ns_app" env WINEPREFIX="$tmp/prefix" DISPLAY="$DISPLAY" "$wine_run" "$bin" "$@"
    fi
    exec ip netns exec "$ns_app" env -i PATH="$PATH" HOME="$tmp/run" LANG=C.UTF-8 ${DISPLAY:+DISPLAY="$DISPLAY"} \
        XDG_RUNTIME_DIR="$tmp/xdg" QT_QPA_PLATFORM=xcb "${sanitizer_env[@]}" "$bin" "$@"
}
(run_program) >"$tmp/app.log" 2>&1 &
app_pid=$!
watch_app=1

win=
find_window() { win=$(xdotool search --onlyvisible --name '^Rousefleet$' 2>/dev/null | head -n1) && [ -n "$win" ]; }
until_ok $window_wait "window titled Rousefleet" find_window
eval "$(xdotool getwindowgeometry --shell "$win")"
readonly width=$WIDTH height=$HEIGHT
readonly buttons_y=$((height - 53))


park_pointer
until_ok 10 "start-up colours green/red/red" bars_are "$green" "$red" "$red"
rest_enabled=$(rest_look)
wake_enabled=$(wake_look)

if [ -n "$windows" ]; then
    # Three machines: one row of 44 less than the designed 261.
    [ "$width" -eq 329 ] && [ "$height" -eq 217 ] || fail "client area ${width}x${height}, not 329x217"
else
    # The window carries the embedded icon in every size that was drawn.
    icons=$(xprop -len 2000000 -id "$win" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | tr -dc '0-9x\n' | sort -n | xargs)
    [ "$icons" = "16x16 20x20 24x24 32x32 40x40 48x48 64x64 128x128 256x256" ] || fail "window icon sizes: '$icons'"
fi

# Clicking the sleeping row marks it; the other rows stay as they are.
click_at 100 "$(bar_y 2)"
until_ok 5 "marked row (green/red/yellow)" bars_are "$green" "$red" "$yellow"

# Taken before the click, so a slow xdotool cannot make the poll look early.
clicked_at=$(now)
click_at 160 $((buttons_y + 11))
seen=
until_ok 10 "magic packet at sleepy_host" sleepy_says "magic packet for $host_mac"

# Exactly one datagram, the 102 bytes for this MAC, to the list's broadcast address.
expected=ffffffffffff$(printf "${host_mac//:/}%.0s" {1..16})
received=$(grep '^received' "$tmp/sleepy.log")
[ "$(grep -c '^received' "$tmp/sleepy.log")" -eq 1 ] || fail "more than one datagram: $received"
[[ "$received" =~ ^received\ 102\ bytes\ from\ $app_ip:[0-9]+\ to\ $broadcast:\ $expected$ ]] ||
    fail "unexpected datagram: $received"

waking_look() {
    bars_are "$green" "$red" "$yellow" && [ "$(wake_look)" != "$wake_enabled" ] && [ "$(rest_look)" != "$rest_enabled" ]
}
until_ok 5 "waking look (marked row, both buttons disabled)" waking_look

# Until it answers the row stays marked and both buttons disabled; it may
# turn green only once the host is up, and a later poll finds it so. Waited
# for as long as the host lives: how soon is no test's business here.
awake_at=
green_at=
repainted() {
    shot && seen=$(bars) || return 1
    [ "$seen" != "$green / $red / $yellow" ] ||
        { [ "$(wake_look)" != "$wake_enabled" ] && [ "$(rest_look)" != "$rest_enabled" ]; }
}
watch_wake() {
    if [ -z "$awake_at" ] && sleepy_says awake; then awake_at=$(now); fi
    shot && seen=$(bars) || return 1
    case "$seen" in
    "$green / $red / $yellow")
        if [ "$(wake_look)" = "$wake_enabled" ] || [ "$(rest_look)" = "$rest_enabled" ]; then
            # The buttons may be painted before the row that just answered:
            # only a marked row that stays so with the buttons enabled is wrong.
            until_ok 2 "consistent look (a button looked enabled while a wake was pending)" repainted
            return 1
        fi
        if [ -n "$shot_dir" ]; then cp "$tmp/now.png" "$tmp/waking.png"; fi
        return 1
        ;;
    "$green / $red / $green")
        sleepy_says awake || fail "row turned green before the host woke"
        green_at=$(now)
        [ -n "$awake_at" ] || awake_at=$green_at
        return 0
        ;;
    *) fail "unexpected bars: $seen" ;;
    esac
}
until_ok $host_life "green row" watch_wake
after_click=$(elapsed "$clicked_at" "$green_at")
after_boot=$(elapsed "$awake_at" "$green_at")
# Boot comes between the first and the second poll, so the second one finds it.
awk -v t="$after_click" -v lo=$((2 * tick_seconds)) 'BEGIN { exit !(t >= lo - 0.5) }' ||
    fail "green ${after_click}s after the click: polled before its second tick"

enabled_again() { shot && [ "$(wake_look)" = "$wake_enabled" ] && [ "$(rest_look)" = "$rest_enabled" ]; }
until_ok 5 "both buttons enabled again" enabled_again
if [ -n "$shot_dir" ]; then
    mkdir -p "$shot_dir"
    cp "$tmp/waking.png" "$shot_dir/waking.png"
    cp "$tmp/now.png" "$shot_dir/awake.png"
fi

# A close request (the "window manager's", or Alt+F4 under Wine) ends the
# program with status 0.
if [ -n "$windows" ]; then
    xdotool windowfocus --sync "$win" 2>/dev/null || true
    xdotool key --window "$win" alt+F4
else
    "$close_bin" "$win"
fi
app_ended() { ! kill -0 "$app_pid" 2>/dev/null; }
watch_app=
until_ok 10 "rousefleet to exit" app_ended
status=0
wait "$app_pid" || status=$?
app_pid=
[ "$status" -eq 0 ] || fail "rousefleet exited with status $status"

status=0
wait "$sleepy_pid" || status=$?
sleepy_pid=
[ "$status" -eq 0 ] || fail "sleepy_host exited with status $status"

# --- the same from a script, with no display at all ---
ip netns exec "$ns_host" "$sleepy_bin" $host_mac $boot_seconds $host_life >"$tmp/sleepy.log" 2>&1 &
sleepy_pid=$!
until_ok 10 "sleepy_host listening again" sleepy_says listening
# No display for the Linux program; Wine's desktop stays as Windows' would.
[ -n "$windows" ] || unset DISPLAY
# A Windows console writes CRLF line ends.
script() { (run_program --cli "$@") | tr -d '\r'; return "${PIPESTATUS[0]}"; }
status=0
script --status >"$tmp/status.out" 2>"$tmp/status.err" || status=$?
[ "$status" -eq 3 ] || fail "--status: exit status $status, wanted 3 (stderr: $(cat "$tmp/status.err"))"
grep -qx "sleepy"$'\t'"$host_ip"$'\t'"asleep" "$tmp/status.out" || fail "--status: $(cat "$tmp/status.out")"
grep -qx "self"$'\t'"$app_ip"$'\t'"awake" "$tmp/status.out" || fail "--status: $(cat "$tmp/status.out")"

status=0
script --wake sleepy --wait 30 >"$tmp/wake.out" 2>"$tmp/wake.err" || status=$?
[ "$status" -eq 0 ] || fail "--wake: exit status $status (out: $(cat "$tmp/wake.out"), err: $(cat "$tmp/wake.err"))"
grep -q "^magic packet for $host_mac" "$tmp/sleepy.log" || fail "--wake sent no magic packet"
line=$(cat "$tmp/wake.out")
[[ "$line" =~ ^sleepy$'\t'$host_ip$'\t'awake\ after\ ([0-9]+)\ s$ ]] || fail "--wake printed: $line"
[ "${BASH_REMATCH[1]}" -ge "$boot_seconds" ] || fail "--wake: awake before the host booted: $line"
echo "from a script: $line"
status=0
wait "$sleepy_pid" || status=$?
sleepy_pid=
[ "$status" -eq 0 ] || fail "sleepy_host exited with status $status"

# --- a machine with a SecureOn password that listens on port 7 ---
readonly password=11:22:33:44:55:66 password_hex=112233445566
ip netns exec "$ns_host" "$sleepy_bin" $host_mac $boot_seconds $host_life 7 $password_hex >"$tmp/sleepy.log" 2>&1 &
sleepy_pid=$!
until_ok 10 "sleepy_host listening on port 7" sleepy_says listening
printf "%s$eol" "$broadcast" "sleepy,$host_mac,$host_ip,port:7,password:$password" >"$tmp/run/machines.txt"
chmod 600 "$tmp/run/machines.txt"
status=0
script --wake sleepy --wait 30 >"$tmp/wake.out" 2>"$tmp/wake.err" || status=$?
[ "$status" -eq 0 ] || fail "--wake with port: and password:: exit status $status (err: $(cat "$tmp/wake.err"))"
grep -q "^magic packet for $host_mac" "$tmp/sleepy.log" || fail "no packet with the password at port 7: $(cat "$tmp/sleepy.log")"
[ "$(grep -c '^received' "$tmp/sleepy.log")" -eq 1 ] || fail "more than one datagram: $(grep '^received' "$tmp/sleepy.log")"
! grep -qi -e "$password" -e "$password_hex" "$tmp/wake.out" "$tmp/wake.err" || fail "the password was printed"
echo "with port: and password:: $(cat "$tmp/wake.out")"
status=0
wait "$sleepy_pid" || status=$?
sleepy_pid=
[ "$status" -eq 0 ] || fail "sleepy_host exited with status $status"

passed=1
echo "PASS: green ${after_click}s after Wake, ${after_boot}s after the host woke; run took ${SECONDS}s"
