# groundcam_add_library(NAME SOURCES ... [LINKS ...] [OUTPUT_NAME file]
#                       [HEADER_DIR dir]): one shared library of the project,
# target groundcam::NAME, with its public headers under include/HEADER_DIR
# (default NAME), a generated export header <HEADER_DIR/NAME_export.h> (or
# <NAME/export.h> when HEADER_DIR is NAME), hidden visibility,
# VERSION/SOVERSION and install rules.
function(groundcam_add_library name)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME;HEADER_DIR" "SOURCES;LINKS" ${ARGN})
  if(NOT ARG_HEADER_DIR)
    set(ARG_HEADER_DIR ${name})
  endif()
  if(ARG_HEADER_DIR STREQUAL name)
    set(export_header ${ARG_HEADER_DIR}/export.h)
  else()
    set(export_header ${ARG_HEADER_DIR}/${name}_export.h)
  endif()
  add_library(${name} SHARED ${ARG_SOURCES})
  add_library(groundcam::${name} ALIAS ${name})
  string(TOUPPER "${ARG_HEADER_DIR}_${name}" macro_base)
  if(ARG_HEADER_DIR STREQUAL name)
    set(macro_base ${name})
  endif()
  generate_export_header(${name}
      BASE_NAME ${macro_base}
      EXPORT_FILE_NAME ${CMAKE_CURRENT_BINARY_DIR}/include/${export_header})
  target_include_directories(${name} PUBLIC
      $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
      $<BUILD_INTERFACE:${CMAKE_CURRENT_BINARY_DIR}/include>
      $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/common)
  target_compile_features(${name} PUBLIC cxx_std_20)
  if(ARG_LINKS)
    target_link_libraries(${name} PUBLIC ${ARG_LINKS})
  endif()
  set_target_properties(${name} PROPERTIES
      VERSION ${PROJECT_VERSION}
      SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}
      EXPORT_NAME ${name})
  if(ARG_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
  endif()
  install(TARGETS ${name} EXPORT groundcamTargets
      LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
      ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
      RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(DIRECTORY include/${ARG_HEADER_DIR}
      ${CMAKE_CURRENT_BINARY_DIR}/include/${ARG_HEADER_DIR}
      DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endfunction()

# The shared helpers of common/ (error texts, number formatting) for the
# programs and the Python module; the libraries get them from
# groundcam_add_library.
add_library(groundcam_common INTERFACE)
target_include_directories(groundcam_common INTERFACE ${PROJECT_SOURCE_DIR}/common)
