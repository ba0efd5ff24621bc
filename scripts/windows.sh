#!/usr/bin/env bash
# Cross-builds the Windows program (build-win/win/rousefleet.exe) and its
# tests into build-win with MinGW-w64. With --test it then runs the tests
# under Wine, on a virtual display of their own.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
bash scripts/deps.sh "${WINDOWS_PACKAGES[@]}"

scripts/configure.sh windows build-win
cmake --build build-win -j2
echo "Built $PWD/build-win/win/rousefleet.exe"

[[ "${1:-}" == --test ]] || exit 0

# One display for every test, so that all of Wine's processes share it.
tmp=$(mktemp -d)
xvfb_pid=
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
stop() {
    # Wine's processes of this prefix end before their display does.
    cmake/wine-run.sh --stop 2>/dev/null || true
    [[ -z "$xvfb_pid" ]] || { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; } || true
    rm -rf "$tmp"
}
trap stop EXIT
source tests/e2e/lib.sh
start_display 1024x768x24

# The tests' prefix is made once, before the tests, with no server left
# from an earlier run (it would keep its old display); every test that
# needs a prefix of its own copies this one instead of making one. Its
# server is then kept for the whole run, so that no test meets it on its
# way out ("wine client error: recvmsg: Connection reset by peer").
cmake/wine-run.sh --stop 2>/dev/null || true
cmake/wine-run.sh
cmake/wine-run.sh --stop
export ROUSEFLEET_WINE_TEMPLATE=${WINEPREFIX:-${HOME:-/tmp}/.wine-rousefleet}
cmake/wine-run.sh --keep
# Every test runs once; those that need the machine to themselves say so
# (RUN_SERIAL in tests/CMakeLists.txt).
ctest --test-dir build-win --output-on-failure --timeout 300 -j2
