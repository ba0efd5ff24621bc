#!/bin/bash
# Builds and runs bench_probe6. The binary moves itself into a network
# namespace of its own and builds its peers there; all of it vanishes when it
# exits. Needs root (as CI has).
# Usage: bench/probe6_bench.sh [COUNT]   (see bench_probe6.cpp)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${BENCH_BUILD_DIR:-$root/build-bench}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j2 --target bench_probe6 >/dev/null

before=$(ip netns list | grep -c '^rf-net-' || true)
"$build/bench/bench_probe6" "$@"
after=$(ip netns list | grep -c '^rf-net-' || true)
if [ "$after" -gt "$before" ]; then
    echo "probe6_bench: namespaces left behind" >&2
    exit 1
fi
