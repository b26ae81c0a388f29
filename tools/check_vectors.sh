#!/usr/bin/env bash
# Checks the vector tables of the ARM executables: eight PC-relative loads of
# the program counter, eight no-operation words, the reset code at +0x40, and
# each slot leading to its handler (the programmer's non-reset slots to
# breakpoints).
set -euo pipefail

dir=${1:?usage: check_vectors.sh ARM_BUILD_DIR}
if [ ! -f "$dir/bld.elf" ] || [ ! -f "$dir/fwprog.elf" ]; then
    echo "no ARM build in $dir"
    exit 77
fi

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

word_at() {  # image offset -> 32-bit little-endian word as 8 hex digits
    od -A n -t x4 -j "$2" -N 4 "$1" | tr -d ' \n'
}

symbol() {
    arm-none-eabi-nm "$1" | awk -v name="$2" '$3 == name { print $1 }'
}

check() {
    local image=$1 base=$2 reset=$3
    shift 3
    local handlers=("$reset" "$@")
    local elf=$dir/$image.elf bin=$dir/$image.bin
    for slot in 0 1 2 3 4 5 6 7; do
        local w
        w=$(word_at "$bin" $((slot * 4)))
        if [ "$((0x$w & 0xfffff000))" -ne "$((0xe59ff000))" ]; then
            fail "$image slot $slot is not ldr pc, [pc, #imm]: $w"
            continue
        fi
        local literal=$((slot * 4 + 8 + (0x$w & 0xfff)))
        local target want
        target=$(word_at "$bin" "$literal")
        want=$(symbol "$elf" "${handlers[$slot]}")
        [ "$((0x$target))" -eq "$((0x$want))" ] || fail "$image slot $slot leads to $target, not ${handlers[$slot]}"
        if [ "$image" = fwprog ] && [ "$slot" -ne 0 ]; then
            local insn
            insn=$(word_at "$bin" $((0x$target - base)))
            [ "$insn" = e1200070 ] || fail "$image slot $slot handler is not a breakpoint: $insn"
        fi
    done
    for slot in 8 9 10 11 12 13 14 15; do
        local w
        w=$(word_at "$bin" $((slot * 4)))
        [ "$w" = e1a00000 ] || fail "$image word $slot is not a no-operation: $w"
    done
    [ "$((0x$(symbol "$elf" "$reset")))" -eq $((base + 0x40)) ] || fail "$image reset code is not at +0x40"
}

check bld $((0xc0000000)) bld_start handle_undef handle_swi handle_prefetch_abort handle_data_abort \
    handle_reserved irq_dispatch handle_fiq
check fwprog $((0xc0100000)) prog_start trap_undef trap_swi trap_prefetch_abort trap_data_abort \
    trap_reserved trap_irq trap_fiq

if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "vector tables of bld and fwprog are as required"
