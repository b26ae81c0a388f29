# Helpers that turn the firmware directories into per-executable object sets.

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
    set(KESTREL_TARGET_ARM ON)
else()
    set(KESTREL_TARGET_ARM OFF)
endif()

set(KESTREL_IMAGES bld fwprog bst)
set(KESTREL_MACHINE_ID 4242 CACHE STRING "Machine number passed in r1 at a hand-over")
set(KESTREL_USB_VENDOR_ID 0xf055 CACHE STRING "USB vendor identifier of the download device")

# Records the sources of a firmware directory for the named executables.
function(kestrel_firmware_dir dir)
    set(abs ${CMAKE_SOURCE_DIR}/${dir})
    file(GLOB sources CONFIGURE_DEPENDS ${abs}/*.cpp)
    list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
    if(KESTREL_TARGET_ARM)
        file(GLOB backend CONFIGURE_DEPENDS ${abs}/arm/*.cpp ${abs}/arm/*.S)
        list(FILTER backend EXCLUDE REGEX "/start_[a-z]+\\.S$")
    else()
        file(GLOB backend CONFIGURE_DEPENDS ${abs}/host/*.cpp)
        file(GLOB tests CONFIGURE_DEPENDS ${abs}/*_test.cpp ${abs}/testing/*.cpp)
    endif()
    foreach(image IN LISTS ARGN)
        set_property(GLOBAL APPEND PROPERTY KESTREL_SOURCES_${image} ${sources} ${backend})
    endforeach()
    # A test runs against the bootloader's object set unless its name or its
    # directory says another executable.
    foreach(test IN LISTS tests)
        get_filename_component(name ${test} NAME)
        if(name MATCHES "_bst_test\\.cpp$" OR dir STREQUAL "first_stage")
            set_property(GLOBAL APPEND PROPERTY KESTREL_TESTS_bst ${test})
        elseif(name MATCHES "_fwprog_test\\.cpp$")
            set_property(GLOBAL APPEND PROPERTY KESTREL_TESTS_fwprog ${test})
        else()
            set_property(GLOBAL APPEND PROPERTY KESTREL_TESTS_bld ${test})
        endif()
    endforeach()
endfunction()

function(kestrel_image_definitions target image)
    string(TOUPPER ${image} upper)
    target_compile_definitions(${target} PUBLIC KESTREL_IMAGE_${upper}=1
        BOOT_MACHINE_ID_VALUE=${KESTREL_MACHINE_ID} USB_VENDOR_ID_VALUE=${KESTREL_USB_VENDOR_ID})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
endfunction()

# Host build: one library per executable, its tests, and the sandbox runner.
function(kestrel_host_images)
    foreach(image IN LISTS KESTREL_IMAGES)
        get_property(sources GLOBAL PROPERTY KESTREL_SOURCES_${image})
        add_library(kestrel_${image} STATIC ${sources})
        kestrel_image_definitions(kestrel_${image} ${image})
        target_link_libraries(kestrel_${image} PUBLIC kestrel_sim ZLIB::ZLIB)
        get_property(tests GLOBAL PROPERTY KESTREL_TESTS_${image})
        if(tests)
            add_executable(kestrel_${image}_tests ${tests})
            target_link_libraries(kestrel_${image}_tests PRIVATE kestrel_${image} kestrel_sim_testing
                GTest::gtest GTest::gtest_main)
            gtest_discover_tests(kestrel_${image}_tests TEST_PREFIX "${image}." DISCOVERY_TIMEOUT 60)
        endif()
    endforeach()
endfunction()

if(NOT KESTREL_TARGET_ARM)
    option(KESTREL_SANITIZE "Build the host code with ASan and UBSan" OFF)
    add_compile_options(-Wall -Wextra -Werror)
    if(KESTREL_SANITIZE)
        add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
            -fno-omit-frame-pointer)
        add_link_options(-fsanitize=address,undefined)
    endif()
endif()
