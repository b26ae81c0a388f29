#!/usr/bin/env bash
# Two builds of the ARM tree in directories of their own, as two clones make
# them, with one SOURCE_DATE_EPOCH: the executables and images are
# byte-identical and carry its date. A later value, given to the same tree,
# rebuilds what carries the date. The value counts where the build is
# configured; the builds themselves run without it.
# usage: reproducible_build_test.sh SOURCE_DIR HOST_TOOLS_DIR
set -euo pipefail
src=$1 tools=$2
if ! command -v arm-none-eabi-g++ >/dev/null || [ ! -f "$src/build/zlib/src/infback.c" ]; then
    echo "no ARM toolchain or zlib sources"
    exit 77
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-reproducible.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

build() {  # NAME EPOCH
    SOURCE_DATE_EPOCH=$2 cmake -S "$src" -B "$scratch/$1/arm" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$src/cmake/arm-none-eabi.cmake" -DCMAKE_BUILD_TYPE=MinSizeRel \
        -DKESTREL_HOST_IMAGE_TOOL="$tools/kestrel-image" -DKESTREL_DEMO_PAYLOADS="$tools/kestrel-demo-payloads" \
        -DKESTREL_STACK_CHECK="$tools/kestrel-stack-check" -DKESTREL_IMAGES_DIR="$scratch/$1/images" >/dev/null
    env -u SOURCE_DATE_EPOCH cmake --build "$scratch/$1/arm" -j 4
}

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Dated as the build names it: the USB download banner and the images' headers.
check_dated() {  # NAME BANNER DATE
    grep -qa "Built @ $2" "$scratch/$1/arm/bld.bin" || fail "$1: bld.bin has no banner 'Built @ $2'"
    local image
    for image in "$scratch/$1"/images/*.img; do
        "$tools/kestrel-image" show "$image" | grep -q "date:     $3" || fail "$1: $(basename "$image") is not dated $3"
    done
}

build one 1700000000
sleep 1  # a build that took its time from the clock would differ
build two 1700000000
for f in bst.bin bld.bin fwprog.bin; do
    cmp -s "$scratch/one/arm/$f" "$scratch/two/arm/$f" || fail "$f differs between the builds"
done
diff -r -q "$scratch/one/images" "$scratch/two/images" || fail "build/images differs between the builds"
check_dated one "Nov 14 2023  22:13:20" 2023-11-14

build two 1700100000
check_dated two "Nov 16 2023  02:00:00" 2023-11-16

[ "$failures" -eq 0 ] && echo "the builds are byte-identical and carry the given date"
exit $((failures > 0))
