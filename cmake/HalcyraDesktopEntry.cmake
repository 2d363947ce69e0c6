# Run by `cmake --install` (HalcyraInstall.cmake): writes the desktop entry
# that starts the installed program. The program lies off PATH, so Exec names
# it by its absolute path under `current` (an update keeps it): quoted, with
# `"`, `` ` ``, `$` and `\` escaped inside the quotes, each backslash escaped
# once more for the string value and `%` doubled, as a desktop entry's Exec
# requires. Icon is the installed icon's absolute path.
set(_prefix "${CMAKE_INSTALL_PREFIX}")
get_filename_component(_prefix "${_prefix}" ABSOLUTE)

set(_program "${_prefix}/current/bin/halcyra")
string(REPLACE "\\" "\\\\" _program "${_program}")
string(REPLACE "\"" "\\\"" _program "${_program}")
string(REPLACE "`" "\\`" _program "${_program}")
string(REPLACE "$" "\\$" _program "${_program}")
string(REPLACE "\\" "\\\\" _program "${_program}")
string(REPLACE "%" "%%" _program "${_program}")
set(HALCYRA_DESKTOP_EXEC "\"${_program}\"")
set(HALCYRA_DESKTOP_ICON "${_prefix}/${HALCYRA_DATADIR}/icons/hicolor/scalable/apps/halcyra.svg")

set(_entry "$ENV{DESTDIR}${_prefix}/${HALCYRA_DATADIR}/applications/halcyra.desktop")
message(STATUS "Installing: ${_entry}")
configure_file("${HALCYRA_DESKTOP_TEMPLATE}" "${_entry}" @ONLY)
