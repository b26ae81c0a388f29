# Warning options of every build: errors in the g++ host build and the ARM
# build, shown only in the clang fuzz build. -Wundef also covers the
# preprocessor of the .S files.
set(KESTREL_WARNINGS -Wall -Wextra -Wundef
    $<$<COMPILE_LANGUAGE:C,CXX>:-Wshadow>
    $<$<COMPILE_LANGUAGE:C,CXX>:-Wconversion>)
if(NOT KESTREL_FUZZ)
    list(APPEND KESTREL_WARNINGS -Werror)
endif()
add_compile_options(${KESTREL_WARNINGS})
