# Include roots that keep a layer to the folders it may see. A root is a
# directory of the build tree holding links to the chosen entries of the
# source tree; a target compiles its own sources against its root only, so
# an include of anything else fails to compile. Its users still see the
# whole source tree.

set(KESTREL_INCLUDE_ROOTS ${CMAKE_BINARY_DIR}/include_roots)

# kestrel_include_root(NAME ENTRY...): the root NAME with the source tree's
# entries (folders or files, relative to the top) at their own paths.
function(kestrel_include_root name)
    set(root ${KESTREL_INCLUDE_ROOTS}/${name})
    file(REMOVE_RECURSE ${root})
    foreach(entry IN LISTS ARGN)
        get_filename_component(parent ${root}/${entry} DIRECTORY)
        file(MAKE_DIRECTORY ${parent})
        file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${entry} ${root}/${entry} SYMBOLIC)
    endforeach()
endfunction()

# kestrel_use_include_root(TARGET NAME): TARGET's sources see the root NAME.
function(kestrel_use_include_root target name)
    target_include_directories(${target} PRIVATE ${KESTREL_INCLUDE_ROOTS}/${name})
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
endfunction()

# The firmware sees its own folders and the shared records; the board
# models see each other and the records; the host backend of the seam sees
# both, and nothing of the host system's glue or the tests.
set(kestrel_firmware_folders platform media bootloader first_stage programmer formats startup)
file(GLOB kestrel_model_headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/sim/*.h)
kestrel_include_root(firmware ${kestrel_firmware_folders})
kestrel_include_root(models formats ${kestrel_model_headers})
kestrel_include_root(host_seam ${kestrel_firmware_folders} ${kestrel_model_headers})
