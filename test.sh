#!/usr/bin/env bash
# Installs what the build needs, checks the formatting, builds a release, an address/undefined
# sanitizer build and a thread-sanitizer build of the engine and qpak, runs every test of each
# through CTest, then runs each fuzz target for a minute. Warnings fail these builds.
set -euo pipefail
cd "$(dirname "$0")"
source tools/common.sh

install_packages "${QUILLPAK_PACKAGES[@]}" clang-format

tools/check-format.sh

build_tree build -DCMAKE_BUILD_TYPE=Release -DQUILLPAK_WERROR=ON
(cd build && ctest --output-on-failure --parallel "$(nproc)")

build_tree build-asan -DCMAKE_BUILD_TYPE=Debug -DQUILLPAK_SANITIZE=ON -DQUILLPAK_BENCH=OFF \
    -DQUILLPAK_WERROR=ON
(cd build-asan && ctest --output-on-failure --parallel "$(nproc)")

# The worker team, the job threads and the windows' job workers, the Qt tests included. Qt's
# libraries are not instrumented: our code hands data between threads under its own locks, and
# the suppressions name only frames inside Qt's libraries.
build_tree build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLPAK_TSAN=ON -DQUILLPAK_BENCH=OFF \
    -DQUILLPAK_WERROR=ON
# The window tests run qpak through QProcess, which forks a process that has threads and execs at
# once: nothing runs in the child for the sanitizer to watch.
# Some tests run qpak as nobody, who must be able to read the suppressions too: a copy in /tmp.
tsan_suppressions=$(mktemp /tmp/quillpak-tsan-XXXXXX.supp)
trap 'rm -f "$tsan_suppressions"' EXIT
cp tools/tsan-qt.supp "$tsan_suppressions"
chmod 0644 "$tsan_suppressions"
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 die_after_fork=0 suppressions=$tsan_suppressions" \
    ctest --output-on-failure --parallel "$(nproc)")

# Every libFuzzer target under the sanitizers on its seeds; half a minute each keeps CI short
# (every test run above already replays the seeds and recorded failures).
FUZZ_SECONDS=${FUZZ_SECONDS:-30} tools/fuzz.sh
