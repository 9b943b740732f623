# The Windows resources of tidyhawk.exe, from project.json and the page's
# icon: sets TIDYHAWK_WINDOWS_RC to the generated .rc file.
enable_language(RC)
set(project_json ${PROJECT_SOURCE_DIR}/project.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${project_json})
file(READ ${project_json} project)
string(JSON TIDYHAWK_VERSION GET ${project} info productVersion)
string(JSON TIDYHAWK_PRODUCT GET ${project} info productName)
string(JSON TIDYHAWK_COMPANY GET ${project} info companyName)
string(JSON TIDYHAWK_COPYRIGHT GET ${project} info copyright)
string(JSON TIDYHAWK_COMMENTS GET ${project} info comments)
if(NOT TIDYHAWK_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)")
  message(FATAL_ERROR "project.json: productVersion ${TIDYHAWK_VERSION} is not MAJOR.MINOR.PATCH")
endif()
set(TIDYHAWK_VERSION_QUAD "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}.0")
set(TIDYHAWK_VERSION_COMMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")

set(res ${CMAKE_CURRENT_BINARY_DIR}/resources)
file(MAKE_DIRECTORY ${res})
set(TIDYHAWK_MANIFEST ${res}/tidyhawk.manifest)
set(TIDYHAWK_ICO ${res}/tidyhawk.ico)
configure_file(${CMAKE_CURRENT_LIST_DIR}/tidyhawk.manifest.in ${TIDYHAWK_MANIFEST} @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/tidyhawk.rc.in ${res}/tidyhawk.rc @ONLY)

find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(svg ${PROJECT_SOURCE_DIR}/frontend/src/assets/icon.svg)
set(pngs "")
set(commands "")
foreach(size 256 128 64 48 32 24 16)
  list(APPEND pngs ${res}/icon-${size}.png)
  list(APPEND commands COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -f png -o ${res}/icon-${size}.png ${svg})
endforeach()
add_custom_command(
  OUTPUT ${TIDYHAWK_ICO}
  ${commands}
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/make_ico.py ${TIDYHAWK_ICO} ${pngs}
  DEPENDS ${svg} ${PROJECT_SOURCE_DIR}/cmake/make_ico.py
  COMMENT "Rendering the program icon")
add_custom_target(tidyhawk_icon DEPENDS ${TIDYHAWK_ICO})
set(TIDYHAWK_WINDOWS_RC ${res}/tidyhawk.rc)
set_source_files_properties(${TIDYHAWK_WINDOWS_RC} PROPERTIES OBJECT_DEPENDS "${TIDYHAWK_ICO};${TIDYHAWK_MANIFEST}")
