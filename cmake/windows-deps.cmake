# The libraries of the Windows build. fmt, nlohmann-json, Boost (Beast, Asio)
# and CLI11 are header-only here; they come from the build machine's Debian
# packages through a folder that holds only those headers, so no other Linux
# header can leak into the Windows program. GoogleTest is built from the
# sources Debian ships in /usr/src/googletest.
set(TIDYHAWK_WIN_INCLUDE ${CMAKE_BINARY_DIR}/include)
file(MAKE_DIRECTORY ${TIDYHAWK_WIN_INCLUDE})
foreach(dir fmt nlohmann boost CLI)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing: install the Debian development package")
  endif()
  file(CREATE_LINK /usr/include/${dir} ${TIDYHAWK_WIN_INCLUDE}/${dir} SYMBOLIC)
endforeach()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${TIDYHAWK_WIN_INCLUDE})

add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt SYSTEM INTERFACE ${TIDYHAWK_WIN_INCLUDE})
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)

add_library(Boost::headers INTERFACE IMPORTED)
target_include_directories(Boost::headers SYSTEM INTERFACE ${TIDYHAWK_WIN_INCLUDE})
# Asio wants to know the oldest Windows it runs on.
target_compile_definitions(Boost::headers INTERFACE _WIN32_WINNT=0x0601)

set(CLI11_INCLUDE ${TIDYHAWK_WIN_INCLUDE} CACHE PATH "CLI11 headers")

if(TIDYHAWK_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(t gtest gtest_main gmock gmock_main)
    target_compile_options(${t} PRIVATE -Wno-error)
    if(NOT TARGET GTest::${t})
      add_library(GTest::${t} ALIAS ${t})
    endif()
  endforeach()
endif()
