# Fails when PROGRAM's run path names a folder the loader reads relative to
# the current directory (an empty entry, or one that is not absolute and not
# $ORIGIN-based): started there, the program would load a library planted in it.
file(READ_ELF "${PROGRAM}" RUNPATH runpath RPATH rpath)
foreach(path IN ITEMS "${runpath}" "${rpath}")
    if(path STREQUAL "")
        continue()
    endif()
    # An empty entry is a "::" or a ":" at either end.
    if(path MATCHES "(^:|::|:$)")
        message(FATAL_ERROR "${PROGRAM} has an empty run path entry: ${path}")
    endif()
    string(REPLACE ":" ";" entries "${path}")
    foreach(entry IN LISTS entries)
        if(NOT entry MATCHES "^(/|\\$ORIGIN|\\$\\{ORIGIN\\})")
            message(FATAL_ERROR "${PROGRAM} has a relative run path entry: ${entry}")
        endif()
    endforeach()
endforeach()
message(STATUS "${PROGRAM}: run path '${runpath}${rpath}'")
