#!/usr/bin/env bash
# The Windows network layer under Wine against hosts in network namespaces
# made here, joined to the program's namespace by veth pairs, so nothing it
# sends (the broadcast included) can leave the machine.
#
#   net.sh TEST_EXE SLEEPY_HOST WINE_RUN
#
#   app  10.213.9.1/24  <--veth-->  10.213.9.2/24  "answer": the kernel answers echo
#        10.213.10.1/24 <--veth-->  10.213.10.2/24 "sleepy": sleepy_host, silent until woken
#   no default route: 10.99.0.1 is unroutable
#
# and a fleet of 1,000 for the batch: 200 addresses of "fleet" (10.214.0.0/22,
# the kernel answers) and 200 of the app's own loopback answer; 300 more of
# 10.214.0.0/22 belong to nobody (silent); late_host answers 100 after
# 1,000 ms, 100 after 100 ms, and 100 (10.213.13.0/24) only their first
# request.
#
# Wine runs with a prefix of its own started inside the app namespace: its
# server makes the sockets and its device process sends the echo requests,
# so both must live there. Exit 77: skipped (not root or a tool missing),
# unless CI is set, where that is a failure.
set -euo pipefail

test_exe=$(realpath "${1:?Windows test executable}")
sleepy_bin=$(realpath "${2:?sleepy_host binary}")
late_bin=$(dirname "$sleepy_bin")/late_host
wine_run=$(realpath "${3:?wine-run.sh}")

source "$(dirname "$(realpath "$0")")/../e2e/lib.sh"
[ "$(id -u)" -eq 0 ] || skip "needs root to make network namespaces"
for tool in ip wine wineboot; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done

readonly answer_ip=10.213.9.2 sleepy_ip=10.213.10.2 broadcast=10.213.10.255 unroutable=10.99.0.1
# Answered by late_host after 700 ms (too late) and 200 ms (in time); the
# third is not, and its kernel refuses a connection to a closed port.
readonly late_ip=10.213.11.2 prompt_ip=10.213.11.3 silent_ip=10.213.11.4
readonly sleepy_mac=02:52:46:00:00:0a
# The fleet as the test reads it: ROLE=FIRST+COUNT.
fleet="answering=10.214.0.2+200 answering=127.0.1.1+200 silent=10.214.2.1+300"
fleet+=" late=10.213.11.10+100 prompt=10.213.11.110+100 once=10.213.13.10+100"
readonly fleet

# Namespaces carry our pid, so a run killed before its cleanup can be found
# and removed by the next one.
readonly prefix=rf-win
ns_app=$prefix-app-$$
ns_answer=$prefix-answer-$$
ns_sleepy=$prefix-sleepy-$$
ns_late=$prefix-late-$$
ns_fleet=$prefix-fleet-$$
drop_stale_namespaces $prefix

tmp=$(mktemp -d /tmp/rousefleet-winnet.XXXXXX)
sleepy_pid= late_pid=

cleanup() {
    set +e
    [ -n "$sleepy_pid" ] && kill "$sleepy_pid" 2>/dev/null && wait "$sleepy_pid" 2>/dev/null
    [ -n "$late_pid" ] && kill "$late_pid" 2>/dev/null && wait "$late_pid" 2>/dev/null
    # The prefix's server and device process end with it.
    WINEPREFIX=$tmp/prefix wineserver -k 2>/dev/null
    for ns in "$ns_app" "$ns_answer" "$ns_sleepy" "$ns_late" "$ns_fleet"; do ip netns del "$ns" 2>/dev/null; done
    rm -rf "$tmp"
}
trap cleanup EXIT

in_ns() { local ns=$1; shift; ip netns exec "$ns" "$@"; }

for ns in "$ns_app" "$ns_answer" "$ns_sleepy" "$ns_late" "$ns_fleet"; do
    ip netns add "$ns"
    in_ns "$ns" ip link set lo up
done
ip link add rfw-a0 netns "$ns_app" type veth peer name rfw-a1 netns "$ns_answer"
ip link add rfw-s0 netns "$ns_app" type veth peer name rfw-s1 netns "$ns_sleepy"
ip link add rfw-l0 netns "$ns_app" type veth peer name rfw-l1 netns "$ns_late"
ip link add rfw-f0 netns "$ns_app" type veth peer name rfw-f1 netns "$ns_fleet"
in_ns "$ns_app" ip addr add 10.214.0.1/22 dev rfw-f0
in_ns "$ns_app" ip addr add 10.213.13.1/24 dev rfw-l0
{
    for i in $(seq 2 201); do echo "addr add 10.214.$((i / 250)).$((i % 250))/22 dev rfw-f1"; done
} | in_ns "$ns_fleet" ip -batch -
{
    for i in $(seq 10 209); do echo "addr add 10.213.11.$i/24 dev rfw-l1"; done
    for i in $(seq 10 109); do echo "addr add 10.213.13.$i/24 dev rfw-l1"; done
} | in_ns "$ns_late" ip -batch -
in_ns "$ns_app" ip addr add 10.213.11.1/24 dev rfw-l0
in_ns "$ns_late" ip addr add $late_ip/24 dev rfw-l1
in_ns "$ns_late" ip addr add $prompt_ip/24 dev rfw-l1
in_ns "$ns_late" ip addr add $silent_ip/24 dev rfw-l1
in_ns "$ns_late" sysctl -qw net.ipv4.icmp_echo_ignore_all=1
in_ns "$ns_app" ip addr add 10.213.9.1/24 dev rfw-a0
in_ns "$ns_app" ip addr add 10.213.10.1/24 dev rfw-s0
in_ns "$ns_answer" ip addr add $answer_ip/24 dev rfw-a1
in_ns "$ns_sleepy" ip addr add $sleepy_ip/24 dev rfw-s1
for link in "$ns_app rfw-a0" "$ns_app rfw-s0" "$ns_app rfw-l0" "$ns_app rfw-f0" "$ns_answer rfw-a1" \
    "$ns_sleepy rfw-s1" "$ns_late rfw-l1" "$ns_fleet rfw-f1"; do
    set -- $link
    in_ns "$1" ip link set "$2" up
done
# Wine may use ping sockets instead of raw ones; allow them for root here.
in_ns "$ns_app" sysctl -qw net.ipv4.ping_group_range="0 0"

# The kernel's neighbour table is one for the whole machine, and other lab
# tests fill it: a request to an address it has no room for fails to leave
# (Wine says IP_GENERAL_FAILURE: silent), a broadcast is dropped without a
# word, and a thousand requests at once need that room. Entries made by hand
# are not counted against it, so every address sent to here, broadcasts
# too, and the app's own on each host's side, has one. The silent ones
# point at the fleet, which owns no such address and drops what it gets.
mac_of() { in_ns "$1" cat "/sys/class/net/$2/address"; }
fleet_mac=$(mac_of "$ns_fleet" rfw-f1)
late_mac=$(mac_of "$ns_late" rfw-l1)
{
    echo "neigh replace $broadcast lladdr ff:ff:ff:ff:ff:ff dev rfw-s0 nud permanent"
    echo "neigh replace 10.214.3.255 lladdr ff:ff:ff:ff:ff:ff dev rfw-f0 nud permanent"
    echo "neigh replace $answer_ip lladdr $(mac_of "$ns_answer" rfw-a1) dev rfw-a0 nud permanent"
    echo "neigh replace $sleepy_ip lladdr $(mac_of "$ns_sleepy" rfw-s1) dev rfw-s0 nud permanent"
    for i in $(seq 2 201) $(seq 513 812); do
        echo "neigh replace 10.214.$((i / 256)).$((i % 256)) lladdr $fleet_mac dev rfw-f0 nud permanent"
    done
    for i in 2 3 4 $(seq 10 209); do echo "neigh replace 10.213.11.$i lladdr $late_mac dev rfw-l0 nud permanent"; done
    for i in $(seq 10 109); do echo "neigh replace 10.213.13.$i lladdr $late_mac dev rfw-l0 nud permanent"; done
} | in_ns "$ns_app" ip -batch -
in_ns "$ns_answer" ip neigh replace 10.213.9.1 lladdr "$(mac_of "$ns_app" rfw-a0)" dev rfw-a1 nud permanent
in_ns "$ns_sleepy" ip neigh replace 10.213.10.1 lladdr "$(mac_of "$ns_app" rfw-s0)" dev rfw-s1 nud permanent
in_ns "$ns_fleet" ip neigh replace 10.214.0.1 lladdr "$(mac_of "$ns_app" rfw-f0)" dev rfw-f1 nud permanent
for ip in 10.213.11.1 10.213.13.1; do
    in_ns "$ns_late" ip neigh replace $ip lladdr "$(mac_of "$ns_app" rfw-l0)" dev rfw-l1 nud permanent
done

# It waits for its packet longer than the whole test may take on a loaded
# machine (the wake comes last); should the test fail first, it is ended.
in_ns "$ns_sleepy" "$sleepy_bin" "$sleepy_mac" 1 600 >"$tmp/sleepy.log" 2>&1 &
sleepy_pid=$!
for _ in $(seq 50); do
    grep -q listening "$tmp/sleepy.log" && break
    sleep 0.1
done
grep -q listening "$tmp/sleepy.log" || { cat "$tmp/sleepy.log"; echo "FAIL: sleepy_host did not start" >&2; exit 1; }

# The fleet's late and prompt answers sit far from the 500 ms deadline: with
# a thousand requests out at once, Wine's own sending and the hosts' threads
# add a few hundred milliseconds under load.
in_ns "$ns_late" "$late_bin" "$late_ip=700" "$prompt_ip=200" 10.213.11.10-109=1000 10.213.11.110-209=100 \
    10.213.13.10-109=100:1 >"$tmp/late.log" 2>&1 &
late_pid=$!
for _ in $(seq 50); do
    grep -q listening "$tmp/late.log" && break
    sleep 0.1
done
grep -q listening "$tmp/late.log" || { cat "$tmp/late.log"; echo "FAIL: late_host did not start" >&2; exit 1; }

# Every Wine process of this prefix, its kept server first, starts in the app namespace.
in_ns "$ns_app" env WINEPREFIX="$tmp/prefix" "$wine_run" --keep
status=0
in_ns "$ns_app" env WINEPREFIX="$tmp/prefix" \
    ROUSEFLEET_ANSWERING=$answer_ip ROUSEFLEET_SLEEPING=$sleepy_ip ROUSEFLEET_UNROUTABLE=$unroutable \
    ROUSEFLEET_BROADCAST=$broadcast ROUSEFLEET_SLEEPING_MAC=$sleepy_mac \
    ROUSEFLEET_LATE=$late_ip ROUSEFLEET_PROMPT=$prompt_ip ROUSEFLEET_SILENT=$silent_ip \
    ROUSEFLEET_FLEET="$fleet" ROUSEFLEET_LATE_LOG="Z:${tmp//\//\\}\\late.log" ROUSEFLEET_FLEET_BROADCAST=10.214.3.255 \
    "$wine_run" "$test_exe" || status=$?

[ "$status" -eq 0 ] || kill "$sleepy_pid" 2>/dev/null || true
wait "$sleepy_pid" || true
sleepy_pid=
echo "--- sleeping host"
cat "$tmp/sleepy.log"
[ "$status" -eq 0 ] || { echo "FAIL: the Windows test exited with $status" >&2; exit 1; }

# One datagram: 102 bytes, six 0xff and the MAC sixteen times, to port 9 of
# the broadcast address (sleepy_host listens on port 9 only).
mac_hex=${sleepy_mac//:/}
packet=ffffffffffff$(printf "$mac_hex%.0s" $(seq 16))
received=$(grep '^received' "$tmp/sleepy.log" || true)
expected="received 102 bytes from 10.213.10.1:[0-9]+ to $broadcast: $packet"
if [ "$(echo "$received" | wc -l)" -ne 1 ] || ! echo "$received" | grep -Eqx "$expected"; then
    echo "FAIL: expected exactly one line matching: $expected" >&2
    exit 1
fi
grep -qx awake "$tmp/sleepy.log" || { echo "FAIL: the sleeping host never woke" >&2; exit 1; }
echo "PASS: magic packet on port 9 of $broadcast, host woken"
