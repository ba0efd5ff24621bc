#!/usr/bin/env bash
# `rousefleet --discover` against fping on the same ranges, in one run:
# a /24 and a /22 on the program's own link, AWAKE hosts answering and every
# other address sleeping (nobody answers its ARP, as a sleeping machine
# does; the neighbour table is flushed before every run). The name server
# is an address nobody holds, as on many LANs and test benches: every
# reverse lookup waits out its time-out. fping is asked the same (two
# tries, 500 ms each) and gives only addresses; rousefleet also writes MACs
# and names. Both must find every awake host. Needs root.
#
#   bench/discover_bench.sh [RUNS] [AWAKE]
#   ROUSEFLEET=... bench/discover_bench.sh      (another build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
app_bin=${ROUSEFLEET:-$root/build/app/rousefleet}
runs=${1:-5}
awake=${2:-20}
[ "$(id -u)" -eq 0 ] || { echo "needs root to make network namespaces" >&2; exit 1; }
[ -x "$app_bin" ] || { echo "build rousefleet first ($app_bin)" >&2; exit 1; }
command -v fping >/dev/null || { echo "fping is missing" >&2; exit 1; }

ns=rf-discbench-$$
tmp=$(mktemp -d /tmp/rousefleet-discbench.XXXXXX)
cleanup() {
    set +e
    ip netns del "$ns" 2>/dev/null
    ip netns del "$ns-lan" 2>/dev/null
    rm -rf "/etc/netns/$ns" "$tmp"
}
trap cleanup EXIT

# 10.233.0.0/22 on one link; the awake hosts are the first AWAKE addresses
# from .10 of the first /24, all held by one peer.
ip netns add "$ns"
ip netns add "$ns-lan"
ip link add rfdb$$ netns "$ns" type veth peer name rfdl$$ netns "$ns-lan"
ip -n "$ns" addr add 10.233.0.1/22 dev rfdb$$
for n in "$ns" "$ns-lan"; do ip -n "$n" link set lo up; done
ip -n "$ns" link set rfdb$$ up
ip -n "$ns-lan" link set rfdl$$ up
for i in $(seq 10 $((9 + awake))); do ip -n "$ns-lan" addr add "10.233.0.$i/22" dev rfdl$$; done
ip netns exec "$ns" sysctl -qw net.ipv4.ping_group_range="0 2147483647"
mkdir -p "/etc/netns/$ns"
printf 'nameserver 10.233.3.99\n' >"/etc/netns/$ns/resolv.conf"
printf 'hosts: files dns\n' >"/etc/netns/$ns/nsswitch.conf"

# Seconds for one run; the addresses found go to $tmp/found.
timed() {
    ip netns exec "$ns" ip neigh flush all
    local start=$EPOCHREALTIME
    ip netns exec "$ns" "$@" >"$tmp/raw" 2>/dev/null || true
    local end=$EPOCHREALTIME
    # The awake hosts share one card, so one MAC answers for them all:
    # --discover writes them as comments naming the address it answered for.
    grep -oE '10\.233\.[0-9]+\.[0-9]+$|^10\.233\.[0-9]+\.[0-9]+|^#[^ ]* \(10\.233\.[0-9]+\.[0-9]+\) answered from' \
        "$tmp/raw" | grep -oE '10\.233\.[0-9]+\.[0-9]+' | grep -v '^10.233.3.255$' |
        grep -v '^10.233.0.255$' | sort -u >"$tmp/found"
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }'
}
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "discovery of $awake awake hosts among sleeping addresses, $runs runs each (s):"
for range in 10.233.0.0/24 10.233.0.0/22; do
    ours= theirs= missed=0
    for _ in $(seq "$runs"); do
        ours+=" $(timed "$app_bin" --discover "$range")"
        # Machine lines only: the program's own address is a comment.
        [ "$(grep -c . "$tmp/found")" -ge "$awake" ] || missed=$((missed + 1))
        theirs+=" $(timed fping -a -q -r 1 -t 500 -g "$range")"
        [ "$(grep -c . "$tmp/found")" -ge "$awake" ] || missed=$((missed + 1))
    done
    # shellcheck disable=SC2086
    o=$(median $ours) t=$(median $theirs)
    printf '  %-15s rousefleet --discover %s  median %s\n' "$range" "$ours" "$o"
    printf '  %-15s fping -a -g           %s  median %s\n' "" "$theirs" "$t"
    awk -v o="$o" -v t="$t" 'BEGIN { printf "                  rousefleet / fping: %.2f\n", o / t }'
    [ "$missed" -eq 0 ] || echo "  WARNING: $missed runs missed awake hosts"
done
