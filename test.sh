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

# The worker team and the job threads are our own threading; Qt's libraries are left out.
build_tree build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLPAK_TSAN=ON -DQUILLPAK_BENCH=OFF \
    -DQUILLPAK_WERROR=ON -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=TRUE
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure --parallel "$(nproc)")

# Every libFuzzer target under the sanitizers on its seeds; half a minute each keeps CI short
# (every test run above already replays the seeds and recorded failures).
FUZZ_SECONDS=${FUZZ_SECONDS:-30} tools/fuzz.sh
