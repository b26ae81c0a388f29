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
