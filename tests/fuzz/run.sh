#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# sanitizers on) and runs each for SECONDS seconds (default 60) from its seed
# corpus. Usage: tests/fuzz/run.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
out=${FUZZ_BUILD_DIR:-build-fuzz}
mkdir -p "$out"

flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I.)
clang++ "${flags[@]}" tests/fuzz/fuzz_list.cpp inventory/MachineList.cpp inventory/RegularFile.cpp -o "$out/fuzz_list"
clang++ "${flags[@]}" tests/fuzz/fuzz_address.cpp inventory/MachineList.cpp inventory/RegularFile.cpp -o "$out/fuzz_address"
clang++ "${flags[@]}" tests/fuzz/fuzz_mac.cpp inventory/MacAddress.cpp net/MagicPacket.cpp -o "$out/fuzz_mac"

for target in list address mac; do
    # Findings go to a scratch copy; the committed seeds stay as they are.
    work="$out/corpus-$target"
    mkdir -p "$work"
    echo "== fuzz_$target for ${seconds}s"
    "$out/fuzz_$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$out/crash-$target-" -print_final_stats=1 "$work" "tests/fuzz/corpus/$target" 2>&1 |
        grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss_mb|==|SUMMARY)|cov:' | tail -n 4
    [[ ${PIPESTATUS[0]} -eq 0 ]] || { echo "fuzz_$target failed: see $out/crash-$target-*"; exit 1; }
done
echo "fuzz: 3 passed, 0 failed"
