#!/bin/bash
# Builds and runs bench_probe in a network namespace of its own (see
# lab_bench.sh). Needs root (as CI has).
# Usage: bench/probe_bench.sh [--full | --scale | --table]   (see bench_probe.cpp)
exec "$(dirname "$0")/lab_bench.sh" bench_probe "$@"
