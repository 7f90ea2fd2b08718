# Include paths follow the layers (see the table in Quenbrix/CMakeLists.txt). A
# library publishes only the folders it owns: each gets a link in an include root
# of its own under the build folder, and only targets that link the library see
# that root. So a lower layer that names a higher one's header fails to compile,
# and scripts/check-layers.sh (run in CI) catches what slips past, such as a
# library reaching up into a folder of its own layer's neighbour.

# Publishes `items` (files or folders below `base`) under their own names.
function(quenbrix_headers target base)
    set(root ${CMAKE_BINARY_DIR}/layers/${target})
    foreach(item IN LISTS ARGN)
        get_filename_component(parent ${root}/${item} DIRECTORY)
        file(MAKE_DIRECTORY ${parent})
        file(CREATE_LINK ${base}/${item} ${root}/${item} SYMBOLIC)
    endforeach()
    target_include_directories(${target} PUBLIC ${root})
endfunction()

# A static library for one piece of a layer:
#   quenbrix_library(name HEADERS <folders below Quenbrix/> SOURCES … DEPS <lower libraries>)
# HEADERS may be left out when the library's headers belong to a library it links.
function(quenbrix_library name)
    cmake_parse_arguments(ARG "" "" "HEADERS;SOURCES;DEPS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    if(ARG_HEADERS)
        quenbrix_headers(${name} ${PROJECT_SOURCE_DIR}/Quenbrix ${ARG_HEADERS})
    endif()
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    quenbrix_warnings(${name})
endfunction()
