# Checks of the linked ARM executables and the programmer image, run by every
# ARM build: a failed check fails the build.
set(checks_dir ${CMAKE_BINARY_DIR}/checks)

add_custom_command(OUTPUT ${checks_dir}/vector_tables.ok
    COMMAND bash ${CMAKE_SOURCE_DIR}/tools/check_vectors.sh ${CMAKE_BINARY_DIR}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${checks_dir}
    COMMAND ${CMAKE_COMMAND} -E touch ${checks_dir}/vector_tables.ok
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/check_vectors.sh bld fwprog
    COMMENT "Checking the vector tables of bld and fwprog")

add_custom_command(OUTPUT ${checks_dir}/fwprog_image.ok
    COMMAND bash ${CMAKE_SOURCE_DIR}/tools/check_fwprog_image.sh ${CMAKE_BINARY_DIR} ${KESTREL_IMAGES_DIR}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${checks_dir}
    COMMAND ${CMAKE_COMMAND} -E touch ${checks_dir}/fwprog_image.ok
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/check_fwprog_image.sh fwprog ${KESTREL_IMAGES_DIR}/fwprog.bin
    COMMENT "Checking the programmer image's trailer and table")

add_custom_target(arm_checks ALL DEPENDS ${checks_dir}/vector_tables.ok ${checks_dir}/fwprog_image.ok)
