# ctest: the core must run without a display or a session bus. Reads the shared
# libraries the core probe was linked with (its NEEDED entries; it is linked
# without --as-needed, so that is every library on the core's link line) and
# fails on any of Qt's GUI, widget, QML, D-Bus or X11 libraries.
#   cmake -DPROBE=<core link probe> -P check_core_links.cmake
execute_process(COMMAND readelf --dynamic --wide ${PROBE}
                OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "readelf could not read ${PROBE}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]]+\\]" entries "${dynamic}")
set(needed)
foreach(entry IN LISTS entries)
    string(REGEX REPLACE ".*\\[([^]]+)\\]" "\\1" library "${entry}")
    list(APPEND needed ${library})
endforeach()
if(NOT needed MATCHES "libQt6Core")
    message(FATAL_ERROR "the probe needs no QtCore, so this check reads the wrong file: ${needed}")
endif()
set(refused "^lib(Qt6(Gui|Widgets|OpenGL|Qml|Quick|DBus)|X11|X11-xcb|xcb|Xi|Xext|Xtst|dbus-1|GL|EGL)\\.so")
set(offending)
foreach(library IN LISTS needed)
    if(library MATCHES "${refused}")
        list(APPEND offending ${library})
    endif()
endforeach()
if(offending)
    message(FATAL_ERROR "the core links desktop libraries: ${offending} (all it needs: ${needed})")
endif()
message(STATUS "the core needs only: ${needed}")
