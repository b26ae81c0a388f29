# The dates that the build writes into the executables and images. With
# SOURCE_DATE_EPOCH in the environment of the configuration they all come
# from it, so two builds of one commit are byte-identical, and a new value
# rebuilds what carries one; without it each is the day and time of the build.
set(KESTREL_BUILD_DATE_DEFINITIONS "")
set(KESTREL_IMAGE_DATE_ARGS "")
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    # string(TIMESTAMP) reads SOURCE_DATE_EPOCH itself.
    string(TIMESTAMP month "%b" UTC)
    string(TIMESTAMP day "%d" UTC)
    string(TIMESTAMP year "%Y" UTC)
    string(TIMESTAMP time "%H:%M:%S" UTC)
    # As __DATE__ writes it: the day padded with a blank.
    string(REGEX REPLACE "^0" " " day "${day}")
    set(KESTREL_BUILD_DATE_DEFINITIONS "KESTREL_BUILD_DATE=\"${month} ${day} ${year}\""
        "KESTREL_BUILD_TIME=\"${time}\"")
    string(TIMESTAMP date "%Y-%m-%d" UTC)
    set(KESTREL_IMAGE_DATE_ARGS --date ${date})
endif()

# The sources that print the build's date, in the calling directory's targets.
function(kestrel_dated_sources)
    set_source_files_properties(${CMAKE_SOURCE_DIR}/bootloader/usb/usb_download.cpp PROPERTIES
        COMPILE_DEFINITIONS "${KESTREL_BUILD_DATE_DEFINITIONS}")
endfunction()
