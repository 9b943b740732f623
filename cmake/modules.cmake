# Registers a GoogleTest binary with CTest: one entry per test on Linux; on
# Windows one entry per binary, run under wine (CMAKE_CROSSCOMPILING_EMULATOR),
# since starting wine for every single test, or to list the tests, is slow.
function(tidyhawk_add_gtest target label)
  if(WIN32)
    # -O1: the cross-compiled tests build much faster and run as well.
    target_compile_options(${target} PRIVATE -O1
      -include ${PROJECT_SOURCE_DIR}/tests/windows/posix_compat.h)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
    add_test(NAME ${target} COMMAND ${target} --gtest_brief=1)
    set_tests_properties(${target} PROPERTIES LABELS ${label} TIMEOUT 600)
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${label})
  endif()
endfunction()

set(TIDYHAWK_MODULES "" CACHE INTERNAL "")
# tidyhawk_module(NAME [TEST_SUPPORT] [DEPS module...] [LIBS target...] [EXTRA source...])
# Builds src/NAME/*.cc (without *_test.cc; *_windows.cc only for Windows,
# *_linux.cc and *_posix.cc only elsewhere) into th_NAME, and src/NAME/*_test.cc
# into th_NAME_tests, registered with CTest and linked with th_testsupport.
# TEST_SUPPORT: a library for test binaries only, kept out of the program.
function(tidyhawk_module name)
  cmake_parse_arguments(M "TEST_SUPPORT" "" "DEPS;LIBS;EXTRA" ${ARGN})
  set(dir ${PROJECT_SOURCE_DIR}/src/${name})
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cc)
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cc)
  if(tests)
    list(REMOVE_ITEM srcs ${tests})
  endif()
  foreach(f ${srcs})
    if(WIN32 AND (f MATCHES "_(linux|posix)\\.cc$"))
      list(REMOVE_ITEM srcs ${f})
    elseif(NOT WIN32 AND (f MATCHES "_windows\\.cc$"))
      list(REMOVE_ITEM srcs ${f})
    endif()
  endforeach()
  foreach(f ${tests})
    get_filename_component(base ${f} NAME)
    if(WIN32 AND (f MATCHES "_(linux|posix)_test\\.cc$"))
      list(REMOVE_ITEM tests ${f})
    elseif(NOT WIN32 AND (f MATCHES "_windows_test\\.cc$"))
      list(REMOVE_ITEM tests ${f})
    endif()
  endforeach()
  set(deps "")
  foreach(d ${M_DEPS})
    list(APPEND deps th_${d})
  endforeach()
  if(srcs OR M_EXTRA)
    add_library(th_${name} STATIC ${srcs} ${M_EXTRA})
    target_include_directories(th_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(th_${name} PUBLIC ${deps} ${M_LIBS})
    target_compile_definitions(th_${name} PUBLIC
      TIDYHAWK_DEV_BUILD=$<BOOL:${TIDYHAWK_DEV_BUILD}>
      TIDYHAWK_PACKAGE_MANAGED=$<BOOL:${TIDYHAWK_PACKAGE_MANAGED}>
      TIDYHAWK_UPDATE_URL="${TIDYHAWK_UPDATE_URL}"
      TIDYHAWK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  else()
    add_library(th_${name} INTERFACE)
    target_include_directories(th_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(th_${name} INTERFACE ${deps} ${M_LIBS})
  endif()
  if(NOT M_TEST_SUPPORT)
    set(TIDYHAWK_MODULES ${TIDYHAWK_MODULES} th_${name} CACHE INTERNAL "")
  endif()
  if(TIDYHAWK_TESTS AND tests)
    add_executable(th_${name}_tests ${tests})
    target_link_libraries(th_${name}_tests PRIVATE th_${name} th_testsupport
                          GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(th_${name}_tests PRIVATE TIDYHAWK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    tidyhawk_add_gtest(th_${name}_tests ${name})
  endif()
endfunction()
