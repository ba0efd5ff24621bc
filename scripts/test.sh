#!/usr/bin/env bash
# Builds everything and runs every test. Network tests build their own
# network namespaces and need root; without it they say so and skip.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
bash scripts/deps.sh "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON >/dev/null
cmake --build build -j2
ctest --test-dir build --output-on-failure --timeout 300
