#!/usr/bin/env bash
# `rousefleet --discover` (or `rousefleet-cli.exe --discover` under Wine) on
# a made-up LAN: a bridge in the program's own
# namespace with two hosts that answer ping, one that ignores it, and a
# host behind a router. The written list must carry each answering host's
# real MAC, the name the hosts file gives (or host-A-B-C-D), a comment for
# addresses with no neighbour entry, and read back as a list of machines
# that are awake. On the same link over IPv6 (Linux), `--discover br0` asks
# the all-nodes group: one host with a global address, one with a
# link-local one only, one that ignores an echo to a group; the list has the
# first two, each with its MAC and preferred address, with the probe
# helper's ping sockets and with its raw ones. A resolver that never answers
# must not be waited out: its time-out here is minutes per address, and the
# program ends within its one budget for the names (how soon: bench_names).
# A range smaller than
# the link gets the link's broadcast address as its broadcast line, and a
# packet sent from that list reaches the machine. Nothing leaves the
# namespaces made here.
#
#   discover_e2e.sh ROUSEFLEET SLEEPY_HOST
#   discover_e2e.sh --windows ROUSEFLEET_CLI_EXE WINE_RUN SLEEPY_HOST
#
# Exit 77: skipped (not root, or a tool missing), unless CI is set.
set -euo pipefail
windows=
if [ "${1:-}" = --windows ]; then
    windows=1
    shift
    wine_run=$(realpath "${2:?wine-run.sh}")
    sleepy_bin=$(realpath "${3:?sleepy_host binary}")
else
    sleepy_bin=$(realpath "${2:?sleepy_host binary}")
fi
app_bin=$(realpath "${1:?rousefleet binary}")

source "$(dirname "$(realpath "$0")")/lib.sh"
[ "$(id -u)" -eq 0 ] || skip "needs root to make network namespaces"
command -v ip >/dev/null || skip "ip is not installed"
[ -z "$windows" ] || command -v wine >/dev/null || skip "wine is not installed"

ns=rf-disc-$$
hosts=("$ns-h1" "$ns-h2" "$ns-h3" "$ns-far")
tmp=$(mktemp -d /tmp/rousefleet-discover.XXXXXX)
cleanup() {
    set +e
    [ -z "$windows" ] || WINEPREFIX=$tmp/prefix wineserver -k 2>/dev/null
    for n in "$ns" "${hosts[@]}"; do ip netns del "$n" 2>/dev/null; done
    rm -rf "/etc/netns/$ns" "$tmp"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    for f in out err; do [ -s "$tmp/$f" ] && { echo "--- $f"; cat "$tmp/$f"; }; done
    exit 1
}

#  program's namespace: br0 10.231.0.1/24
#    h1 10.231.0.10 (named alpha.lab in the hosts file)
#    h2 10.231.0.11, a router to 10.232.0.0/24: far 10.232.0.5
#    h3 10.231.0.12, ignores ping
ip netns add "$ns"
ip -n "$ns" link set lo up
ip -n "$ns" link add br0 type bridge
# IPv6 addresses only as written here, `nodad`: none waits for duplicate
# detection.
ip -n "$ns" link set br0 addrgenmode none
ip -n "$ns" addr add 10.231.0.1/24 broadcast + dev br0
ip -n "$ns" addr add fd00:231::1/64 dev br0 nodad
ip -n "$ns" addr add fe80::1/64 dev br0 nodad
ip -n "$ns" link set br0 up
for i in 1 2 3; do
    h=$ns-h$i
    ip netns add "$h"
    ip -n "$h" link set lo up
    ip link add "rfd$i-$$" netns "$ns" type veth peer name eth0 netns "$h"
    ip -n "$ns" link set "rfd$i-$$" master br0 up
    ip -n "$h" addr add "10.231.0.1$((i - 1))/24" broadcast + dev eth0
    ip -n "$h" link set eth0 addrgenmode none
    ip -n "$h" addr add "fe80::1$((i - 1))/64" dev eth0 nodad
    ip -n "$h" link set eth0 up
done
ip netns exec "$ns-h3" sysctl -qw net.ipv4.icmp_echo_ignore_all=1
#  over IPv6 on br0 (fd00:231::1, fe80::1):
#    h1 fd00:231::10 and fe80::10; h2 fe80::11 alone;
#    h3 fd00:231::12 and fe80::12, ignores an echo to a group
ip -n "$ns-h1" addr add fd00:231::10/64 dev eth0 nodad
ip -n "$ns-h3" addr add fd00:231::12/64 dev eth0 nodad
ip netns exec "$ns-h3" sysctl -qw net.ipv6.icmp.echo_ignore_multicast=1
ip netns add "$ns-far"
ip -n "$ns-far" link set lo up
ip link add rfr-$$ netns "$ns-h2" type veth peer name eth0 netns "$ns-far"
ip -n "$ns-h2" addr add 10.232.0.1/24 dev rfr-$$
ip -n "$ns-h2" link set rfr-$$ up
ip -n "$ns-far" addr add 10.232.0.5/24 dev eth0
ip -n "$ns-far" link set eth0 up
ip -n "$ns-far" route add default via 10.232.0.1
ip netns exec "$ns-h2" sysctl -qw net.ipv4.ip_forward=1
ip -n "$ns" route add 10.232.0.0/24 via 10.231.0.11
ip netns exec "$ns" sysctl -qw net.ipv4.ping_group_range="0 2147483647"

# `ip netns exec` lays these over /etc for the program alone. The name
# server is an address on the bridge's link that nobody holds, its MAC one
# that no card has: a query goes out and nothing answers, not even an
# unreachable, so every reverse lookup in DNS waits out its whole time-out,
# here the longest the resolver takes (five tries of 30 s), and a program
# that waited for it cannot pass for one that did not, however slow the
# machine. The entry goes with the namespace.
ip -n "$ns" neigh replace 10.231.0.99 lladdr 02:00:00:00:00:99 dev br0 nud permanent
mkdir -p "/etc/netns/$ns"
# This computer's own name too: Wine looks it up as it starts, and the
# resolver would keep it waiting.
printf '127.0.0.1 localhost\n127.0.1.1 %s\n10.231.0.10 alpha.lab alpha\nfd00:231::10 six.lab\n' "$(hostname)" \
    >"/etc/netns/$ns/hosts"
printf 'nameserver 10.231.0.99\noptions timeout:30 attempts:5\n' >"/etc/netns/$ns/resolv.conf"
printf 'hosts: files dns\n' >"/etc/netns/$ns/nsswitch.conf"

mac_of() { ip -n "$1" -br link show eth0 | awk '{ print $3 }'; }
mac1=$(mac_of "$ns-h1") mac2=$(mac_of "$ns-h2")

# Every run ends within seconds, unless it waits for the resolver: then it
# is stopped (status 124) long before its minutes are out.
guard=60
if [ -n "$windows" ]; then
    # A Windows console writes CRLF line ends.
    run() {
        ip netns exec "$ns" env WINEPREFIX="$tmp/prefix" timeout "$guard" "$wine_run" "$app_bin" "$@" 2>"$tmp/err" |
            tr -d '\r' >"$tmp/out"
        return "${PIPESTATUS[0]}"
    }
    # The prefix and one server for every run of the table, made before the
    # timing, inside the namespace.
    ip netns exec "$ns" env WINEPREFIX="$tmp/prefix" "$wine_run" --keep
else
    run() { ip netns exec "$ns" timeout "$guard" "$app_bin" "$@" >"$tmp/out" 2>"$tmp/err"; }
fi

# The LAN: two machines, this system's own address as a comment, the host
# that ignores ping left out.
start=$SECONDS
status=0
run --discover 10.231.0.0/24 || status=$?
took=$((SECONDS - start))
[ "$status" -ne 124 ] || fail "--discover waited for the resolver: the names were not looked up within their budget"
[ "$status" -eq 0 ] || fail "--discover of the LAN exited $status"
[ "$(sed -n 2p "$tmp/out")" = 10.231.0.255 ] || fail "the broadcast line is not the range's"
grep -qx "alpha.lab,$mac1,10.231.0.10" "$tmp/out" || fail "h1 is not listed with its name and MAC $mac1"
grep -qx "host-10-231-0-11,$mac2,10.231.0.11" "$tmp/out" || fail "h2 is not listed with its address as name and MAC $mac2"
grep -qx '#10.231.0.1 is this computer itself: it is not written as a machine' "$tmp/out" ||
    fail "the program's own address is not a comment"
! grep -q 10.231.0.12 "$tmp/out" || fail "h3 ignores ping, yet it is listed"
[ "$(grep -vc '^#' "$tmp/out")" -eq 3 ] || fail "the list has lines beyond the broadcast line and the two machines"

# The program reads its own output as a list, with both machines awake.
cp "$tmp/out" "$tmp/found.txt"
list=$tmp/found.txt
[ -z "$windows" ] || list=Z:$list
status=0
run --status --list "$list" || status=$?
[ "$status" -eq 0 ] || fail "--status on the written list exited $status"
grep -qx $'alpha.lab\t10.231.0.10\tawake' "$tmp/out" || fail "alpha.lab is not awake on the written list"
grep -qx $'host-10-231-0-11\t10.231.0.11\tawake' "$tmp/out" || fail "h2 is not awake on the written list"

# Behind a router: both addresses answer, neither has a neighbour entry
# here, so neither becomes a machine with somebody else's MAC, and nothing
# wakeable answered.
status=0
run --discover 10.232.0.0/29 || status=$?
[ "$status" -eq 3 ] || fail "--discover behind the router exited $status, not 3"
grep -q 'nothing wakeable in 10.232.0.0/29 answered' "$tmp/err" || fail "nothing wakeable is not said"
grep -q '^#host-10-232-0-5 (10.232.0.5) answers, but' "$tmp/out" || fail "the routed host is not a comment"
grep -q '(10.232.0.1) answers, but' "$tmp/out" || fail "the router's far address is not a comment"
[ "$(grep -vc '^#' "$tmp/out")" -eq 1 ] || fail "a routed host became a machine"

# A /28 of the /24 link: its own last address (10.231.0.15) reaches nobody;
# the line is the link's broadcast address, and a packet sent from the list
# reaches the machine.
status=0
run --discover 10.231.0.0/28 || status=$?
[ "$status" -eq 0 ] || fail "--discover of a /28 exited $status"
[ "$(sed -n 2p "$tmp/out")" = 10.231.0.255 ] || fail "the /28's broadcast line is not the link's 10.231.0.255"
grep -qx "alpha.lab,$mac1,10.231.0.10" "$tmp/out" || fail "h1 is not in the /28's list"
cp "$tmp/out" "$tmp/found28.txt"
list=$tmp/found28.txt
[ -z "$windows" ] || list=Z:$list
ip netns exec "$ns-h1" "$sleepy_bin" "$mac1" 60 20 >"$tmp/sleepy.log" 2>&1 &
sleepy_pid=$!
until_ok 10 "sleepy_host listening" sleepy_says listening
status=0
run --wake alpha.lab --list "$list" || status=$?
[ "$status" -eq 0 ] || fail "--wake from the /28's list exited $status"
until_ok 10 "the magic packet at h1" sleepy_says "magic packet for $mac1"
kill "$sleepy_pid" 2>/dev/null || true
wait "$sleepy_pid" 2>/dev/null || true

# IPv6 on the card, Linux: the helper holds ping sockets while the group
# range allows them, raw ones when it is closed.
if [ -z "$windows" ]; then
    expected=$(printf '%s\n' "six.lab,$mac1,fd00:231::10" "host-fe80--11-br0,$mac2,fe80::11%br0")
    for range in "0 2147483647" "1 0"; do
        ip netns exec "$ns" sysctl -qw net.ipv4.ping_group_range="$range"
        for card in br0 ff02::1%br0; do
            status=0
            run --discover "$card" || status=$?
            [ "$status" -eq 0 ] || fail "--discover $card (group range $range) exited $status"
            [ "$(sed -n 1p "$tmp/out")" = "#machines that answered ff02::1 on br0 (rousefleet --discover)" ] ||
                fail "--discover $card does not start with its comment"
            [ "$(grep -v '^#' "$tmp/out")" = "$expected" ] ||
                fail "--discover $card (group range $range) did not find exactly h1 by its global address and h2 by its link-local one"
        done
    done
    ip netns exec "$ns" sysctl -qw net.ipv4.ping_group_range="0 2147483647"
    ! grep -q 'fd00:231::12\|fe80::12' "$tmp/out" || fail "h3 ignores an echo to a group, yet it is listed"
    cp "$tmp/out" "$tmp/found6.txt"
    status=0
    run --status --list "$tmp/found6.txt" || status=$?
    [ "$status" -eq 0 ] || fail "--status on the IPv6 list exited $status"
    grep -qx $'six.lab\tfd00:231::10\tawake' "$tmp/out" || fail "six.lab is not awake on the written list"
    grep -qx $'host-fe80--11-br0\tfe80::11%br0\tawake' "$tmp/out" || fail "h2 is not awake on the written list"
    status=0
    run --discover nosuch0 || status=$?
    [ "$status" -eq 2 ] || fail "--discover of a card that is none exited $status, not 2"
    grep -q 'nosuch0 is none of this computer' "$tmp/err" || fail "a card that is none is not said"
fi

echo "discovery: the LAN in ${took}s"
