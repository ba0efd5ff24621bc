#!/usr/bin/env bash
# `rousefleet --status` on a list that mixes IPv4 and IPv6 machines, read by
# the real program: one host in a namespace made here answers on its IPv4
# address, its global IPv6 address and its link-local one (with its zone);
# an address of each family that nobody holds is asleep. Status 3 (not all
# awake), each machine on its own line. Nothing leaves the namespaces.
#
#   mixed_status_e2e.sh ROUSEFLEET
#
# Exit 77: skipped (not root, or a tool missing), unless CI is set.
set -euo pipefail
app_bin=$(realpath "${1:?rousefleet binary}")

source "$(dirname "$(realpath "$0")")/lib.sh"
[ "$(id -u)" -eq 0 ] || skip "needs root to make network namespaces"
command -v ip >/dev/null || skip "ip is not installed"

ns=rf-mix-$$
tmp=$(mktemp -d /tmp/rousefleet-mixed.XXXXXX)
cleanup() {
    set +e
    ip netns del "$ns" 2>/dev/null
    ip netns del "$ns-h" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    for f in out err; do [ -s "$tmp/$f" ] && { echo "--- $f"; cat "$tmp/$f"; }; done
    exit 1
}
drop_stale_namespaces rf-mix

#  program's namespace: rfm0 10.233.0.1/24, fd00:233::1/64, fe80::1
#  host's: eth0 10.233.0.2/24, fd00:233::2/64, fe80::2
ip netns add "$ns"
ip netns add "$ns-h"
ip -n "$ns" link set lo up
ip -n "$ns-h" link set lo up
ip link add rfm0 netns "$ns" type veth peer name eth0 netns "$ns-h"
for side in "$ns rfm0 1" "$ns-h eth0 2"; do
    set -- $side
    ip -n "$1" link set "$2" addrgenmode none
    ip -n "$1" addr add "10.233.0.$3/24" broadcast + dev "$2"
    ip -n "$1" addr add "fd00:233::$3/64" dev "$2" nodad
    ip -n "$1" addr add "fe80::$3/64" dev "$2" nodad
    ip -n "$1" link set "$2" up
done
mac=$(ip -n "$ns-h" -br link show eth0 | awk '{ print $3 }')

cat >"$tmp/machines.txt" <<LIST
#broadcast address
10.233.0.255
v4-awake,$mac,10.233.0.2
v6-awake,$mac,fd00:233::2
v6-link-local,$mac,fe80::2%rfm0
v4-asleep,02:00:00:00:23:03,10.233.0.3
v6-asleep,02:00:00:00:23:04,fd00:233::3
LIST

status=0
ip netns exec "$ns" "$app_bin" --status --list "$tmp/machines.txt" >"$tmp/out" 2>"$tmp/err" || status=$?
[ "$status" -eq 3 ] || fail "--status on the mixed list exited $status, not 3"
expected=$(printf '%s\t%s\t%s\n' v4-awake 10.233.0.2 awake v6-awake fd00:233::2 awake \
    v6-link-local fe80::2%rfm0 awake v4-asleep 10.233.0.3 asleep v6-asleep fd00:233::3 asleep)
[ "$(cat "$tmp/out")" = "$expected" ] || fail "--status did not tell each machine of either family as it is"
echo "mixed list: every machine told by its own family"
