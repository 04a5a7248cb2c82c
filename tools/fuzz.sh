#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (fuzzer, address and undefined sanitizers) into
# build-fuzz/ and runs each for FUZZ_SECONDS seconds (default 60) on the seed corpus the build
# makes with the engine. Fails on any crash, leak, sanitizer report, timeout or memory blow-up;
# the input that caused it is kept in build-fuzz/findings/. FUZZ_BUDGET=SECONDS in place of
# FUZZ_SECONDS shares that time among the targets instead, as many at a time as there are cores,
# so that the run takes the same time however many targets there are. FUZZ_SEEDS=DIR takes the
# seeds another build of this source made (its fuzz/seeds) rather than making them here.
# With --long, each target runs in turn, one process at a time, for an hour (FUZZ_SECONDS
# overrides), growing a corpus kept between runs in fuzz/corpus/TARGET/ (not in git); a finding
# ends that target only, and a table of runs, coverage, corpus and findings closes the run.
# Usage: tools/fuzz.sh [--long] [TARGET...]
#        (targets: catalog extract join block roundtrip audio general progress sealed widecatalog
#        adaptive jpeg; default all)
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/common.sh

# libFuzzer's runtime comes with the compiler-rt package, which clang only recommends.
install_packages "${QUILLPAK_PACKAGES[@]}" clang libclang-rt-14-dev

long=false
if [ "${1:-}" = --long ]; then
    long=true
    shift
fi
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(catalog extract join block roundtrip audio general progress sealed widecatalog
    adaptive jpeg)
jobs=$(nproc)
if [ -n "${FUZZ_SECONDS:-}" ] || [ -z "${FUZZ_BUDGET:-}" ] || $long; then
    seconds=${FUZZ_SECONDS:-$($long && echo 3600 || echo 60)}
else
    # Rounds of `jobs` targets share the budget; each target gets at least ten seconds.
    rounds=$(((${#targets[@]} + jobs - 1) / jobs))
    seconds=$((FUZZ_BUDGET / rounds))
    [ "$seconds" -ge 10 ] || seconds=10
fi
seeds=${FUZZ_SEEDS:-build-fuzz/fuzz/seeds}

# Only the fuzz targets and their seeds: the window programs need no fuzzing build.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DQUILLPAK_FUZZ=ON -DQUILLPAK_TESTS=OFF -DQUILLPAK_BENCH=OFF \
    -DQUILLPAK_FUZZ_SEEDS="${FUZZ_SEEDS:-}" >/dev/null
cmake --build build-fuzz --parallel "$(nproc)" --target fuzz_seeds \
    $(printf 'fuzz_%s ' "${targets[@]}")

# Runs one target into CORPUS (default build-fuzz/corpus/TARGET); the last lines of its log are
# printed only when it fails.
fuzz_one() {
    local target=$1
    local corpus=${2:-build-fuzz/corpus/$target}
    local findings=build-fuzz/findings
    local log=build-fuzz/fuzz-$target.log
    mkdir -p "$corpus" "$findings"
    # New inputs go to the first folder; the seeds stay as the build made them.
    if build-fuzz/bin/fuzz_"$target" -max_total_time="$seconds" -max_len=16384 -timeout=30 \
        -rss_limit_mb=2048 -malloc_limit_mb=512 -print_final_stats=1 \
        -artifact_prefix="$findings/$target-" "$corpus" "$seeds/$target" \
        $(ls -d fuzz/regressions/"$target" 2>/dev/null) \
        >"$log" 2>&1; then
        echo "fuzz_$target: $(grep -aE '^stat::number_of_executed_units' "$log") in ${seconds}s, no finding"
    else
        echo "fuzz_$target FAILED; the last lines of $log:"
        tail -60 "$log"
        return 1
    fi
}

# One line of the --long table, from the target's log: runs, the last coverage (cov, ft), the
# kept corpus's inputs and the findings this run left in build-fuzz/findings.
summary_row() {
    local target=$1
    local log=build-fuzz/fuzz-$target.log
    local runs coverage corpus findings
    runs=$(grep -aE '^stat::number_of_executed_units' "$log" | awk '{print $2}')
    [ -n "$runs" ] || runs=$(grep -aoE '^#[0-9]+' "$log" | tail -1 | tr -d '#')
    coverage=$(grep -aoE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1 | awk '{print $2 "/" $4}')
    corpus=$(find fuzz/corpus/"$target" -type f | wc -l)
    findings=$(find build-fuzz/findings -name "$target-*" -type f -newer "$long_start" | wc -l)
    printf '%-10s %10s %12s %8s %9s\n' "$target" "${runs:-0}" "${coverage:--}" "$corpus" "$findings"
}

# One target after another, one process each, so that the long run shares the machine.
if $long; then
    status=0
    long_start=build-fuzz/.long-start
    touch "$long_start"
    for target in "${targets[@]}"; do
        echo "Fuzzing $target for ${seconds}s (corpus in fuzz/corpus/$target)"
        fuzz_one "$target" fuzz/corpus/"$target" || status=1
    done
    printf '\n%-10s %10s %12s %8s %9s\n' target runs cov/ft corpus findings
    for target in "${targets[@]}"; do summary_row "$target"; done
    exit $status
fi

# As many targets at a time as there are cores.
status=0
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
