#!/usr/bin/env bash
# Cross-builds the Windows program and its tests into build-win with
# MinGW-w64. With --test it then runs the tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
bash scripts/deps.sh "${WINDOWS_PACKAGES[@]}"

cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON >/dev/null
cmake --build build-win -j2

if [[ "${1:-}" == --test ]]; then
    # Made once before the tests, which then run side by side in it.
    cmake/wine-run.sh
    ctest --test-dir build-win --output-on-failure --timeout 300 -j2
fi
