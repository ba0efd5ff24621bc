#!/usr/bin/env bash
# The program given CAP_NET_RAW by file capabilities (the README's setcap
# line), started by an ordinary user in a network namespace whose ping
# group range is closed, so that only a raw socket can ping:
#   - it still probes (through the raw sockets its probe helper opened at
#     start);
#   - once started it holds the capability neither in its effective nor in
#     its permitted set, and no raw or packet socket at all: those live in
#     the probe helper, which holds no capability either, may gain none and
#     runs under its seccomp filter; without the capability there is no
#     helper;
#   - a style plugin named by QT_PLUGIN_PATH and QT_STYLE_OVERRIDE is not
#     loaded, while the same program without the capability does load it
#     (so the plugin itself is known to work).
# Only loopback addresses of that namespace are probed.
#
#   capability_e2e.sh ROUSEFLEET PLUGIN_DIR
#
# Exit 77: skipped (not root, or a tool missing), unless CI is set.
set -euo pipefail
app_bin=$(realpath "${1:?rousefleet binary}")
plugin_dir=$(realpath "${2:?directory holding styles/ with the marker plugin}")

source "$(dirname "$(realpath "$0")")/lib.sh"
[ "$(id -u)" -eq 0 ] || skip "needs root to set file capabilities and drop to another user"
for tool in unshare setpriv setcap ip sysctl Xvfb xdotool; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done

tmp=$(mktemp -d /tmp/rousefleet-capability.XXXXXX)
chmod 755 "$tmp"
app_pid= xvfb_pid=
cleanup() {
    for pid in $app_pid $xvfb_pid; do kill "$pid" 2>/dev/null; done
    for pid in $app_pid $xvfb_pid; do wait "$pid" 2>/dev/null; done
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    for f in out err app.err; do [ -s "$tmp/$f" ] && { echo "--- $f"; cat "$tmp/$f"; }; done
    exit 1
}

printf '127.255.255.255\nlocal,02:00:00:00:00:01,127.0.0.1\n' >"$tmp/list.txt"
chmod 644 "$tmp/list.txt"
cp -r "$plugin_dir" "$tmp/plugins"
chmod -R a+rX "$tmp/plugins"
mkdir -m 1777 "$tmp/marks"  # where the plugin, run as nobody, leaves its mark
# Copies the other user can reach, one of them with the capability.
cp "$app_bin" "$tmp/plain"
cp "$app_bin" "$tmp/capable"
chmod 755 "$tmp/plain" "$tmp/capable"
setcap cap_net_raw+ep "$tmp/capable"

# Runs PROGRAM ARGS... as nobody in a namespace of its own where only a raw
# socket can ping; run in a subshell, the program keeps its process id.
as_nobody() {
    exec unshare --net bash -c '
        set -e
        ip link set lo up
        sysctl -q -w net.ipv4.ping_group_range="1 0"
        dir=$1
        shift
        cd "$dir"
        exec setpriv --reuid=65534 --regid=65534 --clear-groups \
            env -i PATH=/usr/bin:/bin LANG=C.UTF-8 ${DISPLAY:+DISPLAY=$DISPLAY} \
            ${ASAN_OPTIONS:+ASAN_OPTIONS=$ASAN_OPTIONS} ${LSAN_OPTIONS:+LSAN_OPTIONS=$LSAN_OPTIONS} \
            QT_PLUGIN_PATH="$dir/plugins" QT_STYLE_OVERRIDE=rfmarker RF_MARKER="$dir/marks/${1##*/}" "$@"
    ' bash "$tmp" "$@"
}

# The probe still works through the sockets opened before the drop.
status=0
(as_nobody ./capable --status --list list.txt) >"$tmp/out" 2>"$tmp/err" || status=$?
[ "$status" -eq 0 ] || fail "--status with the capability: exit status $status, wanted 0"
grep -qx "local	127.0.0.1	awake" "$tmp/out" || fail "the answering machine is not awake"

start_display 640x480x24
window_up() { xdotool search --name '^Rousefleet$' >/dev/null 2>&1; }
cap_line() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$app_pid/status"; }

# Starts the window from COPY and waits until it is on screen: by then Qt
# has made its style.
show_window() {
    (as_nobody "./$1" --list list.txt) >/dev/null 2>"$tmp/app.err" &
    app_pid=$!
    watch_app=1
    until_ok 30 "window of $1" window_up
}
# The raw and packet sockets PID holds, counted against the kernel's lists
# of its network namespace.
privileged_sockets() {
    comm -12 <(for fd in /proc/"$1"/fd/*; do readlink "$fd"; done 2>/dev/null |
                   sed -n 's/^socket:\[\([0-9]*\)\]$/\1/p' | sort -u) \
             <({ awk 'NR > 1 { print $10 }' /proc/"$1"/net/raw; awk 'NR > 1 { print $9 }' /proc/"$1"/net/packet; } |
                   sort -u) | wc -l
}
probe_helper() { pgrep -P "$app_pid" -x rousefleet-net || true; }
close_window() {
    kill "$app_pid" 2>/dev/null
    wait "$app_pid" 2>/dev/null || true
    app_pid= watch_app=
    until_ok 10 "window gone" bash -c '! xdotool search --name "^Rousefleet\$" >/dev/null 2>&1'
}

show_window plain
[ -e "$tmp/marks/plain" ] || fail "without the capability the environment's style plugin was not loaded: the test cannot tell"
[ -z "$(probe_helper)" ] || fail "a probe helper was started without the capability"
close_window

show_window capable
[ "$(cap_line CapPrm)" = 0000000000000000 ] || fail "CAP_NET_RAW still permitted: CapPrm $(cap_line CapPrm)"
[ "$(cap_line CapEff)" = 0000000000000000 ] || fail "a capability is still effective: CapEff $(cap_line CapEff)"
[ ! -e "$tmp/marks/capable" ] || fail "the style plugin named by the environment was loaded into the capable program"
[ "$(privileged_sockets "$app_pid")" -eq 0 ] || fail "the window's process holds a raw or packet socket"
helper=$(probe_helper)
[ -n "$helper" ] || fail "no probe helper beside the capable window"
[ "$(privileged_sockets "$helper")" -gt 0 ] || fail "the probe helper holds no raw or packet socket"
for line in "CapPrm:	0000000000000000" "CapEff:	0000000000000000" "NoNewPrivs:	1" "Seccomp:	2"; do
    grep -qx "$line" "/proc/$helper/status" || fail "the probe helper's status lacks \"$line\""
done
close_window
# Gone, or a zombie waiting for whoever inherited it.
helper_gone() { [ ! -e "/proc/$helper" ] || grep -q "^State:.*Z" "/proc/$helper/status" 2>/dev/null; }
until_ok 5 "probe helper gone with the window" helper_gone
echo "probes through the helper's raw sockets; the window holds none; CapPrm and CapEff 0; the helper confined; the environment's plugin not loaded"
