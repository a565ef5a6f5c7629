# Installation in the usual Linux layout (cmake --install BUILD [--prefix P]) and the
# Debian package (cmake --build BUILD --target package): the programs, the system folder
# with its regsvr32.exe stand-in, the manual pages, cabtool's bash completion, the README.
include(GNUInstallDirs)

# The updater's system folder, below the prefix. The updater looks for it relative to its
# own folder first, so an installed tree works under any prefix or staging root, and falls
# back to the configured prefix (for an updater copied into a client's folder).
set(korvane_system_dir lib/korvane/system)
file(RELATIVE_PATH korvane_system_from_bin ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${korvane_system_dir})
set(korvane_system_defines
    KORVANE_SYSTEM_DIR_DEFAULT="${CMAKE_INSTALL_PREFIX}/${korvane_system_dir}"
    KORVANE_SYSTEM_DIR_FROM_BIN="${korvane_system_from_bin}")
target_compile_definitions(korvane_platform PRIVATE ${korvane_system_defines})
if(TARGET system_test)
  target_compile_definitions(system_test PRIVATE ${korvane_system_defines})
endif()

install(TARGETS Update cabtool waitwnd holdmutex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS tools/system/regsvr32.sh DESTINATION ${korvane_system_dir} RENAME regsvr32.exe)
install(FILES tools/completion/cabtool.bash
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME cabtool)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/korvane)

# Manual pages, compressed as Debian keeps them.
file(GLOB man_pages CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/doc/man/*.1)
set(man_outputs)
foreach(page ${man_pages})
  get_filename_component(name ${page} NAME)
  set(out ${CMAKE_BINARY_DIR}/man/${name}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND sh -c "gzip -9n < \"$0\" > \"$1\"" ${page} ${out}
    DEPENDS ${page} VERBATIM)
  list(APPEND man_outputs ${out})
endforeach()
add_custom_target(manpages ALL DEPENDS ${man_outputs})
install(FILES ${man_outputs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The Debian package. Its libraries (GTK 3 among them when the window backend is built)
# come from dpkg-shlibdeps; the CJK dialog font and bash-completion are recommended.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Korvane developers <korvane@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "game client updater and cabinet tool")
set(CPACK_PACKAGE_DESCRIPTION
    "Update applies an update package (a cabinet file) to a game client's folder: it
unpacks the package, backs up the files it replaces, copies the new ones into place,
registers components and reports the outcome to the client. cabtool lists, extracts,
tests and creates cabinets and cabinet sets (stored, MSZIP, Quantum and LZX data).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-zenhei, bash-completion")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# An updater copied out of the package into a client's folder looks for the system folder
# below the configured prefix, so the package wants a build configured for /usr.
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/korvane_package_check.cmake)
  file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
       "message(WARNING \"This build looks for the system folder of an Update copied into a "
       "client's folder in ${CMAKE_INSTALL_PREFIX}/${korvane_system_dir}, but the package "
       "installs it in /usr/${korvane_system_dir}: configure with -DCMAKE_INSTALL_PREFIX=/usr "
       "for a package to distribute.\")\n")
endif()
include(CPack)

# Tests of the installed tree, the package, the manual pages and the completion.
if(KORVANE_TESTS)
  add_test(NAME install_package
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/install/package_test.sh ${CMAKE_BINARY_DIR})
  add_test(NAME install_docs
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/install/docs_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(install_package install_docs PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()
