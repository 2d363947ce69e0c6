# `cmake --install <build> --prefix <prefix>` lays the app out so updates can
# replace it: <prefix>/versions/<version>/bin/halcyra, and <prefix>/current
# pointing at versions/<version> (switched in one rename, so a running copy
# never sees it missing).
install(TARGETS halcyra RUNTIME DESTINATION versions/${PROJECT_VERSION}/bin)
install(CODE "
    set(_root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    file(REMOVE \"\${_root}/.current-install\")
    file(CREATE_LINK \"versions/${PROJECT_VERSION}\" \"\${_root}/.current-install\" SYMBOLIC)
    file(RENAME \"\${_root}/.current-install\" \"\${_root}/current\")
    message(STATUS \"Current: \${_root}/current -> versions/${PROJECT_VERSION}\")
")
