#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# sanitizers on) and runs each for SECONDS seconds (default 60) from its seed
# corpus, all three side by side (each fuzzer is one thread, and the run is
# bounded by time, not by work). Usage: tests/fuzz/run.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
out=${FUZZ_BUILD_DIR:-build-fuzz}
mkdir -p "$out"

flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I.)
# The list and address targets take the list reader's whole library, so
# that a file it gains needs nothing here.
declare -A sources=(
    [list]="tests/fuzz/fuzz_list.cpp inventory/*.cpp base/ErrorText.cpp"
    [address]="tests/fuzz/fuzz_address.cpp inventory/*.cpp base/ErrorText.cpp"
    [mac]="tests/fuzz/fuzz_mac.cpp inventory/MacAddress.cpp net/MagicPacket.cpp"
)
targets=(list address mac)

# Waits for the jobs named by pid; false if any failed.
all_passed() {
    local ok=0 pid
    for pid in "$@"; do wait "$pid" || ok=1; done
    return $ok
}

pids=()
for target in "${targets[@]}"; do
    # shellcheck disable=SC2086 # a list of files
    clang++ "${flags[@]}" ${sources[$target]} -o "$out/fuzz_$target" &
    pids+=($!)
done
all_passed "${pids[@]}" || { echo "fuzz: a target did not build" >&2; exit 1; }

fuzz() {
    local target=$1
    # Findings go to a scratch copy; the committed seeds stay as they are.
    local work="$out/corpus-$target"
    mkdir -p "$work"
    "$out/fuzz_$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$out/crash-$target-" -print_final_stats=1 "$work" "tests/fuzz/corpus/$target" \
        >"$out/fuzz_$target.log" 2>&1
}
echo "== fuzz_${targets[*]} for ${seconds}s side by side"
pids=()
for target in "${targets[@]}"; do
    fuzz "$target" &
    pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
    target=${targets[$i]}
    status=0
    wait "${pids[$i]}" || status=$?
    echo "== fuzz_$target"
    grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss_mb|==|SUMMARY)|cov:' \
        "$out/fuzz_$target.log" | tail -n 4 || true
    if [[ $status -ne 0 ]]; then
        echo "fuzz_$target failed: see $out/crash-$target-* and $out/fuzz_$target.log"
        failed=$((failed + 1))
    fi
done
echo "fuzz: $((${#targets[@]} - failed)) passed, $failed failed"
[[ $failed -eq 0 ]]
