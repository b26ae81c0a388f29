# Checks of the linked ARM executables and the programmer image, run by every
# ARM build: a failed check fails the build.
set(checks_dir ${CMAKE_BINARY_DIR}/checks)
set(KESTREL_ARM_CHECKS)

# kestrel_arm_check(NAME COMMENT text DEPENDS inputs... COMMAND command...):
# runs the command when an input changes; a stamp in checks/ records a pass.
function(kestrel_arm_check name)
    cmake_parse_arguments(PARSE_ARGV 1 check "" "COMMENT" "DEPENDS;COMMAND")
    add_custom_command(OUTPUT ${checks_dir}/${name}.ok
        COMMAND ${check_COMMAND}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${checks_dir}
        COMMAND ${CMAKE_COMMAND} -E touch ${checks_dir}/${name}.ok
        DEPENDS ${check_DEPENDS}
        COMMAND_EXPAND_LISTS
        COMMENT "${check_COMMENT}")
    set(KESTREL_ARM_CHECKS ${KESTREL_ARM_CHECKS} ${checks_dir}/${name}.ok PARENT_SCOPE)
endfunction()

kestrel_arm_check(vector_tables COMMENT "Checking the vector tables of bld and fwprog"
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/check_vectors.sh bld fwprog
    COMMAND bash ${CMAKE_SOURCE_DIR}/tools/check_vectors.sh ${CMAKE_BINARY_DIR})
kestrel_arm_check(fwprog_image COMMENT "Checking the programmer image's trailer and table"
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/check_fwprog_image.sh fwprog ${KESTREL_IMAGES_DIR}/fwprog.bin
    COMMAND bash ${CMAKE_SOURCE_DIR}/tools/check_fwprog_image.sh ${CMAKE_BINARY_DIR} ${KESTREL_IMAGES_DIR})

# The stack budget: the deepest call path from each mode's entry points
# against that mode's stack, from the compiler's call graphs and the linked
# executable. A stack is MODE:BOTTOM:TOP:ENTRIES, its ends as symbols.
set(stacks_bld
    sys:stack_sys:stack_sys_top:bld_start
    irq:stack_irq:stack_irq_top:irq_dispatch
    und:stack_und:stack_und_top:handle_undef
    abt:stack_abt:stack_abt_top:handle_prefetch_abort,handle_data_abort
    svc:stack_svc:stack_svc_top:handle_swi,handle_reserved
    fiq:stack_fiq:stack_fiq_top:handle_fiq)
# The programmer's other vectors are breakpoints.
set(stacks_fwprog
    sys:stack_sys:stack_sys_top:prog_start
    irq:stack_irq:stack_irq_top:trap_irq
    und:stack_und:stack_und_top:trap_undef
    abt:stack_abt:stack_abt_top:trap_prefetch_abort,trap_data_abort
    svc:stack_svc:stack_svc_top:trap_swi,trap_reserved
    fiq:stack_fiq:stack_fiq_top:trap_fiq)
# The first stage's one stack opens .bss.
set(stacks_bst sys:__bss_start:__bst_stack_top:bst_start)

set(call_graph_options $<$<COMPILE_LANGUAGE:C,CXX>:-fstack-usage> $<$<COMPILE_LANGUAGE:C,CXX>:-fcallgraph-info=su>)
target_compile_options(kestrel_zlib PRIVATE ${call_graph_options})
set(indirect_calls ${CMAKE_CURRENT_LIST_DIR}/indirect_calls.txt)
foreach(image IN LISTS KESTREL_EXECUTABLES)
    target_compile_options(${image} PRIVATE ${call_graph_options})
    set(objects $<TARGET_OBJECTS:${image}>)
    if(image STREQUAL "bld")
        list(APPEND objects $<TARGET_OBJECTS:kestrel_zlib>)
    endif()
    set(stack_args)
    foreach(stack IN LISTS stacks_${image})
        list(APPEND stack_args --stack ${stack})
    endforeach()
    kestrel_arm_check(${image}_stack COMMENT "Checking the stack budget of ${image}"
        DEPENDS ${KESTREL_STACK_CHECK} ${indirect_calls} ${image}
        COMMAND ${KESTREL_STACK_CHECK} --elf $<TARGET_FILE:${image}> --objdump ${CMAKE_OBJDUMP} --nm ${CMAKE_NM}
            --targets ${indirect_calls} ${stack_args} ${objects})
endforeach()

add_custom_target(arm_checks ALL DEPENDS ${KESTREL_ARM_CHECKS})
