#!/usr/bin/env bash
# Cross-builds the Windows program (build-win/win/rousefleet.exe) and its
# tests into build-win with MinGW-w64. With --test it then runs the tests
# under Wine, on a virtual display of their own.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
bash scripts/deps.sh "${WINDOWS_PACKAGES[@]}"

cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON >/dev/null
cmake --build build-win -j2
echo "Built $PWD/build-win/win/rousefleet.exe"

[[ "${1:-}" == --test ]] || exit 0

# One display for every test, so that all of Wine's processes share it.
display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
xvfb_pid=$!
stop() {
    # Wine's processes of this prefix end before their display does.
    cmake/wine-run.sh --stop 2>/dev/null || true
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    rm -f "$display_file"
}
trap stop EXIT
for _ in $(seq 100); do
    [[ -s "$display_file" ]] && break
    sleep 0.05
done
[[ -s "$display_file" ]] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$display_file")"

# Made once before the tests, which then run side by side in it; a server
# left from an earlier run would keep its old display.
cmake/wine-run.sh
cmake/wine-run.sh --stop 2>/dev/null || true
# A test whose Wine client met the prefix's server on its way out ("wine
# client error: recvmsg: Connection reset by peer") gets one more run; a
# test that fails twice fails.
ctest --test-dir build-win --output-on-failure --timeout 300 -j2 --repeat until-pass:2
