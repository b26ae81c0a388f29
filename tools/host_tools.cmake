# The host tools that the ARM build runs: the image tool, the demonstration
# payloads and the stack budget check. Included by the host build and by the
# stand-alone project in host_tools/.
set(kestrel_tools ${CMAKE_CURRENT_LIST_DIR})
get_filename_component(kestrel_root ${kestrel_tools} DIRECTORY)

add_executable(kestrel-image ${kestrel_tools}/kestrel_image.cpp)
target_include_directories(kestrel-image PRIVATE ${kestrel_root})
target_link_libraries(kestrel-image PRIVATE ZLIB::ZLIB)

add_executable(kestrel-demo-payloads ${kestrel_tools}/kestrel_demo_payloads.cpp)
target_include_directories(kestrel-demo-payloads PRIVATE ${kestrel_root})

add_library(kestrel_stack_check STATIC ${kestrel_tools}/stack_check.cpp)
target_include_directories(kestrel_stack_check PUBLIC ${kestrel_root})
add_executable(kestrel-stack-check ${kestrel_tools}/stack_check_main.cpp)
target_link_libraries(kestrel-stack-check PRIVATE kestrel_stack_check)
