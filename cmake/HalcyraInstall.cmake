# `cmake --install <build> --prefix <prefix>` lays the app out so updates can
# replace it: <prefix>/versions/<version>/bin/halcyra (with its renderer
# question's helper, halcyra-renderer-question, beside it), and <prefix>/current
# pointing at versions/<version> (switched in one rename, so a running copy
# never sees it missing).
install(TARGETS halcyra halcyra-renderer-question RUNTIME DESTINATION versions/${PROJECT_VERSION}/bin)
install(CODE "
    set(_root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    file(REMOVE \"\${_root}/.current-install\")
    file(CREATE_LINK \"versions/${PROJECT_VERSION}\" \"\${_root}/.current-install\" SYMBOLIC)
    file(RENAME \"\${_root}/.current-install\" \"\${_root}/current\")
    message(STATUS \"Current: \${_root}/current -> versions/${PROJECT_VERSION}\")
")

# The desktop entry (the applications menu, and the halcyra:// scheme: a
# sign-in address opened by the browser starts `halcyra <url>`, which hands it
# to the running copy) and its icon, written by HalcyraDesktopEntry.cmake with
# the prefix the install runs with (`--prefix` is known only then).
include(GNUInstallDirs)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/../src/resources/halcyra.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(CODE "
    set(HALCYRA_DESKTOP_TEMPLATE \"${CMAKE_CURRENT_LIST_DIR}/../src/resources/halcyra.desktop\")
    set(HALCYRA_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/HalcyraDesktopEntry.cmake)
