#!/usr/bin/env bash
# Installs what the build and the tests need, checks the formatting, then builds and tests three
# trees through CTest: a release with every test and benchmark, an address/undefined sanitizer
# build with every test, and a thread-sanitizer build with the tests labelled `threads`. Then it
# fuzzes every target for a share of FUZZ_BUDGET seconds (60). Warnings fail these builds. Each
# stage says how long it took and how loaded the machine was.
set -euo pipefail
cd "$(dirname "$0")"
source tools/common.sh

# stage NAME COMMAND...: runs the command, then says how long it took.
stage() {
    local name=$1 start=$SECONDS
    shift
    "$@"
    echo "== $name: $((SECONDS - start)) s (load average $(cut -d' ' -f1-3 /proc/loadavg))"
}

# run_tests DIR JOBS [ctest options...]: every test of DIR (or those the options pick), JOBS at a
# time. The sanitizer trees start from the release run's times, so that CTest starts the slowest
# tests first rather than last.
run_tests() {
    local dir=$1 jobs=$2
    shift 2
    local costs=Testing/Temporary/CTestCostData.txt
    if [ "$dir" != build ] && [ -f "build/$costs" ] && [ ! -f "$dir/$costs" ]; then
        mkdir -p "$dir/$(dirname $costs)"
        cp "build/$costs" "$dir/$costs"
    fi
    # A test that hangs fails alone, after ten minutes, rather than stopping the run.
    (cd "$dir" && ctest --output-on-failure --timeout 600 --parallel "$jobs" "$@")
}
# Most tests wait on files and child processes more than they compute: two per core, except under
# the thread sanitizer, which makes the window tests slow enough without sharing a core.
cores=$(nproc)

stage packages install_packages "${QUILLPAK_PACKAGES[@]}" "${QUILLPAK_TEST_PACKAGES[@]}" \
    clang-format

stage format tools/check-format.sh

stage "release build" build_tree build -DCMAKE_BUILD_TYPE=Release -DQUILLPAK_WERROR=ON \
    -DQUILLPAK_TESTS=ON -DQUILLPAK_BENCH=ON
stage "release tests" run_tests build $((2 * cores))

# The sanitizer trees replay the fuzz seeds the release tree made rather than make them again.
seeds=$PWD/build/fuzz/seeds

# Asserts on; the engine is optimised a little (see CMakeLists.txt) so that the tests run quickly.
# Line tables (-g1) are all that the reports' file:line need, and compile a fifth quicker than -g.
# clang builds this tree in about two thirds of gcc's time, and its warnings join gcc's. (The
# thread sanitizer stays with gcc: clang 14's crashes in the child of Qt's process start.)
stage "address/undefined build" build_tree build-asan -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
    -DQUILLPAK_SANITIZE=ON -DQUILLPAK_BENCH=OFF -DQUILLPAK_WERROR=ON -DQUILLPAK_FUZZ_SEEDS="$seeds"
stage "address/undefined tests" run_tests build-asan $((2 * cores))

# The worker team, the job threads and the windows' job workers, the Qt tests included: only the
# programs of the tests labelled `threads` are built, and only those tests run. Qt's libraries
# are not instrumented: our code hands data between threads under its own locks, and the
# suppressions name only frames inside Qt's libraries.
stage "thread sanitizer build" build_targets build-tsan threaded_tests -- \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    -DQUILLPAK_TSAN=ON -DQUILLPAK_BENCH=OFF -DQUILLPAK_WERROR=ON -DQUILLPAK_FUZZ_SEEDS="$seeds"
# The window tests run qpak through QProcess, which forks a process that has threads and execs at
# once: nothing runs in the child for the sanitizer to watch.
# Some tests run qpak as nobody, who must be able to read the suppressions too: a copy in /tmp.
tsan_suppressions=$(mktemp /tmp/quillpak-tsan-XXXXXX.supp)
trap 'rm -f "$tsan_suppressions"' EXIT
cp tools/tsan-qt.supp "$tsan_suppressions"
chmod 0644 "$tsan_suppressions"
# Once in some runs, a qpak under this sanitizer has not ended: a test that fails here runs once
# more, and what the system said of the stuck program is shown at the end of the log.
# The sanitizer would wait a second at the exit of every program that still has a thread, such
# as the terminal programs' signal thread: the tests start some hundreds of them.
TSAN_OPTIONS="halt_on_error=1 die_after_fork=0 atexit_sleep_ms=0 suppressions=$tsan_suppressions" \
    stage "thread sanitizer tests" run_tests build-tsan "$cores" -L threads --repeat until-pass:2

# Every libFuzzer target under the sanitizers on its seeds, sharing a fixed time however many
# targets there are (every test run above already replays the seeds and recorded failures).
FUZZ_BUDGET=${FUZZ_BUDGET:-60} FUZZ_SEEDS=$seeds stage fuzzing tools/fuzz.sh

# Children that a test gave up waiting for, in any tree, with where their threads waited.
grep -h -A40 "still runs after" build*/Testing/Temporary/LastTest*.log 2>/dev/null || true
