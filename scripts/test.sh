#!/usr/bin/env bash
# Builds everything and runs every test. Network tests build their own
# network namespaces and need root; without it they say so and skip.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
bash scripts/deps.sh "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

scripts/configure.sh linux build
cmake --build build -j2
# Side by side where that is safe: tests that need the machine to themselves
# say so (RUN_SERIAL in tests/CMakeLists.txt).
ctest --test-dir build --output-on-failure --timeout 300 -j2
