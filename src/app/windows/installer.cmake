# Tidyhawk-Setup.exe in the build folder: the three programs in an NSIS
# installer (packaging/windows/tidyhawk.nsi), when Debian's makensis is
# installed. Needs TIDYHAWK_VERSION, TIDYHAWK_COMPANY and TIDYHAWK_ICO from
# resources.cmake.
find_program(MAKENSIS makensis)
if(MAKENSIS)
  set(TIDYHAWK_SETUP ${CMAKE_BINARY_DIR}/Tidyhawk-Setup.exe)
  set(nsi ${PROJECT_SOURCE_DIR}/packaging/windows/tidyhawk.nsi)
  add_custom_command(
    OUTPUT ${TIDYHAWK_SETUP}
    COMMAND ${MAKENSIS} -V2 -DVERSION=${TIDYHAWK_VERSION} "-DPUBLISHER=${TIDYHAWK_COMPANY}"
            -DOUTFILE=${TIDYHAWK_SETUP} -DICON=${TIDYHAWK_ICO} -DBIN=${CMAKE_CURRENT_BINARY_DIR}
            -DDOCS=${PROJECT_SOURCE_DIR}/docs ${nsi}
    DEPENDS ${nsi} ${TIDYHAWK_ICO} ${PROJECT_SOURCE_DIR}/docs/tidyhawk-cli.md tidyhawk tidyhawk-web tidyhawk-cli
    COMMENT "Building the installer Tidyhawk-Setup.exe")
  add_custom_target(tidyhawk_setup ALL DEPENDS ${TIDYHAWK_SETUP})
  if(TIDYHAWK_TESTS)
    add_test(NAME windows_installer
             COMMAND ${PROJECT_SOURCE_DIR}/cmake/installer-test.sh ${TIDYHAWK_SETUP} ${TIDYHAWK_VERSION})
    set_tests_properties(windows_installer PROPERTIES LABELS app)
  endif()
endif()
