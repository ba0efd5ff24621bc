#!/usr/bin/env bash
# `rousefleet --status` as a user with no right to ping, in a network
# namespace of its own whose ping group range is closed: every machine
# without a TCP port is "unknown" (never "asleep"), a machine with one is
# still probed by TCP, standard error says once why and what to change, and
# the status is 4. Only loopback addresses of that namespace are probed.
#
#   unprivileged_e2e.sh ROUSEFLEET
#
# Exit 77: skipped (not root, or a tool missing), unless CI is set.
set -euo pipefail
app_bin=$(realpath "${1:?rousefleet binary}")

source "$(dirname "$(realpath "$0")")/lib.sh"
[ "$(id -u)" -eq 0 ] || skip "needs root to make a network namespace and drop to another user"
for tool in unshare setpriv ip sysctl; do command -v "$tool" >/dev/null || skip "$tool is not installed"; done

tmp=$(mktemp -d /tmp/rousefleet-unprivileged.XXXXXX)
chmod 755 "$tmp"
trap 'rm -rf "$tmp"' EXIT
fail() {
    echo "FAIL: $*" >&2
    for f in out err; do [ -s "$tmp/$f" ] && { echo "--- $f"; cat "$tmp/$f"; }; done
    exit 1
}

# Port 9 of 127.0.0.3 has no listener: the refused connection is an answer,
# and knocking needs no privilege.
printf '127.255.255.255\nping-only,02:00:00:00:00:01,127.0.0.1\nwith-tcp,02:00:00:00:00:03,127.0.0.3,tcp:9\n' \
    >"$tmp/list.txt"
chmod 644 "$tmp/list.txt"
# A copy the other user can reach, wherever the build is.
cp "$app_bin" "$tmp/rousefleet"
chmod 755 "$tmp/rousefleet"

status=0
unshare --net bash -c '
    set -e
    ip link set lo up
    sysctl -q -w net.ipv4.ping_group_range="1 0"
    cd "$1"
    exec setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all --bounding-set=-all \
        env -i PATH=/usr/bin:/bin LANG=C.UTF-8 ${ASAN_OPTIONS:+ASAN_OPTIONS=$ASAN_OPTIONS} \
        "$2" --status --list list.txt
' bash "$tmp" "$tmp/rousefleet" >"$tmp/out" 2>"$tmp/err" || status=$?

[ "$status" -eq 4 ] || fail "exit status $status, wanted 4"
grep -qx "ping-only	127.0.0.1	unknown" "$tmp/out" || fail "the machine without a TCP port is not unknown"
grep -qx "with-tcp	127.0.0.3	awake" "$tmp/out" || fail "the machine with a TCP port was not probed by TCP"
grep -q "ping_group_range" "$tmp/err" || fail "standard error does not say how to allow pinging"
grep -q "setcap cap_net_raw" "$tmp/err" || fail "standard error does not name the setcap way"
[ "$(grep -c 'cannot be pinged' "$tmp/err")" -eq 1 ] || fail "the reason is not said exactly once"
echo "unknown, not asleep, without the right to ping; TCP still answers; status 4"
