# Keeps a clean build small enough for a two-core CI machine.
#
# HALCYRA_UNITY_BUILD: each library under src/ compiles its sources (and the
# C++ that qmlcachegen writes for its QML) in a few combined translation units,
# so the Qt headers are parsed once per batch instead of once per file. A file
# that cannot share a unit with its neighbours (two anonymous helpers of the
# same name) opts out with the SKIP_UNITY_BUILD_INCLUSION source property.
#
# HALCYRA_PCH: the tests share one precompiled header of the QtCore, QtNetwork
# and QtGui headers they include most (halcyra_test_pch). QtTest stays out of
# it: Qt defines QT_TESTCASE_SOURCEDIR per test folder, which a shared header
# cannot match. A header that no longer fits a test fails the build
# (-Winvalid-pch under -Werror) rather than being ignored.
#
# HALCYRA_TEST_DEBUG_INFO: whether the tests (and their precompiled header)
# carry debug information. Off in the dev preset, which `make test` and CI
# build: the tests' objects are then a twentieth of the size, compile about a
# quarter faster and link faster; the libraries under test keep theirs, and
# the sanitizer presets keep it everywhere for their reports.
#
# The first two are on by default; turn them off (-DHALCYRA_UNITY_BUILD=OFF,
# -DHALCYRA_PCH=OFF) to check that every file includes what it uses.
option(HALCYRA_UNITY_BUILD "Compile each library in a few combined translation units" ON)
set(HALCYRA_UNITY_BATCH_SIZE 16 CACHE STRING "Source files per combined translation unit")
option(HALCYRA_PCH "Share one precompiled header of the Qt headers between the tests" ON)
option(HALCYRA_TEST_DEBUG_INFO "Compile the tests with debug information" ON)

# halcyra_test_compile_options(<target>): debug information off when asked.
function(halcyra_test_compile_options target)
    if(NOT HALCYRA_TEST_DEBUG_INFO)
        target_compile_options(${target} PRIVATE -g0)
    endif()
endfunction()

set(HALCYRA_TEST_PCH_HEADERS
    <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QElapsedTimer> <QFile> <QFileInfo> <QHash>
    <QJsonArray> <QJsonDocument> <QJsonObject> <QJsonValue> <QList> <QMap> <QObject> <QPointer>
    <QProcess> <QRegularExpression> <QSet> <QSettings> <QString> <QStringList> <QTemporaryDir>
    <QTimer> <QUrl> <QVariant> <QNetworkAccessManager> <QColor>
    <functional> <memory> <optional> <vector>)

# The target the tests reuse the precompiled header from (built once).
function(halcyra_add_test_pch)
    if(NOT HALCYRA_PCH OR TARGET halcyra_test_pch)
        return()
    endif()
    set(dummy ${CMAKE_BINARY_DIR}/halcyra_test_pch.cpp)
    if(NOT EXISTS ${dummy})
        file(WRITE ${dummy} "// The precompiled header of the tests is built with this target.\n")
    endif()
    add_library(halcyra_test_pch STATIC ${dummy})
    target_link_libraries(halcyra_test_pch PRIVATE halcyra_common Qt6::Core Qt6::Gui Qt6::Network)
    target_precompile_headers(halcyra_test_pch PRIVATE ${HALCYRA_TEST_PCH_HEADERS})
    halcyra_test_compile_options(halcyra_test_pch)
endfunction()

# halcyra_use_test_pch(<target>): called by halcyra_add_test.
function(halcyra_use_test_pch target)
    if(HALCYRA_PCH)
        halcyra_add_test_pch()
        target_precompile_headers(${target} REUSE_FROM halcyra_test_pch)
        # A test's moc output is included by its own source, so the file
        # automoc compiles for the target is empty: loading the 150 MB
        # header for it cost more than the rest of its compile (~2.7 s).
        get_target_property(bin ${target} BINARY_DIR)
        set_source_files_properties(${bin}/${target}_autogen/mocs_compilation.cpp TARGET_DIRECTORY ${target}
                                    PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
endfunction()

# Every library target defined in <dir> and its subfolders, and the library
# sources that an executable compiles again itself (to stand in for the
# library's object of that file, as the sign-in build does with the endpoints).
function(_halcyra_collect_libraries dir out reused_out)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    set(result)
    set(reused)
    foreach(t IN LISTS targets)
        get_target_property(type ${t} TYPE)
        if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "SHARED_LIBRARY")
            list(APPEND result ${t})
        elseif(type STREQUAL "EXECUTABLE")
            get_target_property(sources ${t} SOURCES)
            foreach(source IN LISTS sources)
                if(source MATCHES "^${HALCYRA_SOURCE_ROOT}/src/.*\\.cpp$")
                    list(APPEND reused ${source})
                endif()
            endforeach()
        endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
        _halcyra_collect_libraries(${sub} sub_result sub_reused)
        list(APPEND result ${sub_result})
        list(APPEND reused ${sub_reused})
    endforeach()
    set(${out} ${result} PARENT_SCOPE)
    set(${reused_out} ${reused} PARENT_SCOPE)
endfunction()

# halcyra_unity_build_libraries(): called once at the end of the top-level
# CMakeLists, so it covers every library the layers declare.
function(halcyra_unity_build_libraries)
    if(NOT HALCYRA_UNITY_BUILD)
        return()
    endif()
    _halcyra_collect_libraries(${HALCYRA_SOURCE_ROOT} libraries reused)
    foreach(t IN LISTS libraries)
        get_target_property(dir ${t} SOURCE_DIR)
        if(NOT dir MATCHES "^${HALCYRA_SOURCE_ROOT}/src/")
            continue()
        endif()
        set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${HALCYRA_UNITY_BATCH_SIZE})
        # Compiled on their own: X11 code (Xlib's macros None, Bool, Status,
        # Cursor... break the Qt headers of whatever follows in the same unit),
        # and a file an executable replaces with its own build of it.
        get_target_property(sources ${t} SOURCES)
        foreach(source IN LISTS sources)
            if(source MATCHES "\\.cpp$" AND NOT source MATCHES "^\\$<")
                if(NOT IS_ABSOLUTE ${source})
                    set(source ${dir}/${source})
                endif()
                if(source IN_LIST reused)
                    set_source_files_properties(${source} TARGET_DIRECTORY ${t} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
                elseif(EXISTS ${source})
                    file(STRINGS ${source} x11 REGEX "#include <(X11|xcb)/")
                    if(x11)
                        set_source_files_properties(${source} TARGET_DIRECTORY ${t} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
                    endif()
                endif()
            endif()
        endforeach()
    endforeach()
endfunction()
