#!/bin/bash
# Builds and runs one lab benchmark (probe_bench.sh and probe6_bench.sh call
# it). The binary moves itself into a network namespace of its own and
# builds its peers there; all of it vanishes when it exits. Needs root.
# Usage: bench/lab_bench.sh TARGET [ARGUMENTS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${BENCH_BUILD_DIR:-$root/build-bench}
target=$1
shift

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j2 --target "$target" >/dev/null

before=$(ip netns list | grep -c '^rf-net-' || true)
"$build/bench/$target" "$@"
after=$(ip netns list | grep -c '^rf-net-' || true)
if [ "$after" -gt "$before" ]; then
    echo "${target#bench_}_bench: namespaces left behind" >&2
    exit 1
fi
