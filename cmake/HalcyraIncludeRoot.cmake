# Each library's own include root: a folder in the build tree that holds links
# to that library's headers only, under the path they are included by
# (`#include "hooks/hooksocketserver.h"`). A target sees the headers of the
# libraries it links and no others, so an include that crosses a layer without
# a link fails to build.
#
#   halcyra_include_root(<target> [HEADERS <file>...])
#
# HEADERS (relative to the current source folder) picks part of a folder that
# several libraries share; by default every header of the current folder (its
# subfolders are libraries of their own).
function(halcyra_include_root target)
    cmake_parse_arguments(ARG "" "" "HEADERS" ${ARGN})
    if(NOT ARG_HEADERS)
        file(GLOB ARG_HEADERS CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    endif()
    file(RELATIVE_PATH folder ${HALCYRA_SOURCE_ROOT}/src ${CMAKE_CURRENT_SOURCE_DIR})
    set(root ${CMAKE_BINARY_DIR}/include/${target})
    # Rebuilt on every configure, so a removed or moved header leaves no link behind.
    file(REMOVE_RECURSE ${root})
    file(MAKE_DIRECTORY ${root}/${folder})
    foreach(header IN LISTS ARG_HEADERS)
        if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${header})
            message(FATAL_ERROR "halcyra_include_root(${target}): no header ${folder}/${header}")
        endif()
        file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${root}/${folder}/${header} SYMBOLIC)
    endforeach()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        target_include_directories(${target} INTERFACE ${root})
    else()
        target_include_directories(${target} PUBLIC ${root})
    endif()
endfunction()
