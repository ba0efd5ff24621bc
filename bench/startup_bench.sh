#!/usr/bin/env bash
# Start-up with 200 sleeping machines: the time from starting the program
# until its window is on screen (list loaded and probed), for the Linux build
# and for rousefleet.exe under Wine, in the same network namespace, several
# runs each. The machines sit on the program's own link and nobody answers
# their ARP, as sleeping machines do. Needs root, Xvfb, xdotool and Wine.
#
#   bench/startup_bench.sh [RUNS]    (after scripts/test.sh and scripts/windows.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
linux_bin=$root/build/app/rousefleet
windows_exe=$root/build-win/win/rousefleet.exe
runs=${1:-5}
[ -x "$linux_bin" ] && [ -f "$windows_exe" ] || { echo "build both programs first" >&2; exit 1; }

ns=rf-startup-$$
tmp=$(mktemp -d /tmp/rousefleet-startup.XXXXXX)
xvfb_pid=
cleanup() {
    set +e
    WINEPREFIX=$tmp/prefix wineserver -k 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    ip netns del "$ns" 2>/dev/null
    ip netns del "$ns-peer" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT

ip netns add "$ns"
ip netns add "$ns-peer"
ip link add rfs$$ netns "$ns" type veth peer name rfp$$ netns "$ns-peer"
ip -n "$ns" addr add 10.213.12.1/24 broadcast + dev rfs$$
for n in "$ns" "$ns-peer"; do ip -n "$n" link set lo up; done
ip -n "$ns" link set rfs$$ up
ip -n "$ns-peer" link set rfp$$ up
ip netns exec "$ns" sysctl -qw net.ipv4.ping_group_range="0 2147483647"

mkdir -p "$tmp/run" "$tmp/xdg"
chmod 700 "$tmp/xdg"
{
    printf '10.213.12.255\n'
    for i in $(seq 2 201); do printf 's%d,02:00:00:00:12:%02x,10.213.12.%d\n' "$i" "$i" "$i"; done
} >"$tmp/run/machines.txt"
# The same start with no machine at all: what the program and Wine cost alone.
mkdir -p "$tmp/empty"
printf '10.213.12.255\n' >"$tmp/empty/machines.txt"

exec 3>"$tmp/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 >/dev/null 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 50); do [ -s "$tmp/display" ] && break; sleep 0.1; done
export DISPLAY=:$(tr -d '[:space:]' <"$tmp/display")

# Seconds from the start until a window titled Rousefleet is visible.
time_to_window() {
    local folder=$1 start end pid
    shift
    ip netns exec "$ns" ip neigh flush all
    start=$EPOCHREALTIME
    (cd "$folder" && exec ip netns exec "$ns" env WINEPREFIX="$tmp/prefix" XDG_RUNTIME_DIR="$tmp/xdg" "$@") \
        >/dev/null 2>&1 &
    pid=$!
    local limit=$((SECONDS + 30))
    until xdotool search --onlyvisible --name '^Rousefleet$' >/dev/null 2>&1; do
        [ "$SECONDS" -lt "$limit" ] || break
        sleep 0.01
    done
    end=$EPOCHREALTIME
    kill "$pid" 2>/dev/null || true
    WINEPREFIX=$tmp/prefix wineserver -k 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    limit=$((SECONDS + 10))
    while xdotool search --onlyvisible --name '^Rousefleet$' >/dev/null 2>&1 && [ "$SECONDS" -lt "$limit" ]; do
        sleep 0.05
    done
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }'
}

# The prefix is made once, outside the timing.
ip netns exec "$ns" env WINEPREFIX="$tmp/prefix" "$root/cmake/wine-run.sh"
linux=() windows=() linuxEmpty=() windowsEmpty=()
for _ in $(seq "$runs"); do
    linux+=("$(time_to_window "$tmp/run" env QT_QPA_PLATFORM=xcb "$linux_bin")")
    windows+=("$(time_to_window "$tmp/run" "$root/cmake/wine-run.sh" "$windows_exe")")
    linuxEmpty+=("$(time_to_window "$tmp/empty" env QT_QPA_PLATFORM=xcb "$linux_bin")")
    windowsEmpty+=("$(time_to_window "$tmp/empty" "$root/cmake/wine-run.sh" "$windows_exe")")
done
echo "window on screen after (s), $runs runs:"
echo "                   200 sleeping machines    no machine"
echo "  Linux (Qt)       ${linux[*]}    ${linuxEmpty[*]}"
echo "  Windows (Wine)   ${windows[*]}    ${windowsEmpty[*]}"
