#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (fuzzer, address and undefined sanitizers) into
# build-fuzz/ and runs each for FUZZ_SECONDS seconds (default 60) on the seed corpus the build
# makes with the engine. Fails on any crash, leak, sanitizer report, timeout or memory blow-up;
# the input that caused it is kept in build-fuzz/findings/.
# Usage: tools/fuzz.sh [TARGET...]   (targets: catalog extract join block roundtrip audio general; default all)
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/common.sh

# libFuzzer's runtime comes with the compiler-rt package, which clang only recommends.
install_packages "${QUILLPAK_PACKAGES[@]}" clang libclang-rt-14-dev

seconds=${FUZZ_SECONDS:-60}
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(catalog extract join block roundtrip audio general)

# Only the fuzz targets and their seeds: the window programs need no fuzzing build.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DQUILLPAK_FUZZ=ON -DQUILLPAK_TESTS=OFF -DQUILLPAK_BENCH=OFF \
    >/dev/null
cmake --build build-fuzz --parallel "$(nproc)" --target fuzz_seeds \
    $(printf 'fuzz_%s ' "${targets[@]}")

# Runs one target; its log is printed whole only when it fails.
fuzz_one() {
    local target=$1
    local corpus=build-fuzz/corpus/$target
    local findings=build-fuzz/findings
    local log=build-fuzz/fuzz-$target.log
    mkdir -p "$corpus" "$findings"
    # New inputs go to the first folder; the seeds stay as the build made them.
    if build-fuzz/bin/fuzz_"$target" -max_total_time="$seconds" -max_len=16384 -timeout=30 \
        -rss_limit_mb=2048 -malloc_limit_mb=512 -print_final_stats=1 \
        -artifact_prefix="$findings/$target-" "$corpus" build-fuzz/fuzz/seeds/"$target" \
        $(ls -d fuzz/regressions/"$target" 2>/dev/null) \
        >"$log" 2>&1; then
        echo "fuzz_$target: $(grep -E '^stat::number_of_executed_units' "$log") in ${seconds}s, no finding"
    else
        echo "fuzz_$target FAILED; the last lines of $log:"
        tail -60 "$log"
        return 1
    fi
}

# As many targets at a time as there are cores.
status=0
jobs=$(nproc)
for ((i = 0; i < ${#targets[@]}; i += jobs)); do
    pids=()
    for target in "${targets[@]:i:jobs}"; do
        echo "Fuzzing $target for ${seconds}s"
        fuzz_one "$target" &
        pids+=($!)
    done
    for pid in "${pids[@]}"; do wait "$pid" || status=1; done
done
exit $status
