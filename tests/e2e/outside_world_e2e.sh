#!/usr/bin/env bash
# The real rousefleet against its surroundings, with no network traffic:
#  - without any display, or with one named that is not there, it says so
#    and ends with status 1 (not Qt's abort);
#  - with standard output going to a file, the probe's diagnostics are in
#    the file while the program still runs, not only at exit.
#
#   outside_world_e2e.sh ROUSEFLEET
set -euo pipefail
app_bin=$(realpath "${1:?rousefleet binary}")

tmp=$(mktemp -d /tmp/rousefleet-outside.XXXXXX)
app_pid=
cleanup() {
    set +e
    [ -n "$app_pid" ] && kill -9 "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    for log in "$tmp"/*.log; do [ -s "$log" ] && { echo "--- $log"; cat "$log"; }; done
    exit 1
}
sanitizer_env=(ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0:detect_leaks=0"
               ${UBSAN_OPTIONS:+UBSAN_OPTIONS=$UBSAN_OPTIONS})

# -- no display
status=0
env -i PATH="$PATH" HOME="$tmp" "${sanitizer_env[@]}" "$app_bin" >"$tmp/nodisplay-out.log" 2>"$tmp/nodisplay.log" ||
    status=$?
[ "$status" -eq 1 ] || fail "without a display: exit status $status, wanted 1"
[ "$(wc -l <"$tmp/nodisplay.log")" -eq 1 ] || fail "without a display: not one line"
grep -q "no display found" "$tmp/nodisplay.log" || fail "without a display: no reason given"
grep -q "xvfb-run" "$tmp/nodisplay.log" || fail "without a display: no hint how to run it"
echo "no display: $(cat "$tmp/nodisplay.log")"

# -- a display named that is not there (a closed ssh -X session, a server
# that has gone): Qt's own lines, then the same end, not Qt's abort and a
# core dump with advice to reinstall.
gone=5000
while [ -e "/tmp/.X11-unix/X$gone" ] || [ -e "/tmp/.X$gone-lock" ]; do gone=$((gone + 1)); done
status=0
env -i PATH="$PATH" HOME="$tmp" DISPLAY=":$gone" "${sanitizer_env[@]}" "$app_bin" \
    >"$tmp/gonedisplay-out.log" 2>"$tmp/gonedisplay.log" || status=$?
[ "$status" -eq 1 ] || fail "with a display that is not there: exit status $status, wanted 1"
grep -q "no display could be opened (DISPLAY=:" "$tmp/gonedisplay.log" || fail "with a display that is not there: no reason given"
grep -q "xvfb-run" "$tmp/gonedisplay.log" || fail "with a display that is not there: no hint how to run it"
echo "display not there: $(tail -n1 "$tmp/gonedisplay.log")"

# -- diagnostics reach a file at once. The only machine has no address, so
# nothing is sent anywhere.
mkdir -p "$tmp/run" "$tmp/xdg"
chmod 700 "$tmp/xdg"
printf '127.255.255.255\nnowhere,02:00:00:00:00:01,not-an-address\n' >"$tmp/run/machines.txt"
(
    cd "$tmp/run"
    exec env -i PATH="$PATH" HOME="$tmp" XDG_RUNTIME_DIR="$tmp/xdg" QT_QPA_PLATFORM=offscreen "${sanitizer_env[@]}" \
        "$app_bin"
) >"$tmp/stdout.log" 2>"$tmp/stderr.log" &
app_pid=$!
for _ in $(seq 100); do
    grep -q "usage: not-an-address IP address" "$tmp/stdout.log" && break
    kill -0 "$app_pid" 2>/dev/null || fail "rousefleet ended early"
    sleep 0.1
done
kill -0 "$app_pid" 2>/dev/null || fail "rousefleet ended early"
grep -q "usage: not-an-address IP address" "$tmp/stdout.log" || fail "the diagnostic is not in the file while the program runs"
echo "diagnostic written at once: $(head -n1 "$tmp/stdout.log")"
