# Shared by the end-to-end scripts (sourced, not run). The script defines
# fail() and, where it uses them, tmp, app_pid, watch_app and the window's
# win, width, height and buttons_y.

# Exit 77 (skipped), unless CI is set, where a missing tool is a failure.
skip() {
    [ -z "${CI:-}" ] || { echo "FAIL: $*" >&2; exit 1; }
    echo "SKIP: $*"
    exit 77
}

# Polls every 200 ms until the command succeeds; fails after `limit` seconds
# or as soon as the program under test has ended.
seen=
until_ok() {
    local limit=$1 what=$2
    shift 2
    local end=$((SECONDS + limit))
    until "$@"; do
        if [ -n "${watch_app:-}" ] && ! kill -0 "$app_pid" 2>/dev/null; then
            fail "the program ended while waiting for $what"
        fi
        [ "$SECONDS" -lt "$end" ] || fail "no $what within ${limit}s${seen:+ (last seen: $seen)}"
        sleep 0.2
    done
}

# Quiet while the log is not there yet: the host was only just started.
sleepy_says() { grep -qs "^$1" "$tmp/sleepy.log"; }

# Namespaces named PREFIX-...-PID whose script (PID) has gone: a run killed
# before its cleanup leaves them for the next one to remove.
drop_stale_namespaces() {
    local ns
    for ns in $(ip netns list | awk '{print $1}' | grep "^$1-" || true); do
        kill -0 "${ns##*-}" 2>/dev/null || ip netns del "$ns" 2>/dev/null || true
    done
}

# A virtual X display of its own (Xvfb picks a free number), SIZE like
# 800x600x24; sets xvfb_pid and exports DISPLAY. Xvfb writes the number to
# -displayfd only once it takes connections, so the number is read from a
# pipe as it comes, with nothing guessed or polled; an Xvfb that ends first
# closes the pipe and fails here at once. A program in another network
# namespace cannot reach the abstract socket and connects through the socket
# file, which is made before the number is written. Its log goes to
# $tmp/xvfb.log. An X server resets when its last client leaves, and drops a
# client still connecting as it does: without -noreset, a test's own
# xwininfo or xdotool ending just as the program connected left the program
# with "could not connect to display" (5 times in 90 such starts).
start_display() {
    local number=
    rm -f "$tmp/display"
    mkfifo "$tmp/display"
    Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 "$1" 3>"$tmp/display" >>"$tmp/xvfb.log" 2>&1 &
    xvfb_pid=$!
    read -r -t 60 number <"$tmp/display" || true
    [ -n "$number" ] || fail "Xvfb gave no display within 60 s; it said: $(cat "$tmp/xvfb.log")"
    export DISPLAY=:$number
    [ -S "/tmp/.X11-unix/X$number" ] || fail "Xvfb named display $DISPLAY but has no socket file for it"
}

readonly green="34 177 76" red="237 28 36" yellow="255 242 0"

# Reading the window from screenshots. Row i's status bar is 22 px wide at
# the list's left edge (8, 8), 44 px per row.
bar_y() { echo $((8 + 44 * $1 + 22)); }
readonly bar_x=19
shot() { import -window "$win" "$tmp/now.png"; }
pixel() { convert "$tmp/now.png" -crop "1x1+$1+$2" -depth 8 rgb:- | od -An -tu1 | xargs; }
button_look() { convert "$tmp/now.png" -crop "80x22+$1+$buttons_y" +repage -format '%#' info:; }
rest_look() { button_look 16; }
wake_look() { button_look 120; }
bars() { echo "$(pixel $bar_x "$(bar_y 0)") / $(pixel $bar_x "$(bar_y 1)") / $(pixel $bar_x "$(bar_y 2)")"; }
# The pointer rests where it hovers over nothing, so no hover look mixes in.
park_pointer() { xdotool mousemove --window "$win" $((width - 4)) $((height - 4)); }
click_at() {
    xdotool mousemove --window "$win" "$1" "$2" click 1
    park_pointer
}
bars_are() { shot && seen=$(bars) && [ "$seen" = "$1 / $2 / $3" ]; }
