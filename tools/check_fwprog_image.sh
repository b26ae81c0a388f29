#!/usr/bin/env bash
# Checks the programmer image of the ARM build against its linked
# programmer: the trailer lies at __image_end and holds the image's length,
# the table closes the image, and .bss lies above everything appended.
set -euo pipefail

arm=${1:?usage: check_fwprog_image.sh ARM_BUILD_DIR IMAGES_DIR}
images=${2:?usage: check_fwprog_image.sh ARM_BUILD_DIR IMAGES_DIR}
elf=$arm/fwprog.elf
image=$images/fwprog.bin
if [ ! -f "$elf" ] || [ ! -f "$image" ]; then
    echo "no ARM build images"
    exit 77
fi

symbol() {
    arm-none-eabi-nm "$elf" | awk -v name="$1" '$3 == name { print $1 }'
}
word_at() {  # offset -> 32-bit little-endian word as a number
    echo $((0x$(od -A n -t x4 -j "$1" -N 4 "$image" | tr -d ' \n')))
}

load=$((0xc0100000))
end=$((0x$(symbol __image_end)))
bss=$((0x$(symbol __bss_start)))
size=$(stat -c %s "$image")
at=$((end - load))
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

[ "$(word_at "$at")" -eq $((0x4b494d47)) ] || fail "no trailer tag at __image_end (offset $at)"
[ "$(word_at $((at + 4)))" -eq "$size" ] || fail "the trailer's length is not the image's $size bytes"
[ "$(word_at $((size - 0x198 + 0x38)))" -eq $((0x33219fbd)) ] || fail "the table's marker is not at the end"
[ "$bss" -ge $((load + size)) ] || fail ".bss at $bss overlaps the appended images"
cmp -s -n "$at" "$image" "$arm/fwprog.bin" || fail "the image does not open with the linked programmer"

if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "fwprog.bin: trailer at __image_end, table at the end, .bss clear of the image"
