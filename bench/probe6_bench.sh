#!/bin/bash
# Builds and runs bench_probe6 in a network namespace of its own (see
# lab_bench.sh). Needs root (as CI has).
# Usage: bench/probe6_bench.sh [COUNT]   (see bench_probe6.cpp)
exec "$(dirname "$0")/lab_bench.sh" bench_probe6 "$@"
