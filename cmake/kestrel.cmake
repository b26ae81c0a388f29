# The build's helpers: the executables' definitions and their host libraries.

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
    set(KESTREL_TARGET_ARM ON)
else()
    set(KESTREL_TARGET_ARM OFF)
endif()

set(KESTREL_MACHINE_ID 4242 CACHE STRING "Machine number passed in r1 at a hand-over")
# Where the emulator's test guest is linked and loaded.
set(KESTREL_GUEST_LOAD_ADDR 0xc0200000)
set(KESTREL_USB_VENDOR_ID 0xf055 CACHE STRING "USB vendor identifier of the download device")

include(${CMAKE_CURRENT_LIST_DIR}/executables.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/build_date.cmake)

# The build's settings that the firmware sees.
function(kestrel_build_settings target)
    target_compile_definitions(${target} PUBLIC
        BOOT_MACHINE_ID_VALUE=${KESTREL_MACHINE_ID} USB_VENDOR_ID_VALUE=${KESTREL_USB_VENDOR_ID})
endfunction()

# Firmware code: the settings, and an include root of the firmware's own
# folders and the shared records, without the simulated board.
function(kestrel_image_definitions target)
    kestrel_build_settings(${target})
    kestrel_dated_sources()
    kestrel_use_include_root(${target} firmware)
endfunction()

# Host build: one library per executable from its list and the host
# backend, its tests, and the sandbox runner.
function(kestrel_host_images)
    kestrel_collect_tests()
    # The seam's host backend drives the board models: one object set that
    # each executable's library takes; the models join at the link only, so
    # the firmware's sources still cannot include them.
    kestrel_sources(seam kestrel_host_seam_sources)
    add_library(kestrel_host_seam OBJECT ${seam})
    kestrel_build_settings(kestrel_host_seam)
    kestrel_use_include_root(kestrel_host_seam host_seam)
    if(KESTREL_FUZZ)
        target_compile_options(kestrel_host_seam PRIVATE -fsanitize=fuzzer-no-link)
    endif()
    foreach(exe IN LISTS KESTREL_EXECUTABLES)
        kestrel_sources(sources kestrel_${exe}_sources)
        kestrel_sources(backend kestrel_${exe}_host_sources)
        add_library(kestrel_${exe} STATIC ${sources} ${backend} $<TARGET_OBJECTS:kestrel_host_seam>)
        kestrel_image_definitions(kestrel_${exe})
        target_link_libraries(kestrel_${exe} PUBLIC $<LINK_ONLY:kestrel_sim> ZLIB::ZLIB)
        if(KESTREL_FUZZ)
            target_compile_options(kestrel_${exe} PRIVATE -fsanitize=fuzzer-no-link)
            continue()
        endif()
        if(kestrel_${exe}_tests)
            add_executable(kestrel_${exe}_tests ${kestrel_${exe}_tests})
            target_link_libraries(kestrel_${exe}_tests PRIVATE kestrel_${exe} kestrel_sim_testing
                GTest::gtest GTest::gtest_main)
            gtest_discover_tests(kestrel_${exe}_tests TEST_PREFIX "${exe}." DISCOVERY_TIMEOUT 60)
        endif()
    endforeach()
endfunction()

if(NOT KESTREL_TARGET_ARM)
    option(KESTREL_SANITIZE "Build the host code with ASan and UBSan" OFF)
    option(KESTREL_FUZZ "Build the libFuzzer targets (clang) instead of the tests" OFF)
    # As on the ARM link, what nothing reaches is dropped: a library's
    # object may call a routine that its executable does not list.
    add_compile_options(-ffunction-sections -fdata-sections)
    add_link_options(-Wl,--gc-sections)
    if(KESTREL_FUZZ)
        # The coverage tables name every function through __start_ symbols;
        # they must not keep an unreached function alive.
        add_link_options(-Wl,-z,start-stop-gc)
    endif()
    if(KESTREL_SANITIZE)
        add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
            -fno-omit-frame-pointer)
        add_link_options(-fsanitize=address,undefined)
    endif()
endif()
