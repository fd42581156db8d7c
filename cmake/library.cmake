# groundcam_add_library(NAME SOURCES ...): one shared library of the project,
# with its public headers under NAME/include, a generated export header
# <NAME/export.h>, hidden visibility, VERSION/SOVERSION and install rules.
function(groundcam_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  add_library(groundcam::${name} ALIAS ${name})
  generate_export_header(${name}
      BASE_NAME ${name}
      EXPORT_FILE_NAME ${CMAKE_CURRENT_BINARY_DIR}/include/${name}/export.h)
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
  install(TARGETS ${name} EXPORT groundcamTargets
      LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
      ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
      RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(DIRECTORY include/${name} ${CMAKE_CURRENT_BINARY_DIR}/include/${name}
      DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endfunction()
