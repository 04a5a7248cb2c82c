#!/usr/bin/env bash
# Installs what the build needs, builds a release and a sanitizer build, and runs every test of
# both through CTest, then runs each fuzz target for a minute.
set -euo pipefail
cd "$(dirname "$0")"
source tools/common.sh

install_packages "${QUILLPAK_PACKAGES[@]}"

build_tree build -DCMAKE_BUILD_TYPE=Release
(cd build && ctest --output-on-failure --parallel "$(nproc)")

build_tree build-asan -DCMAKE_BUILD_TYPE=Debug -DQUILLPAK_SANITIZE=ON -DQUILLPAK_BENCH=OFF
(cd build-asan && ctest --output-on-failure --parallel "$(nproc)")

# Every libFuzzer target under the sanitizers for FUZZ_SECONDS (default 60) on its seeds.
tools/fuzz.sh
