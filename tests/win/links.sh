#!/usr/bin/env bash
# The Windows sender on a machine with several network cards, under Wine in
# network namespaces made here, so nothing it sends (the limited broadcast
# included) can leave the machine.
#
#   links.sh TEST_EXE SLEEPY_HOST WINE_RUN
#
#   app  rfl-a0 10.216.1.1/24  <--veth-->  10.216.1.2/24 "far1" (a listener on port 9)
#               fd72:16:1::1/64             fd72:16:1::2/64 (an IPv6 listener on port 9)
#        rfl-b0 10.216.2.1/24  <--veth-->  10.216.2.2/24 "far2" (a listener on port 9)
#               fd72:16:2::1/64             fd72:16:2::2/64 (an IPv6 listener on port 9)
#        rfl-c0 10.216.3.1/24  <--veth-->  "far3", left down
#   the app's default route goes by far1, which forwards nothing: the
#   resolver's queries end there. 10.217.0.0/16 is routed by far2, and
#   10.216.1.77 has a permanent neighbour entry (for the list check), and so
#   has fd72:16:1::77. IPv6 addresses are made without duplicate detection,
#   so that none is tentative when the test starts.
#
# The listeners are sleepy_host, which logs every datagram with its source
# and destination and is never sent its own MAC, and ear6 (found beside it),
# which does the same for IPv6. Wine runs with a prefix of
# its own started inside the app namespace. Exit 77: skipped (not root or a
# tool missing), unless CI is set, where that is a failure.
set -euo pipefail

test_exe=$(realpath "${1:?Windows test executable}")
sleepy_bin=$(realpath "${2:?sleepy_host binary}")
ear6_bin=$(dirname "$sleepy_bin")/ear6
wine_run=$(realpath "${3:?wine-run.sh}")

source "$(dirname "$(realpath "$0")")/../e2e/lib.sh"
[ "$(id -u)" -eq 0 ] || skip "needs root to make network namespaces"
for tool in ip wine wineboot; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done

readonly mac1=02:52:46:01:00:02 mac2=02:52:46:02:00:02 listener_mac=02:52:46:ff:ff:ff

# Namespaces carry our pid, so a run killed before its cleanup can be found
# and removed by the next one.
readonly prefix=rf-links
ns_app=$prefix-app-$$
ns_far1=$prefix-far1-$$
ns_far2=$prefix-far2-$$
ns_far3=$prefix-far3-$$
drop_stale_namespaces $prefix

tmp=$(mktemp -d /tmp/rousefleet-winlinks.XXXXXX)
pids=()
fail() {
    for far in far1 far2; do cat "$tmp/$far.log" "$tmp/$far.ear6.log" 2>/dev/null; done
    echo "FAIL: $*" >&2
    exit 1
}

cleanup() {
    set +e
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
    # The prefix's server and device process end with it.
    WINEPREFIX=$tmp/prefix wineserver -k 2>/dev/null
    for ns in "$ns_app" "$ns_far1" "$ns_far2" "$ns_far3"; do ip netns del "$ns" 2>/dev/null; done
    rm -rf "$tmp"
}
trap cleanup EXIT

in_ns() { local ns=$1; shift; ip netns exec "$ns" "$@"; }

for ns in "$ns_app" "$ns_far1" "$ns_far2" "$ns_far3"; do
    ip netns add "$ns"
    in_ns "$ns" ip link set lo up
done
ip link add rfl-a0 netns "$ns_app" type veth peer name rfl-a1 netns "$ns_far1"
ip link add rfl-b0 netns "$ns_app" type veth peer name rfl-b1 netns "$ns_far2"
ip link add rfl-c0 netns "$ns_app" type veth peer name rfl-c1 netns "$ns_far3"
for link in "$ns_app rfl-a0" "$ns_app rfl-b0" "$ns_app rfl-c0" "$ns_far1 rfl-a1" "$ns_far2 rfl-b1"; do
    set -- $link
    in_ns "$1" sysctl -qw "net.ipv6.conf.$2.accept_dad=0"
done
in_ns "$ns_far1" ip link set rfl-a1 address $mac1
in_ns "$ns_far2" ip link set rfl-b1 address $mac2
in_ns "$ns_app" ip addr add 10.216.1.1/24 dev rfl-a0
in_ns "$ns_app" ip addr add 10.216.2.1/24 dev rfl-b0
in_ns "$ns_app" ip addr add 10.216.3.1/24 dev rfl-c0
in_ns "$ns_far1" ip addr add 10.216.1.2/24 dev rfl-a1
in_ns "$ns_far2" ip addr add 10.216.2.2/24 dev rfl-b1
in_ns "$ns_app" ip addr add fd72:16:1::1/64 dev rfl-a0 nodad
in_ns "$ns_app" ip addr add fd72:16:2::1/64 dev rfl-b0 nodad
in_ns "$ns_app" ip addr add fd72:16:3::1/64 dev rfl-c0 nodad
in_ns "$ns_far1" ip addr add fd72:16:1::2/64 dev rfl-a1 nodad
in_ns "$ns_far2" ip addr add fd72:16:2::2/64 dev rfl-b1 nodad
for link in "$ns_app rfl-a0" "$ns_app rfl-b0" "$ns_far1 rfl-a1" "$ns_far2 rfl-b1" "$ns_far3 rfl-c1"; do
    set -- $link
    in_ns "$1" ip link set "$2" up
done
in_ns "$ns_app" ip route add default via 10.216.1.2 dev rfl-a0
# For the list check: a subnet behind far2 with a route of its own, and an
# address whose neighbour entry holds a MAC no list gives it.
in_ns "$ns_app" ip route add 10.217.0.0/16 via 10.216.2.2 dev rfl-b0
in_ns "$ns_app" ip neigh add 10.216.1.77 lladdr 02:52:46:77:77:77 dev rfl-a0 nud permanent
in_ns "$ns_app" ip -6 neigh add fd72:16:1::77 lladdr 02:52:46:77:77:78 dev rfl-a0 nud permanent
# Wine may use ping sockets instead of raw ones; allow them for root here.
in_ns "$ns_app" sysctl -qw net.ipv4.ping_group_range="0 0"

for far in far1 far2; do
    ns_var=ns_$far
    in_ns "${!ns_var}" "$sleepy_bin" "$listener_mac" 0 600 >"$tmp/$far.log" 2>&1 &
    pids+=($!)
    in_ns "${!ns_var}" "$ear6_bin" 600 >"$tmp/$far.ear6.log" 2>&1 &
    pids+=($!)
done
for far in far1 far2; do
    until_ok 5 "$far listening" grep -q listening "$tmp/$far.log"
    until_ok 5 "$far listening over IPv6" grep -q listening "$tmp/$far.ear6.log"
done
# Answers to the neighbour test's ping come from the kernel, not the listener.
for ns in "$ns_far1" "$ns_far2"; do in_ns "$ns" sysctl -qw net.ipv4.icmp_echo_ignore_all=0; done

winpath() { echo "Z:${1//\//\\}"; }

# Every Wine process of this prefix, its kept server first, starts in the app namespace.
in_ns "$ns_app" env WINEPREFIX="$tmp/prefix" "$wine_run" --keep
status=0
in_ns "$ns_app" env WINEPREFIX="$tmp/prefix" \
    ROUSEFLEET_LINKS="10.216.1.1 10.216.2.1" ROUSEFLEET_DOWN_LINK=10.216.3.1 \
    ROUSEFLEET_FAR1=10.216.1.2 ROUSEFLEET_FAR2=10.216.2.2 ROUSEFLEET_FAR1_MAC=$mac1 ROUSEFLEET_FAR2_MAC=$mac2 \
    ROUSEFLEET_NOBODY=10.216.1.99 ROUSEFLEET_FAR2_BROADCAST=10.216.2.255 \
    ROUSEFLEET_ROUTED_BROADCAST=10.217.255.255 ROUSEFLEET_STRANGER=10.216.1.77 \
    ROUSEFLEET_FAR1_LOG="$(winpath "$tmp/far1.log")" ROUSEFLEET_FAR2_LOG="$(winpath "$tmp/far2.log")" \
    ROUSEFLEET_LINKS6="fd72:16:1::1 fd72:16:2::1" ROUSEFLEET_DOWN_LINK6=fd72:16:3::1 \
    ROUSEFLEET_FAR1_V6=fd72:16:1::2 ROUSEFLEET_FAR2_V6=fd72:16:2::2 ROUSEFLEET_STRANGER_V6=fd72:16:1::77 \
    ROUSEFLEET_STRANGER_MAC=02:52:46:77:77:77 ROUSEFLEET_STRANGER_V6_MAC=02:52:46:77:77:78 \
    ROUSEFLEET_FAR1_EAR6="$(winpath "$tmp/far1.ear6.log")" ROUSEFLEET_FAR2_EAR6="$(winpath "$tmp/far2.ear6.log")" \
    "$wine_run" "$test_exe" || status=$?

for far in far1 far2; do
    echo "--- $far"
    cat "$tmp/$far.log" "$tmp/$far.ear6.log"
done
[ "$status" -eq 0 ] || { echo "FAIL: the Windows test exited with $status" >&2; exit 1; }
echo "PASS: a limited broadcast and an IPv6 group out of each card, the answering MACs, names within the budget, the list check"
