#!/usr/bin/env bash
# Builds Rousefleet and starts it on the example machines.txt of this folder.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
bash scripts/deps.sh "${BUILD_PACKAGES[@]}"

# The same tree as the tests', so that neither builds everything again.
scripts/configure.sh linux build
cmake --build build -j2 --target rousefleet

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "No display here: run it under a virtual one with  xvfb-run -a build/app/rousefleet  from $PWD (packages xvfb and xauth)" >&2
    exit 1
fi
exec build/app/rousefleet
