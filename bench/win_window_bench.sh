#!/usr/bin/env bash
# The window on screen with sleeping machines: rousefleet.exe under Wine
# against the Linux window, in one run, with 200 and with 1,000 machines.
# The machines sit on the program's own link and nobody answers their ARP,
# as sleeping machines do (no neighbour entry: every start asks anew). Each
# start is timed from the command to a visible window titled Rousefleet
# (list loaded and probed); the figure is the median of RUNS starts, and the
# ratio Windows / Linux is given for each fleet. An empty list shows what
# each program costs before it asks anything.
#
# Wine is kept running between starts (as Windows' own desktop is), so the
# figures are the program's; the first start of a cold prefix is shown
# apart. Needs root, Xvfb, xdotool and Wine.
#
#   bench/win_window_bench.sh [RUNS]
#   LINUX_BIN=... WINDOWS_EXE=... bench/win_window_bench.sh   (other builds)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
linux_bin=${LINUX_BIN:-$root/build/app/rousefleet}
windows_exe=${WINDOWS_EXE:-$root/build-win/win/rousefleet.exe}
runs=${1:-5}
[ "$(id -u)" -eq 0 ] || { echo "needs root to make network namespaces" >&2; exit 1; }
[ -x "$linux_bin" ] && [ -f "$windows_exe" ] || { echo "build both programs first" >&2; exit 1; }
for tool in ip wine Xvfb xdotool; do command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }; done

ns=rf-winbench-$$
tmp=$(mktemp -d /tmp/rousefleet-winbench.XXXXXX)
xvfb_pid= keeper_pid=
cleanup() {
    set +e
    [ -n "$keeper_pid" ] && kill "$keeper_pid" 2>/dev/null
    WINEPREFIX=$tmp/prefix wineserver -k 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    ip netns del "$ns" 2>/dev/null
    ip netns del "$ns-peer" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT

# One /22 on a veth pair whose far end owns nothing: 1,000 addresses that
# resolve to nobody.
ip netns add "$ns"
ip netns add "$ns-peer"
ip link add rfb$$ netns "$ns" type veth peer name rfq$$ netns "$ns-peer"
ip -n "$ns" addr add 10.215.0.1/22 broadcast + dev rfb$$
for n in "$ns" "$ns-peer"; do ip -n "$n" link set lo up; done
ip -n "$ns" link set rfb$$ up
ip -n "$ns-peer" link set rfq$$ up
ip netns exec "$ns" sysctl -qw net.ipv4.ping_group_range="0 2147483647"

for count in 0 200 1000; do
    mkdir -p "$tmp/fleet$count"
    {
        printf '10.215.3.255\n'
        for i in $(seq 2 $((count + 1))); do
            hi=$((i / 256)) lo=$((i % 256))
            printf 's%d,02:00:00:00:%02x:%02x,10.215.%d.%d\n' "$i" "$hi" "$lo" "$hi" "$lo"
        done
    } >"$tmp/fleet$count/machines.txt"
done

exec 3>"$tmp/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 >/dev/null 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 50); do [ -s "$tmp/display" ] && break; sleep 0.1; done
export DISPLAY=:$(tr -d '[:space:]' <"$tmp/display")
mkdir -p "$tmp/xdg"
chmod 700 "$tmp/xdg"

visible() { xdotool search --onlyvisible --name '^Rousefleet$' >/dev/null 2>&1; }
# A visible window of that title that was not there before (`seen`): the
# start being timed, not a window the last one left behind.
new_window() {
    local id
    for id in $(xdotool search --onlyvisible --name '^Rousefleet$' 2>/dev/null); do
        [[ " $seen " == *" $id "* ]] || return 0
    done
    return 1
}

# Seconds from the start until the window is visible; the program is then
# ended and its window waited out.
time_to_window() {
    local folder=$1 start end pid limit seen
    shift
    ip netns exec "$ns" ip neigh flush all
    seen=$(xdotool search --name '^Rousefleet$' 2>/dev/null | tr '\n' ' ' || true)
    start=$EPOCHREALTIME
    (cd "$folder" && exec ip netns exec "$ns" env WINEPREFIX="$tmp/prefix" XDG_RUNTIME_DIR="$tmp/xdg" "$@") \
        >/dev/null 2>&1 &
    pid=$!
    limit=$((SECONDS + 60))
    until new_window; do
        [ "$SECONDS" -lt "$limit" ] || break
        sleep 0.01
    done
    end=$EPOCHREALTIME
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    limit=$((SECONDS + 10))
    while visible && [ "$SECONDS" -lt "$limit" ]; do sleep 0.05; done
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }'
}

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The prefix is made outside the timing; its first window start is cold.
ip netns exec "$ns" env WINEPREFIX="$tmp/prefix" "$root/cmake/wine-run.sh"
cold=$(time_to_window "$tmp/fleet200" "$root/cmake/wine-run.sh" "$windows_exe")
# Wine's server, services and desktop stay up from here on.
mkfifo "$tmp/keep"
(exec ip netns exec "$ns" env WINEPREFIX="$tmp/prefix" WINEDEBUG=-all wine cmd.exe <"$tmp/keep" >/dev/null 2>&1) &
keeper_pid=$!
exec 4>"$tmp/keep"

declare -A linux windows
for count in 0 200 1000; do
    linux[$count]= windows[$count]=
    for _ in $(seq "$runs"); do
        linux[$count]+=" $(time_to_window "$tmp/fleet$count" env QT_QPA_PLATFORM=xcb "$linux_bin")"
        windows[$count]+=" $(time_to_window "$tmp/fleet$count" "$root/cmake/wine-run.sh" "$windows_exe")"
    done
done
exec 4>&-

echo "window on screen after (s), $runs runs each, sleeping on-link machines:"
# shellcheck disable=SC2086
l0=$(median ${linux[0]}) w0=$(median ${windows[0]})
for count in 200 1000 0; do
    # shellcheck disable=SC2086
    l=$(median ${linux[$count]}) w=$(median ${windows[$count]})
    printf '  %4d machines  Linux (Qt) %s  median %s\n' "$count" "${linux[$count]}" "$l"
    printf '                 Windows (Wine) %s  median %s\n' "${windows[$count]}" "$w"
    [ "$count" -eq 0 ] && break  # what each program and its toolkit cost alone
    awk -v l="$l" -v w="$w" 'BEGIN { printf "                 Windows / Linux: %.2f (goal: 1.5 at most)\n", w / l }'
    # What the machines add to each program's own start (the empty list's).
    awk -v l="$l" -v w="$w" -v l0="$l0" -v w0="$w0" \
        'BEGIN { printf "                 added by the machines: Linux %.2f, Windows %.2f, Windows / Linux: %.2f\n", l - l0, w - w0, (w - w0) / (l - l0) }'
done
echo "  first start of a cold prefix (Wine's server and desktop starting too), 200 machines: $cold"
