# Shared by run.sh and test.sh: install the Debian packages the build needs, then configure and
# build. Idempotent; works as root without sudo and through sudo otherwise.

# What building the programs needs. qt6-base-dev brings Qt Widgets and Qt Test, the offscreen
# platform the window tests run on, and (through fontconfig) a font for them to measure;
# qt6-svg-dev brings the SVG icon engine that draws the archiver's icons. libdeflate computes the
# CRC-32; libsodium encrypts extended archives.
QUILLPAK_PACKAGES=(g++ cmake ninja-build pkg-config libzstd-dev
                   libdeflate-dev libsodium-dev qt6-base-dev qt6-svg-dev)
# What the tests and benchmarks need besides; zlib's CRC-32 is only compared with ours in bench/.
# clang builds the address-sanitizer tree and the fuzz targets; their runtimes come with compiler-rt,
# which clang only recommends.
QUILLPAK_TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev clang
                        libclang-rt-14-dev)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_packages() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# build_tree DIR [cmake options...]
build_tree() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir" --parallel "$(nproc)"
}

# build_targets DIR TARGET... [-- cmake options...]: configures DIR and builds only the targets.
build_targets() {
    local dir=$1
    shift
    local targets=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        targets+=("$1")
        shift
    done
    [ $# -gt 0 ] && shift
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir" --parallel "$(nproc)" --target "${targets[@]}"
}
