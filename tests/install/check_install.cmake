# Installs the build into a scratch prefix and checks that everything a desktop needs is there.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
    RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
include(GNUInstallDirs)
foreach(path
        "${CMAKE_INSTALL_BINDIR}/orvella"
        "${CMAKE_INSTALL_BINDIR}/orvella-pdf-reader"
        "${CMAKE_INSTALL_DATADIR}/applications/orvella.desktop"
        "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps/orvella.svg")
    if(NOT EXISTS "${PREFIX}/${path}")
        message(FATAL_ERROR "not installed: ${path}")
    endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
