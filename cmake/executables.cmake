# What each executable is made of: the firmware sources it links, its
# start-up file and linker script, and the backend files it takes on each
# build. A file is part of an executable because its list here names it.
# Both builds drop the functions that nothing reaches (--gc-sections), so a
# list names the files whose code the executable uses.
#
# Paths are relative to the top of the tree.

set(KESTREL_EXECUTABLES bld fwprog bst)

# Shared parts.

# Clocks, pins, MMU and caches, timers, interrupt masking, console output
# and the small helpers with the CRC-32: every executable.
set(kestrel_platform_sources
    platform/gpio.cpp
    platform/mmu.cpp
    platform/rct.cpp
    platform/timer.cpp
    platform/uart_out.cpp
    platform/util.cpp
    platform/vic.cpp)

# The clean and invalidate of both caches, register-only on each backend:
# every executable.
set(kestrel_platform_arm_sources
    platform/arm/cache_flush.S)
set(kestrel_platform_host_sources
    platform/host/cache_flush_host.cpp)

# The SPI controller and reading the SPI NOR flash: every executable.
set(kestrel_spi_flash_sources
    media/spi.cpp
    media/spi_flash.cpp)

# Erasing and programming the flash, SD/MMC and the sector-media layer: the
# bootloader and the programmer.
set(kestrel_media_sources
    media/flash_program.cpp
    media/sdmmc.cpp
    media/sector_media.cpp)

# The boot straps with the sector-media select, the console set up from the
# UART clock with time-outs and the board hooks: the bootloader and the
# programmer.
set(kestrel_bld_fwprog_platform_sources
    platform/board_hooks.cpp
    platform/boot_config.cpp
    platform/uart_timed.cpp)

# Image checks, the partition table and partition programming: the
# programmer's flow, which the bootloader's commands also run.
set(kestrel_programming_sources
    programmer/fwprog_container.cpp
    programmer/fwprog_erase.cpp
    programmer/fwprog_flow.cpp
    programmer/fwprog_program.cpp
    programmer/part_image.cpp
    programmer/ptb.cpp)

# The host backend of the hardware seam, over the board models: a target of
# its own, which every executable's host library takes.
set(kestrel_host_seam_sources
    platform/host/seam_host.cpp)

# bst, the first stage: clocks, console, the SPI flash read path and the
# boot of the bootloader, checked against its slot's CRC-32. Its variants:
# the straps without sector media, the console set up from the reference
# clock with input that waits without limit, its clock routines, a
# read-only flash descriptor, the fixed partition extents and its page
# tables.
set(kestrel_bst_sources
    ${kestrel_platform_sources}
    ${kestrel_spi_flash_sources}
    platform/boot_config_bst.cpp
    platform/mmu_tables_bst.cpp
    platform/rct_bst.cpp
    platform/uart_bst.cpp
    media/spi_flash_bst.cpp
    first_stage/bst_boot.cpp
    first_stage/bst_main.cpp
    # No interrupt or abort handlers: the host seam asks for them, the ARM
    # image has no vectors that would.
    first_stage/bst_links.cpp
    # The part lookup over the fixed extents and the console's byte input,
    # which the boot itself does not call (the ARM link drops them).
    media/sector_media_bst.cpp
    platform/uart.cpp)
set(kestrel_bst_startup startup/start_bst.S)
set(kestrel_bst_linker_script startup/bst.ld)
# The first stage's hand-over sets no boot tags and leaves the interrupt
# mask alone.
set(kestrel_bst_arm_sources
    ${kestrel_platform_arm_sources}
    platform/arm/handover_bst.S)
set(kestrel_bst_host_sources
    # The host seam takes a pending interrupt the way the IRQ vector does,
    # through the dispatcher.
    platform/irq_dispatch.cpp
    ${kestrel_platform_host_sources}
    platform/host/handover_bst_host.cpp
    startup/host/start_bst_host.cpp)

# fwprog, the programmer: the flash, the sector media and the programming
# flow.
set(kestrel_fwprog_sources
    ${kestrel_platform_sources}
    ${kestrel_bld_fwprog_platform_sources}
    ${kestrel_spi_flash_sources}
    ${kestrel_media_sources}
    ${kestrel_programming_sources}
    platform/mmu_tables_fwprog.cpp
    programmer/fwprog_links.cpp
    programmer/memfwprog_main.cpp)
set(kestrel_fwprog_startup startup/start_fwprog.S)
set(kestrel_fwprog_linker_script startup/fwprog.ld)
set(kestrel_fwprog_arm_sources
    ${kestrel_platform_arm_sources}
    programmer/arm/fwprog_image_end_arm.cpp)
set(kestrel_fwprog_host_sources
    # The host seam takes a pending interrupt the way the IRQ vector does,
    # through the dispatcher.
    platform/irq_dispatch.cpp
    ${kestrel_platform_host_sources}
    programmer/host/fwprog_image_end_host.cpp
    startup/host/start_fwprog_host.cpp)

# bld, the bootloader: exceptions and interrupts, the boot from flash, the
# shell and its commands, XMODEM, gunzip, boot tags, diagnostics, the USB
# download and the network boot.
set(kestrel_bld_sources
    ${kestrel_platform_sources}
    ${kestrel_bld_fwprog_platform_sources}
    ${kestrel_spi_flash_sources}
    ${kestrel_media_sources}
    ${kestrel_programming_sources}
    platform/exceptions.cpp
    platform/handover.cpp
    platform/irq_dispatch.cpp
    platform/mmu_tables_bld.cpp
    platform/ticks.cpp
    platform/uart.cpp
    bootloader/atags.cpp
    bootloader/bld_links.cpp
    bootloader/bld_main.cpp
    bootloader/boot_flash.cpp
    bootloader/cmd.cpp
    bootloader/cmd_boot.cpp
    bootloader/cmd_diag.cpp
    bootloader/cmd_erase.cpp
    bootloader/cmd_help.cpp
    bootloader/cmd_mem.cpp
    bootloader/cmd_net.cpp
    bootloader/cmd_setenv.cpp
    bootloader/cmd_show.cpp
    bootloader/cmd_usbdl.cpp
    bootloader/cmd_xmdl.cpp
    bootloader/diag.cpp
    bootloader/gunzip.cpp
    bootloader/load_range.cpp
    bootloader/logo.cpp
    bootloader/media_stubs.cpp
    bootloader/start.cpp
    bootloader/xmodem.cpp
    bootloader/usb/udc.cpp
    bootloader/usb/usb_desc.cpp
    bootloader/usb/usb_download.cpp
    bootloader/usb/usb_phy.cpp
    bootloader/usb/usbdl.cpp
    bootloader/net/eth.cpp
    bootloader/net/net_core.cpp
    bootloader/net/netboot.cpp
    bootloader/net/parse.cpp
    bootloader/net/tftp.cpp
    bootloader/net/udp.cpp
    # Routines that the bootloader carries but that no command reaches: the
    # CompactFlash driver and its stress tests, the video output set-up and
    # the empty stubs. Built and tested; the ARM link drops them.
    bootloader/cf.cpp
    bootloader/cf_stress.cpp
    bootloader/vout.cpp
    platform/stubs.cpp)
set(kestrel_bld_startup startup/start_bld.S)
set(kestrel_bld_linker_script startup/bld.ld)
set(kestrel_bld_arm_sources
    ${kestrel_platform_arm_sources}
    platform/arm/halt.S
    platform/arm/handover.S
    platform/arm/pll_unit_arm.cpp
    platform/arm/pll_write.S
    bootloader/usb/arm/usbdl_start_addr.cpp)
set(kestrel_bld_host_sources
    ${kestrel_platform_host_sources}
    platform/host/halt_host.cpp
    platform/host/handover_host.cpp
    platform/host/pll_write_host.cpp
    bootloader/usb/host/usbdl_start_addr.cpp
    startup/host/start_bld_host.cpp)

# Tests: the *_test.cpp files beside the code and the .cpp files of each
# testing/ folder. Each test binary runs against one executable's library:
#   kestrel_bst_tests     kestrel_bst: first_stage/ and every *_bst_test.cpp
#   kestrel_fwprog_tests  kestrel_fwprog: every *_fwprog_test.cpp
#   kestrel_bld_tests     kestrel_bld: every other test
set(kestrel_test_dirs platform media programmer first_stage formats bootloader bootloader/usb bootloader/net)

function(kestrel_collect_tests)
    foreach(exe IN LISTS KESTREL_EXECUTABLES)
        set(tests_${exe})
    endforeach()
    foreach(dir IN LISTS kestrel_test_dirs)
        file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*_test.cpp
            ${CMAKE_SOURCE_DIR}/${dir}/testing/*.cpp)
        foreach(test IN LISTS tests)
            get_filename_component(name ${test} NAME)
            if(name MATCHES "_bst_test\\.cpp$" OR dir STREQUAL "first_stage")
                list(APPEND tests_bst ${test})
            elseif(name MATCHES "_fwprog_test\\.cpp$")
                list(APPEND tests_fwprog ${test})
            else()
                list(APPEND tests_bld ${test})
            endif()
        endforeach()
    endforeach()
    foreach(exe IN LISTS KESTREL_EXECUTABLES)
        set(kestrel_${exe}_tests ${tests_${exe}} PARENT_SCOPE)
    endforeach()
endfunction()

# The list NAME with each path made absolute.
function(kestrel_sources out name)
    set(files ${${name}})
    list(TRANSFORM files PREPEND ${CMAKE_SOURCE_DIR}/)
    set(${out} ${files} PARENT_SCOPE)
endfunction()
