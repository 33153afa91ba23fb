#!/usr/bin/env bash
# Builds the fuzz targets (clang, AddressSanitizer + UBSan, pictures capped small) and runs
# each for SECONDS (default 60) from its committed seeds, then reports inputs/s per target.
# Exits non-zero when a target finds a crash; its input is kept in build-fuzz/findings/.
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
BUILD_DIR=build-fuzz scripts/build.sh -DCMAKE_CXX_COMPILER=clang++ -DJPEGQUALITY_FUZZ=ON
mkdir -p build-fuzz/findings
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

declare -A seeds=(
    [fuzz_decode_picture]="tests/data/fixtures tests/fuzz/seeds/decode_picture"
    [fuzz_shared_coding]=tests/fuzz/seeds/shared_coding
    [fuzz_saved_metadata]=tests/fuzz/seeds/saved_metadata
    [fuzz_command_line]=tests/fuzz/seeds/command_line
)
report=()
for target in fuzz_decode_picture fuzz_shared_coding fuzz_saved_metadata fuzz_command_line; do
    echo "== $target for $seconds s"
    mkdir -p "$work/$target"
    log="$work/$target.log"
    # The fuzzer writes new inputs into the first folder only: the seeds stay as committed.
    if ! LSAN_OPTIONS="suppressions=$PWD/tests/lsan-suppressions.txt" \
        "build-fuzz/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 \
        -max_len=65536 -rss_limit_mb=3072 -print_final_stats=1 \
        -artifact_prefix="build-fuzz/findings/$target-" "$work/$target" ${seeds[$target]} \
        >"$log" 2>&1; then
        tail -n 40 "$log"
        echo "$target: a crash; the input is in build-fuzz/findings/"
        exit 1
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    time=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log")
    report+=("$target: $runs inputs in ${time:-$seconds} s, $((runs / ${time:-$seconds})) inputs/s")
done
echo "== fuzz run clean"
printf '%s\n' "${report[@]}"
