# cmake -P script: install, configure and build the consumer, run it.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

step(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(file include/model/model.h include/groundcam/groundcam.h
             include/groundcam/camera.h include/groundcam/camera_export.h
             include/gradekit/gradekit.h share/groundcam/reference-camera.cfg
             include/groundcam/fit.h include/groundcam/site.h
             include/groundcam/geojson.h include/groundcam/geo_fit.h
             include/groundcam/geo_export.h include/groundcam/track.h
             include/groundcam/track_export.h)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# The installed converter of OpenCV's calibration output, on the installed
# sample, finds its libraries.
step(${prefix}/bin/groundcam-intrinsics --height 4.5 --depression 28 --bearing 20
     ${prefix}/share/groundcam/sample-intrinsics.yml ${WORK_DIR}/sample.cfg)
if(NOT EXISTS ${WORK_DIR}/sample.cfg)
  message(FATAL_ERROR "groundcam-intrinsics wrote no calibration file")
endif()
step(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/build
     -DCMAKE_PREFIX_PATH=${prefix}
     -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
     "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
     "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
step(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
step(${CMAKE_COMMAND} -E env GROUNDCAM_CALIBRATION=${CAMERA}
     ${WORK_DIR}/build/consumer)
if(NOT step_output STREQUAL "0.3040651 -2.1925439 ok\n")
  message(FATAL_ERROR "unexpected output: '${step_output}'")
endif()

# The camera library alone: two cameras at once, while GROUNDCAM_CALIBRATION
# names a file that does not exist (linking the library reads nothing).
step(${CMAKE_COMMAND} -S ${CAMERA_CONSUMER_DIR} -B ${WORK_DIR}/camera-build
     -DCMAKE_PREFIX_PATH=${prefix}
     -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
     "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
     "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
step(${CMAKE_COMMAND} --build ${WORK_DIR}/camera-build)
step(${CMAKE_COMMAND} -E env GROUNDCAM_CALIBRATION=${WORK_DIR}/no-such-camera.cfg
     ${WORK_DIR}/camera-build/camera_consumer ${CAMERA} ${SECOND_CAMERA})
set(both "${step_output}")
step(${CMAKE_COMMAND} -E env GROUNDCAM_CALIBRATION=${CAMERA} ${FREE_PROBE})
set(expected "${step_output}")
step(${CMAKE_COMMAND} -E env GROUNDCAM_CALIBRATION=${SECOND_CAMERA} ${FREE_PROBE})
string(APPEND expected "${step_output}")
if(NOT both STREQUAL expected)
  file(WRITE ${WORK_DIR}/cameras.txt "${both}")
  file(WRITE ${WORK_DIR}/free.txt "${expected}")
  message(FATAL_ERROR "the two cameras differ from the library-level functions "
                      "under their calibrations: see ${WORK_DIR}/cameras.txt, free.txt")
endif()
string(LENGTH "${both}" length)
if(length LESS 1000)
  message(FATAL_ERROR "the camera consumer printed too little: '${both}'")
endif()
step(${WORK_DIR}/build/fit_consumer)
if(NOT step_output STREQUAL "fit ok\n")
  message(FATAL_ERROR "unexpected output of fit_consumer: '${step_output}'")
endif()
step(${WORK_DIR}/build/geo_consumer)
if(NOT step_output STREQUAL "geo ok\n")
  message(FATAL_ERROR "unexpected output of geo_consumer: '${step_output}'")
endif()
step(${WORK_DIR}/build/track_consumer)
if(NOT step_output STREQUAL "track ok\n")
  message(FATAL_ERROR "unexpected output of track_consumer: '${step_output}'")
endif()
# The installed zoneview finds its module and its sample scene: the query of
# the worked example's pixel goes through the module.
if(EXISTS ${BUILD_DIR}/bin/zoneview)
  step(${CMAKE_COMMAND} -E env --unset=DISPLAY ${prefix}/bin/zoneview --no-window
       --query 640,300)
  if(NOT step_output MATCHES "query x=640 y=300 Xw=")
    message(FATAL_ERROR "installed zoneview printed no query line: '${step_output}'")
  endif()
endif()
# The installed tracker on the installed sample finds its libraries.
if(EXISTS ${BUILD_DIR}/bin/groundcam-track)
  step(${prefix}/bin/groundcam-track ${prefix}/share/groundcam/sample-detections.csv --fps 25
       --calibration ${prefix}/share/groundcam/reference-camera.cfg)
  if(NOT step_output MATCHES "^frame,id,bb_left")
    message(FATAL_ERROR "installed groundcam-track wrote no tracks: '${step_output}'")
  endif()
endif()
if(EXISTS ${BUILD_DIR}/bin/groundcam-calibrate)
  step(${prefix}/bin/groundcam-calibrate --help)
  if(NOT step_output MATCHES "Exit status")
    message(FATAL_ERROR "installed groundcam-calibrate --help: '${step_output}'")
  endif()
  # Its parts: the run module fits, the reader of OpenCV's files reads the
  # installed sample's intrinsics, the check module draws the picture, the
  # map module fits lat,lon points and writes the GeoJSON.
  set(photo "")
  if(EXISTS ${prefix}/share/groundcam/sample-scene.png)  # installed with zoneview
    set(photo --photo ${prefix}/share/groundcam/sample-scene.png --save ${WORK_DIR}/check.png)
  endif()
  step(${prefix}/bin/groundcam-calibrate ${prefix}/share/groundcam/sample-points.csv
       --intrinsics ${prefix}/share/groundcam/reference-camera.cfg ${photo}
       -o ${WORK_DIR}/fitted.cfg)
  if(NOT EXISTS ${WORK_DIR}/fitted.cfg OR (photo AND NOT EXISTS ${WORK_DIR}/check.png))
    message(FATAL_ERROR "installed groundcam-calibrate wrote no calibration or picture")
  endif()
  step(${prefix}/bin/groundcam-calibrate ${prefix}/share/groundcam/sample-points.csv
       --opencv-intrinsics ${prefix}/share/groundcam/sample-intrinsics.yml)
  if(NOT step_output MATCHES "intrinsics from .*sample-intrinsics.yml")
    message(FATAL_ERROR "installed groundcam-calibrate on OpenCV's file: '${step_output}'")
  endif()
  step(${prefix}/bin/groundcam-calibrate ${prefix}/share/groundcam/sample-points-latlon.csv
       --intrinsics ${prefix}/share/groundcam/sample-site.cfg --geojson ${WORK_DIR}/fit.geojson)
  if(NOT step_output MATCHES "on the map" OR NOT EXISTS ${WORK_DIR}/fit.geojson)
    message(FATAL_ERROR "installed groundcam-calibrate on lat,lon points: '${step_output}'")
  endif()
endif()
