#!/usr/bin/env bash
# Builds the Debian package: a release build without tests or benchmarks in build-deb/, then
# CPack. Prints the package's path.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/common.sh
install_packages "${QUILLPAK_PACKAGES[@]}" dpkg-dev

build_tree build-deb -DCMAKE_BUILD_TYPE=Release -DQUILLPAK_TESTS=OFF -DQUILLPAK_BENCH=OFF
(cd build-deb && cpack -G DEB >/dev/null)
ls "$PWD"/build-deb/quillpak_*.deb
