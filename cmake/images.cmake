# The images that the ARM build makes with the host's image tool: a
# partition image per carried executable and demonstration payload, the
# programmer carrying them (fwprog.bin) and the same images as a firmware
# container (firmware.bin), all in build/images. ./kestrel build passes the
# host build's tools; without them the ARM build makes its own with the
# host's compiler in host_tools/ of its build directory.
set(KESTREL_HOST_IMAGE_TOOL "" CACHE FILEPATH "The host build's kestrel-image")
set(KESTREL_DEMO_PAYLOADS "" CACHE FILEPATH "The host build's kestrel-demo-payloads")
set(KESTREL_STACK_CHECK "" CACHE FILEPATH "The host build's kestrel-stack-check")
set(KESTREL_IMAGES_DIR ${CMAKE_SOURCE_DIR}/build/images CACHE PATH "Where the ARM build puts its images")

if(NOT KESTREL_HOST_IMAGE_TOOL OR NOT KESTREL_DEMO_PAYLOADS OR NOT KESTREL_STACK_CHECK)
    include(ExternalProject)
    set(tools_dir ${CMAKE_BINARY_DIR}/host_tools)
    set(KESTREL_HOST_IMAGE_TOOL ${tools_dir}/kestrel-image)
    set(KESTREL_DEMO_PAYLOADS ${tools_dir}/kestrel-demo-payloads)
    set(KESTREL_STACK_CHECK ${tools_dir}/kestrel-stack-check)
    ExternalProject_Add(kestrel_host_tools
        SOURCE_DIR ${CMAKE_SOURCE_DIR}/tools/host_tools
        BINARY_DIR ${tools_dir}
        CMAKE_ARGS -DCMAKE_BUILD_TYPE=Debug
        BUILD_ALWAYS ON
        INSTALL_COMMAND ""
        BUILD_BYPRODUCTS ${KESTREL_HOST_IMAGE_TOOL} ${KESTREL_DEMO_PAYLOADS} ${KESTREL_STACK_CHECK})
endif()
find_program(KESTREL_GZIP gzip REQUIRED)

set(dir ${KESTREL_IMAGES_DIR})
set(tool ${KESTREL_HOST_IMAGE_TOOL})
set(payloads ${dir}/payloads)

add_custom_command(OUTPUT ${payloads}/app.bin.gz ${payloads}/rom.bin ${payloads}/dsp.bin.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${payloads}
    COMMAND ${KESTREL_DEMO_PAYLOADS} ${payloads}
    COMMAND ${KESTREL_GZIP} -9 -n -k -f ${payloads}/app.bin ${payloads}/dsp.bin
    DEPENDS ${KESTREL_DEMO_PAYLOADS}
    COMMENT "Making the demonstration payloads")

# kestrel_part_image(NAME PAYLOAD DEPENDS ARGS...): build/images/NAME.img.
function(kestrel_part_image name payload depends)
    add_custom_command(OUTPUT ${dir}/${name}.img
        COMMAND ${tool} part --payload ${payload} ${ARGN} ${KESTREL_IMAGE_DATE_ARGS} -o ${dir}/${name}.img
        DEPENDS ${tool} ${payload} ${depends}
        COMMENT "Making ${name}.img")
endfunction()

add_custom_command(OUTPUT ${dir}/bst.img
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${tool} bst --code ${CMAKE_BINARY_DIR}/bst.bin ${KESTREL_IMAGE_DATE_ARGS} -o ${dir}/bst.img
    DEPENDS ${tool} bst ${CMAKE_BINARY_DIR}/bst.bin
    COMMENT "Making bst.img")
kestrel_part_image(bld ${CMAKE_BINARY_DIR}/bld.bin bld --addr 0xc0000000)
kestrel_part_image(pri ${payloads}/app.bin.gz "" --addr 0xc0100000 --gzip)
kestrel_part_image(rom ${payloads}/rom.bin "" --addr 0 --no-load)
kestrel_part_image(dsp ${payloads}/dsp.bin.gz "" --addr 0xc34fffb0 --gzip)

set(carried --bst ${dir}/bst.img --bld ${dir}/bld.img --pri ${dir}/pri.img --rom ${dir}/rom.img
    --dsp ${dir}/dsp.img)
set(carried_files ${dir}/bst.img ${dir}/bld.img ${dir}/pri.img ${dir}/rom.img ${dir}/dsp.img)
add_custom_command(OUTPUT ${dir}/fwprog.bin
    COMMAND ${tool} fwprog --code ${CMAKE_BINARY_DIR}/fwprog.bin ${carried} -o ${dir}/fwprog.bin
    DEPENDS ${tool} fwprog ${CMAKE_BINARY_DIR}/fwprog.bin ${carried_files}
    COMMENT "Making fwprog.bin with its carried images")
add_custom_command(OUTPUT ${dir}/firmware.bin
    COMMAND ${tool} container ${carried} -o ${dir}/firmware.bin
    DEPENDS ${tool} ${carried_files}
    COMMENT "Making the firmware container firmware.bin")
add_custom_target(images ALL DEPENDS ${dir}/fwprog.bin ${dir}/firmware.bin)
