# The host tools that make the ARM build's images: the image tool and the
# demonstration payloads. Included by the host build and by the stand-alone
# project in image_tools/.
set(kestrel_tools ${CMAKE_CURRENT_LIST_DIR})
get_filename_component(kestrel_root ${kestrel_tools} DIRECTORY)

add_executable(kestrel-image ${kestrel_tools}/kestrel_image.cpp)
target_include_directories(kestrel-image PRIVATE ${kestrel_root})
target_link_libraries(kestrel-image PRIVATE ZLIB::ZLIB)

add_executable(kestrel-demo-payloads ${kestrel_tools}/kestrel_demo_payloads.cpp)
target_include_directories(kestrel-demo-payloads PRIVATE ${kestrel_root})
